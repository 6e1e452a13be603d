/*
 * Tests how an assembly's parts are combined into one set of grids. Each part is a sliced 10-voxel
 * cube placed inside an assembly. The fixture builds the scene and runs CombineAssemblyGrids as a
 * job, keeping the status, the progress reports, the resulting grids and the edited scene. The
 * checks cover which part wins where parts overlap, the label histogram, the distance field's
 * metadata, the exact progress sequence, the release of non-imported parts' grids, empty
 * assemblies and cancellation. Two standalone tests cover the part-offset transform arithmetic and
 * the shifting of voxels and tiles between trees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "base/Job.h"
#include "voxelization/AssemblyGridCombination.h"
#include "voxelization/CopyTreeWithOffset.h"
#include "voxelization/tests/SlicingScene.h"

namespace {

using openvdb::Coord;
using openvdb::CoordBBox;
using SlicingTest::place;
using SlicingTest::setBox;
using Voxelization::LabelGrid;
using Voxelization::VoxelGrids;

// At 0.5 mm per voxel, a 1 mm shift of a part moves its voxels by 2 indices.
constexpr float VoxelSize = 0.5f;

// Sliced stand-in of a 5 mm cube: labels over (0..9)^3 of 0.5 mm voxels, local space offset
// (5, 5, 5) and a distance field of -0.5 inside the same voxels.
std::shared_ptr<VoxelGrids> cubeGrids(std::uint8_t label) {
    auto grids = std::make_shared<VoxelGrids>();
    grids->SetLocalSpaceOffset(Eigen::Vector3f(5, 5, 5));
    auto labels =
        LabelGrid::create(Voxelization::AirLabel, openvdb::Vec3d(VoxelSize, VoxelSize, VoxelSize),
                          SlicingTest::printerMaterials().materials);
    // The cube fill is active over 10 x 10 x 10 = 1000 voxels, all with the given label.
    labels->tree().fill(CoordBBox(Coord(0), Coord(9)), label, true);
    grids->CreateNewVersionedGrids().labelGrid = labels;
    auto constant = std::make_shared<Voxelization::ConstantGrids>();
    // The background 1.0 marks outside. The voxels filled below get -0.5, so the field has the
    // same active topology as the labels.
    constant->distanceField = openvdb::FloatGrid::create(1.0f);
    constant->distanceField->setTransform(
        openvdb::math::Transform::createLinearTransform(VoxelSize));
    constant->distanceField->tree().fill(CoordBBox(Coord(0), Coord(9)), -0.5f, true);
    grids->SetConstantGrids(constant);
    return grids;
}

class AssemblyGridCombinationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Voxelization::Init(); }

    // An assembly at (20, 20, 5) whose box is 8 mm wide on every axis, so its local space
    // offset is 4 + 3 = 7 mm; its parts stand at the given places inside it.
    SceneGraph::ImmutableSceneGraph assemblyOf(const std::vector<Eigen::Vector3f>& partPlaces,
                                               const std::vector<bool>& imported = {}) {
        auto edit = master.Edit();
        assemblyId =
            SlicingTest::addAssembly(edit, edit.RootId(), "Pair", Eigen::Vector3f(20, 20, 5),
                                     Eigen::Vector3f(16, 16, 1), Eigen::Vector3f(24, 24, 9));
        partIds.clear();
        for (std::size_t i = 0; i < partPlaces.size(); ++i) {
            SceneGraph::Node part;
            Component::AddModelComponents(part);
            place(part, partPlaces[i]);
            auto& component = Component::EditVoxelGridsComponent(part);
            // Each part's label is its index, so part 0 carries label 0 and part 1 carries label
            // 1. This lets the tests tell which part a voxel came from.
            component.voxelGrids = cubeGrids(static_cast<std::uint8_t>(i));
            // A part counts as imported only when the list reaches its index and holds true there.
            // The default empty list therefore makes every part non-imported.
            component.imported = i < imported.size() && imported[i];
            // Parts are added as children of the assembly, which is the node the combination
            // collects from.
            partIds.push_back(edit.AddNode(std::move(part), assemblyId).Id());
        }
        master.Commit(edit);
        return master.Read();
    }

    struct Outcome {
        Base::JobStatus status;
        std::vector<float> progress;
        VoxelGrids grids;
        std::unique_ptr<SceneGraph::MutableSceneGraph> edit;
    };

    Outcome combine(const SceneGraph::ImmutableSceneGraph& scene) {
        Outcome outcome;
        // The combination edits the part nodes in this mutable copy, not in the master graph. A
        // test must commit it to see those changes.
        outcome.edit = std::make_unique<SceneGraph::MutableSceneGraph>(scene.Edit());
        Voxelization::AssemblyEntry entry{assemblyId, partIds};
        const SlicingTest::JobRun run = SlicingTest::runJob([&](Base::JobHandle handle) {
            return Voxelization::CombineAssemblyGrids(scene, *outcome.edit, settings, handle, entry,
                                                      outcome.grids);
        });
        // Only the status and progress are kept from the run; the grids were filled through the
        // reference.
        outcome.status = run.status;
        outcome.progress = run.progress;
        return outcome;
    }

    SceneGraph::MasterSceneGraph master;
    Voxelization::SlicingSettings settings = SlicingTest::coarseSettings(VoxelSize);
    SceneGraph::NodeId assemblyId = 0;
    std::vector<SceneGraph::NodeId> partIds;
};

// Worked offsets: a part index is the cube index plus (7 - 5 + place) / 0.5. The first part gets
// (2 - 1) / 0.5 = 2 in x and 4 in y and z.
TEST_F(AssemblyGridCombinationTest, OverlappingPartsKeepTheLabelsOfTheFirstPart) {
    // Parts 1 mm left and right of the assembly's origin: in the assembly's index space the
    // first covers x 2..11, the second x 6..15, both y and z 4..13.
    auto scene = assemblyOf({{-1, 0, 0}, {1, 0, 0}});
    Outcome outcome = combine(scene);

    ASSERT_EQ(outcome.status, Base::JobStatus::Completed);
    const LabelGrid& labels = *outcome.grids.GetVersionedGridsNewest().labelGrid;
    EXPECT_EQ(outcome.grids.LocalSpaceOffset(), Eigen::Vector3f(7, 7, 7));
    EXPECT_EQ(Voxelization::MetaActiveVoxelBoundingBox(labels),
              CoordBBox(Coord(2, 4, 4), Coord(15, 13, 13)));
    EXPECT_EQ(labels.tree().getValue(Coord(2, 4, 4)), 0);
    // Voxel x 11 lies in both cubes (2..11 and 6..15) and keeps label 0.
    EXPECT_EQ(labels.tree().getValue(Coord(11, 8, 8)), 0);  // overlap: the first part wins
    EXPECT_EQ(labels.tree().getValue(Coord(12, 8, 8)), 1);
    // Part 0 keeps all 1000 voxels. Part 1 adds only columns x 12..15, which is 4 x 10 x 10 = 400
    // voxels.
    EXPECT_EQ(labels.histogram[0], 1000u);
    EXPECT_EQ(labels.histogram[1], 400u);
    EXPECT_EQ(labels.materials.size(), settings.halftoning.materialConfig.materials.size());

    const openvdb::FloatGrid& distance = *outcome.grids.GetConstantGrids().distanceField;
    EXPECT_EQ(distance.getName(), "distanceField");
    // The combined field uses the largest float as its background, not the cubes' 1.0.
    EXPECT_EQ(distance.background(), std::numeric_limits<float>::max());
    EXPECT_EQ(distance.evalActiveVoxelBoundingBox(), CoordBBox(Coord(2, 4, 4), Coord(15, 13, 13)));
    // In the region covered only by the second part, its distance value -0.5 is copied over.
    EXPECT_EQ(distance.tree().getValue(Coord(12, 8, 8)), -0.5f);

    // The exact sequence fixes how progress is split between two parts. The first part ends at 4/8
    // and the second at 1, each after one intermediate report.
    EXPECT_EQ(outcome.progress,
              (std::vector<float>{0.0f, 3 / 8.0f, 4 / 8.0f, 7 / 8.0f, 1.0f, 1.0f}));
}

TEST_F(AssemblyGridCombinationTest, CombinedPartsReleaseTheirGridsUnlessImported) {
    auto scene = assemblyOf({{-1, 0, 0}, {1, 0, 0}}, {false, true});
    Outcome outcome = combine(scene);
    ASSERT_EQ(outcome.status, Base::JobStatus::Completed);

    // Committing the edit applies what the combination did to the part nodes.
    master.Commit(*outcome.edit);
    auto after = master.Read();
    // The non-imported part's grids are released; the imported one keeps its grids.
    EXPECT_EQ(SlicingTest::gridsOf(after, partIds[0]), nullptr);
    EXPECT_NE(SlicingTest::gridsOf(after, partIds[1]), nullptr);
}

TEST_F(AssemblyGridCombinationTest, AssemblyWithoutPartsGetsEmptyGrids) {
    auto scene = assemblyOf({});
    Outcome outcome = combine(scene);

    ASSERT_EQ(outcome.status, Base::JobStatus::Completed);
    EXPECT_TRUE(outcome.grids.GetVersionedGridsNewest().labelGrid->empty());
    EXPECT_TRUE(outcome.grids.GetConstantGrids().distanceField->empty());
    // The offset still comes from the assembly's box, even though no part contributes voxels.
    EXPECT_EQ(outcome.grids.LocalSpaceOffset(), Eigen::Vector3f(7, 7, 7));
    // With no parts, only the start and end values are reported.
    EXPECT_EQ(outcome.progress, (std::vector<float>{0.0f, 1.0f}));
}

TEST_F(AssemblyGridCombinationTest, CanceledCombinationEndsCanceled) {
    auto scene = assemblyOf({{0, 0, 0}});
    auto edit = scene.Edit();
    VoxelGrids grids;
    Voxelization::AssemblyEntry entry{assemblyId, partIds};
    const auto run = SlicingTest::runJob(
        [&](Base::JobHandle handle) {
            return Voxelization::CombineAssemblyGrids(scene, edit, settings, handle, entry, grids);
        },
        true);
    EXPECT_EQ(run.status, Base::JobStatus::Canceled);
}

// Worked result: the part's place relative to the assembly is (10, 0, 0) plus the group's (0, 0,
// 1), giving (10, 0, 1). Turning it 90 degrees about z gives (0, 10, 1), and scaling by 2 gives
// (0, 20, 2). The assembly's position (50, 60, 70) and the part's own x rotation never enter the
// result.
TEST(PartOffsetInAssemblyTest, TurnsAndScalesThePartsPlaceButNotByItsOwnRotation) {
    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    SceneGraph::Node assembly;
    Component::AddAssemblyComponents(assembly);
    Component::TransformHandler handler(assembly);
    handler.SetPosition(Eigen::Vector3f(50, 60, 70));
    handler.SetRotation(
        Eigen::Quaternionf(Eigen::AngleAxisf(float(M_PI / 2), Eigen::Vector3f::UnitZ())));
    handler.SetScale(Eigen::Vector3f::Constant(2));
    const auto assemblyId = edit.AddNode(std::move(assembly)).Id();

    SceneGraph::Node group;
    place(group, Eigen::Vector3f(0, 0, 1));
    const auto groupId = edit.AddNode(std::move(group), assemblyId).Id();
    SceneGraph::Node part;
    Component::TransformHandler partHandler(part);
    partHandler.SetPosition(Eigen::Vector3f(10, 0, 0));
    partHandler.SetRotation(Eigen::Quaternionf(Eigen::AngleAxisf(1.0f, Eigen::Vector3f::UnitX())));
    const auto partId = edit.AddNode(std::move(part), groupId).Id();
    master.Commit(edit);
    auto scene = master.Read();

    const Eigen::Vector3f offset =
        Voxelization::PartOffsetInAssembly(scene, *scene.NodeById(partId), assemblyId);
    EXPECT_NEAR(offset.x(), 0.0f, 1e-5f);
    EXPECT_NEAR(offset.y(), 20.0f, 1e-5f);
    EXPECT_NEAR(offset.z(), 2.0f, 1e-5f);
}

TEST(CopyTreeWithOffsetTest, CopiesVoxelsAndTilesToTheShiftedPlace) {
    Voxelization::LabelTree source(Voxelization::AirLabel);
    // Together with the single voxel below, 512 + 1 = 513 active voxels are expected after the
    // copy.
    source.addTile(1, Coord(8, 16, 24), 7, true);  // a lower internal node's tile: 8^3 voxels
    source.setValueOn(Coord(-3, 2, 1), 4);
    // The inactive voxel checks that values which are off are not carried over as active.
    source.setValueOff(Coord(40, 40, 40), 9);
    const Coord offset(1, -2, 3);

    auto copy = Voxelization::CopyTreeWithOffsetInIndexSpace(source, offset);

    EXPECT_EQ(copy->activeVoxelCount(), 513u);
    EXPECT_EQ(copy->background(), Voxelization::AirLabel);
    // The voxel moves by the offset: (-3 + 1, 2 - 2, 1 + 3) = (-2, 0, 4).
    EXPECT_EQ(copy->getValue(Coord(-2, 0, 4)), 4);
    // The tile's first corner (8, 16, 24) moves to (9, 14, 27), and its far corner lies 7 further
    // along each axis at (16, 21, 34).
    EXPECT_TRUE(copy->isValueOn(Coord(9, 14, 27)));
    EXPECT_TRUE(copy->isValueOn(Coord(16, 21, 34)));
    EXPECT_EQ(copy->getValue(Coord(16, 21, 34)), 7);
    // One index before the shifted tile in x must stay inactive, so the tile is moved and not
    // enlarged.
    EXPECT_FALSE(copy->isValueOn(Coord(8, 14, 27)));
    // The shifted place of the inactive voxel reads as background, so its value 9 was dropped.
    EXPECT_FALSE(copy->isValueOn(Coord(41, 38, 43)));
    EXPECT_EQ(copy->getValue(Coord(41, 38, 43)), Voxelization::AirLabel);
}

}  // namespace
