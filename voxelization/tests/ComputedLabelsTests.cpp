// Computed labels against stored ones: the same trays sliced once with every label stored in the
// label grids (the reference) and once with the layers computed when read must give the same
// slice view of every layer, the same voxel counts and the same exported layer images.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "components/GradientComponent.h"
#include "components/ParametricGeometryComponent.h"
#include "geometry/ParametricGeometry.h"
#include "voxelization/ComputedLabels.h"
#include "voxelization/SliceViewProvider.h"
#include "voxelization/SlicesExporter.h"
#include "voxelization/TraySlicingJob.h"
#include "voxelization/WrapSupportJob.h"
#include "voxelization/tests/ExportScene.h"
#include "voxelization/tests/SlicingScene.h"
#include "voxelization/tests/TemporaryFolder.h"

namespace {

using Eigen::Vector3f;
using SceneGraph::MutableSceneGraph;
using SceneGraph::NodeId;

// With 0.25 mm voxels, 4 voxels make up 1 mm.
constexpr float RoadVoxelSize = 0.25f;
// 50 mm of tray at 0.25 mm per voxel.
constexpr std::size_t RoadImageSide = 200;

// A test case: build adds its objects, and adjust (null for none) changes the slicing settings.
// The wrapping and support settings go to WrapSupportJob, where {} means their defaults.
struct RoadCase {
    std::string name;
    std::function<void(MutableSceneGraph&)> build;
    std::function<void(Voxelization::SlicingSettings&)> adjust;
    Voxelization::WrappingSettings wrapping;
    Voxelization::SupportSettings support;
};

NodeId addSphere(MutableSceneGraph& edit, const std::string& name, const Vector3f& centre,
                 float radius, std::vector<double> ratios) {
    return SlicingTest::addModel(edit, edit.RootId(), name, SlicingTest::sphereMesh(radius, 3),
                                 centre, centre, std::move(ratios));
}

// A box whose ratios run from the first material at its -x face to the second at its +x face.
void addGradientBox(MutableSceneGraph& edit, const Vector3f& centre) {
    const NodeId id =
        SlicingTest::addModel(edit, edit.RootId(), "gradient",
                              SlicingTest::boxMesh(Vector3f(8, 6, 5)), centre, centre, {});
    // The gradient runs from -4 to 4 in x, which matches the box's half-width of 8 / 2 = 4.
    SlicingTest::addGradientAlongX(edit, id, -4.0f, 4.0f);
}

// An object whose stored labels came from an imported slice stack.
void addImportedStack(MutableSceneGraph& edit) {
    const openvdb::Vec3d voxel(RoadVoxelSize);
    const Materials::MaterialList materials = SlicingTest::printerMaterials().materials;
    Voxelization::Testing::SceneObject object;
    object.name = "imported";
    // A box of 10 x 8 x 31 voxels with label 1.
    object.labelGrid = Voxelization::Testing::BoxGrid(
        openvdb::CoordBBox(openvdb::Coord(0, 0, 0), openvdb::Coord(9, 7, 30)), 1, voxel, materials);
    object.wrapGrid = Voxelization::Testing::BoxGrid(openvdb::CoordBBox(), 0, voxel, materials);
    // At 0.25 mm per voxel, position 150 places the stack 37.5 mm along x and y, clear of the
    // spheres at 20 mm.
    object.position = openvdb::Coord(150, 150, 0);
    const NodeId id = Voxelization::Testing::AddObject(edit, object, voxel);
    // Marks the object's labels as coming from a stack, not from slicing a mesh.
    Component::EditVoxelGridsComponent(edit.EditNode(id)).imported = true;
}

std::vector<RoadCase> roadCases() {
    // Three shares that sum to 1, with the fourth material left unused.
    const std::vector<double> three = {0.2, 0.5, 0.3, 0};
    std::vector<RoadCase> cases;
    cases.push_back({"one material",
                     [](MutableSceneGraph& edit) {
                         addSphere(edit, "one", Vector3f(20, 20, 5), 5.0f, {1, 0, 0, 0});
                     },
                     nullptr,
                     {},
                     {}});
    cases.push_back({"three materials",
                     [=](MutableSceneGraph& edit) {
                         addSphere(edit, "three", Vector3f(20, 20, 5), 5.0f, three);
                     },
                     nullptr,
                     {},
                     {}});
    cases.push_back({"a gradient",
                     [](MutableSceneGraph& edit) { addGradientBox(edit, Vector3f(20, 20, 2.5f)); },
                     nullptr,
                     {},
                     {}});
    // The mixture a colour picked through a colour table gives: uneven shares, one left empty.
    cases.push_back(
        {"a picked colour's mixture",
         [](MutableSceneGraph& edit) {
             addSphere(edit, "colour", Vector3f(20, 20, 5), 5.0f, {0.137, 0.0, 0.613, 0.0});
         },
         nullptr,
         {},
         {}});
    cases.push_back({"clear shell and support",
                     [=](MutableSceneGraph& edit) {
                         addSphere(edit, "wrapped", Vector3f(20, 20, 5), 4.0f, three);
                     },
                     nullptr,
                     {0.5f, 0.75f},
                     {}});
    cases.push_back({"support below",
                     [=](MutableSceneGraph& edit) {
                         // A radius of 4 at a height of 9 leaves the sphere's bottom 5 mm above
                         // the tray, which gives the support-below step space to fill.
                         addSphere(edit, "raised", Vector3f(20, 20, 9), 4.0f, three);
                     },
                     nullptr,
                     {0.25f, 0.0f},
                     {1, 0}});
    // The foot reaches 1 mm into the object, which stands 3 mm above its local origin.
    cases.push_back({"elephant foot",
                     [](MutableSceneGraph& edit) {
                         SlicingTest::addRootModel(edit, "footed", Vector3f(20, 20, 3),
                                                   Vector3f(8, 8, 6), {0.4, 0.6, 0, 0});
                     },
                     [](Voxelization::SlicingSettings& settings) {
                         settings.halftoning.materialConfig.elephantFoot = {4.0f, 0.5f, 2.0f};
                     },
                     {},
                     {}});
    cases.push_back(
        {"an assembly of overlapping parts",
         [=](MutableSceneGraph& edit) {
             // Each 8 mm box sits 2 mm off the assembly's centre, so the two boxes overlap over 4
             // mm in x.
             const NodeId assembly =
                 SlicingTest::addAssembly(edit, edit.RootId(), "assembly", Vector3f(20, 20, 3),
                                          Vector3f(14, 16, 0), Vector3f(26, 24, 6));
             SlicingTest::addModel(edit, assembly, "left", SlicingTest::boxMesh(Vector3f(8, 8, 6)),
                                   Vector3f(-2, 0, 0), Vector3f(18, 20, 3), three);
             SlicingTest::addModel(edit, assembly, "right", SlicingTest::boxMesh(Vector3f(8, 8, 6)),
                                   Vector3f(2, 0, 0), Vector3f(22, 20, 3), {0, 0, 1, 0});
         },
         nullptr,
         {},
         {}});
    cases.push_back({"an imported stack",
                     [=](MutableSceneGraph& edit) {
                         addImportedStack(edit);
                         addSphere(edit, "beside", Vector3f(20, 20, 5), 4.0f, three);
                     },
                     nullptr,
                     {},
                     {}});
    cases.push_back({"several objects on one tray",
                     [=](MutableSceneGraph& edit) {
                         addSphere(edit, "first", Vector3f(10, 10, 4), 3.5f, three);
                         addSphere(edit, "second", Vector3f(30, 12, 6), 5.5f, {0.5, 0.5, 0, 0});
                         SlicingTest::addRootModel(edit, "third", Vector3f(15, 35, 2),
                                                   Vector3f(6, 9, 4), three);
                     },
                     nullptr,
                     {0.25f, 0.5f},
                     {}});
    return cases;
}

// The tray of the case sliced and wrapped, with every label stored or with computed layers.
SceneGraph::ImmutableSceneGraph sliceTray(const RoadCase& road, bool storeLabels) {
    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    road.build(edit);
    master.Commit(edit);

    Voxelization::SlicingSettings settings = SlicingTest::coarseSettings(RoadVoxelSize);
    // The one difference between the reference run (true) and the computed run (false).
    settings.halftoning.storeLabels = storeLabels;
    if (road.adjust) road.adjust(settings);
    Voxelization::TraySlicingJob tray(master.Read(), settings);
    const auto sliced =
        SlicingTest::runJob([&](Base::JobHandle handle) { return tray.Run(handle); });
    EXPECT_EQ(sliced.status, Base::JobStatus::Completed) << sliced.message;
    std::unique_ptr<MutableSceneGraph> result = tray.GetSceneGraph();
    // Without a sliced scene, the unsliced tray comes back. The comparisons that follow then fail
    // on their own instead of dereferencing null.
    if (result == nullptr) return master.Read();
    // Every object root goes through WrapSupportJob, including in cases whose wrapping and support
    // settings are left at {}.
    for (NodeId id : tray.GetObjectRootNodeIds()) {
        auto& grids = *Component::EditVoxelGridsComponent(result->EditNode(id)).voxelGrids;
        const auto wrapped = SlicingTest::runJob([&](Base::JobHandle handle) {
            return Voxelization::WrapSupportJob(handle, road.wrapping, road.support, grids);
        });
        EXPECT_EQ(wrapped.status, Base::JobStatus::Completed) << wrapped.message;
        // Runs only after the wrap/support job has stored its grid.
        grids.UpdateSliceViewOffsetZ();
    }
    // Commits the objects' grids once all of them have been wrapped.
    master.Commit(*result);
    return master.Read();
}

void exportTray(const SceneGraph::ImmutableSceneGraph& scene, const std::filesystem::path& folder) {
    Base::BoundingBox<float, 3> volume;
    volume.min = Vector3f::Zero();
    // A 50 mm cube, which matches the 200 x 0.25 mm slice views.
    volume.max = Vector3f(50, 50, 50);
    Printer::ProfileTemplate profile(volume);
    profile.SetVoxelSize(Vector3f::Constant(RoadVoxelSize));
    // Uses the same material list as the slicing, so both exports map labels the same way.
    profile.SetMaterials(SlicingTest::printerMaterials().materials);
    Voxelization::SlicesExporterSettings settings;
    settings.outputPath = folder;
    settings.profile = &profile;
    Voxelization::SlicesExporter exporter;
    const auto exported = SlicingTest::runJob(
        [&](Base::JobHandle handle) { return exporter.ExportSlices(handle, scene, settings); });
    EXPECT_EQ(exported.status, Base::JobStatus::Completed) << exported.message;
}

// The layer images of an export, by file name.
std::map<std::string, std::string> layerFiles(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Only the PNG layer images are compared; any other files the export writes are ignored.
        if (entry.path().extension() != ".png") continue;
        files[entry.path().filename().string()] =
            Voxelization::Testing::ReadFileBytes(entry.path());
    }
    return files;
}

class ComputedLabelsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Voxelization::Init(); }
};

TEST_F(ComputedLabelsTest, SliceViewsCountsAndLayerImagesEqualTheStoredLabels) {
    for (const RoadCase& road : roadCases()) {
        // Tags every failure with the case's name, since all cases run in one test.
        SCOPED_TRACE(road.name);
        const SceneGraph::ImmutableSceneGraph stored = sliceTray(road, true);
        const SceneGraph::ImmutableSceneGraph computed = sliceTray(road, false);

        Voxelization::SliceViewProvider reference(stored, RoadImageSide, RoadImageSide);
        Voxelization::SliceViewProvider view(computed, RoadImageSide, RoadImageSide);
        EXPECT_EQ(view.VoxelHistogram(), reference.VoxelHistogram());
        // Ensures the comparison is not between two empty trays.
        EXPECT_GT(reference.VoxelHistogram().sum(), 0u);
        ASSERT_EQ(view.SliceCount(), reference.SliceCount());
        ASSERT_GT(reference.SliceCount(), 0u);
        std::size_t differing = 0;
        for (std::size_t layer = 0; layer < reference.SliceCount(); ++layer) {
            reference.Update(layer);
            view.Update(layer);
            // Counts the differing layers instead of stopping at the first one. The comparison
            // covers RoadImageSide squared bytes of each bitmap.
            differing += std::memcmp(view.Bitmap().DataValues(), reference.Bitmap().DataValues(),
                                     RoadImageSide * RoadImageSide) != 0;
        }
        EXPECT_EQ(differing, 0u);

        // Separate folders let both exports use the same file names, so the maps compare directly.
        const Voxelization::Testing::TemporaryFolder storedFolder;
        const Voxelization::Testing::TemporaryFolder computedFolder;
        exportTray(stored, storedFolder.Path() / "tray");
        exportTray(computed, computedFolder.Path() / "tray");
        const auto storedLayers = layerFiles(storedFolder.Path() / "tray");
        // Expects one PNG per slice layer.
        EXPECT_EQ(storedLayers.size(), reference.SliceCount());
        // Map equality requires the same file names and identical bytes for each file.
        EXPECT_TRUE(layerFiles(computedFolder.Path() / "tray") == storedLayers);
    }
}

// A label grid with computed layers reads as the stored one: voxel for voxel once stored, with
// the same histogram and box, and the wrap step's occupancy sees the same voxels.
TEST_F(ComputedLabelsTest, StoringComputedLabelsGivesTheReferenceGrid) {
    for (const RoadCase& road : roadCases()) {
        // Only these three cases are checked here.
        if (road.name != "three materials" && road.name != "a gradient" &&
            road.name != "elephant foot") {
            continue;
        }
        SCOPED_TRACE(road.name);
        const SceneGraph::ImmutableSceneGraph stored = sliceTray(road, true);
        const SceneGraph::ImmutableSceneGraph computed = sliceTray(road, false);
        // The case's one object, the first child of each tray's root.
        auto firstObject = [](const SceneGraph::ImmutableSceneGraph& scene) {
            // Each of these cases builds exactly one root object, so the first child is it.
            const NodeId id = scene.NodeById(scene.RootId())->Children().front();
            return SlicingTest::gridsOf(scene, id)->GetVersionedGridsNewest().labelGrid;
        };
        const Voxelization::LabelGrid::Ptr reference = firstObject(stored);
        const Voxelization::LabelGrid::Ptr labels = firstObject(computed);
        // Guards the comparison: the reference run must store every label and the other run must
        // use computed layers.
        ASSERT_EQ(reference->computed, nullptr);
        ASSERT_NE(labels->computed, nullptr);
        // Only the foot's layers are in the tree.
        EXPECT_EQ(labels->tree().empty(), road.name != "elephant foot");
        EXPECT_EQ(labels->histogram, reference->histogram);
        EXPECT_EQ(Voxelization::MetaActiveVoxelBoundingBox(*labels),
                  Voxelization::MetaActiveVoxelBoundingBox(*reference));

        // Builds a grid with every label stored, against which the reference can be compared voxel
        // by voxel.
        const Voxelization::LabelGrid::ConstPtr whole = Voxelization::WithStoredLabels(labels);
        EXPECT_EQ(whole->computed, nullptr);
        EXPECT_EQ(whole->activeVoxelCount(), reference->activeVoxelCount());
        const auto referenceValues = reference->getConstAccessor();
        std::uint64_t differing = 0;
        // Each active voxel must be active in the reference with the same value. Together with the
        // equal counts above, this makes the two sets of active voxels and their values equal.
        for (auto voxel = whole->cbeginValueOn(); voxel; ++voxel) {
            differing += !referenceValues.isValueOn(voxel.getCoord()) ||
                         referenceValues.getValue(voxel.getCoord()) != *voxel;
        }
        EXPECT_EQ(differing, 0u);

        // Builds the occupancy the same way occupancyMask in the wrap job does, from computed
        // occupancy plus the stored tree, but without pruning.
        const openvdb::BoolGrid::Ptr occupied = labels->computed->Occupancy();
        occupied->tree().topologyUnion(labels->tree());
        openvdb::BoolGrid::Ptr expected = openvdb::BoolGrid::create(false);
        expected->tree().topologyUnion(reference->tree());
        EXPECT_EQ(occupied->activeVoxelCount(), expected->activeVoxelCount());
        // With equal counts, an empty difference shows that both masks cover the same voxels.
        occupied->tree().topologyDifference(expected->tree());
        EXPECT_EQ(occupied->activeVoxelCount(), 0u);
    }
}

}  // namespace
