/*
 * Tests for the VoxelGrids container and what it saves. It starts empty. It holds a list of
 * iterations that can be created, cleared and checked as halftoned or valid. It keeps a
 * local-space offset, which turns world positions into rounded index offsets. It takes a
 * slice-view Z offset from cached active-voxel boxes. Copies and component clones share the grid
 * objects themselves. Constant and label grids are written to VDB files.
 */
#include <gtest/gtest.h>

#include <set>

#include "components/VoxelGridsComponent.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/tests/TemporaryFolder.h"

namespace Voxelization {
namespace {

class VoxelGridsTest : public ::testing::Test {
protected:
    void SetUp() override { Init(); }

    // Label grid whose background is AirLabel, with cubic voxels of the given edge length and a
    // material list built as MaterialList(1); each test gets a fresh one.
    static LabelGrid::Ptr MakeLabels(double voxelSize) {
        return LabelGrid::create(AirLabel, openvdb::Vec3d(voxelSize), Materials::MaterialList(1));
    }
};

// A latest iteration of -1 means there are no iterations at all. The halftoned and valid checks
// return false for indices that do not exist, including 0 and -1, instead of failing.
TEST_F(VoxelGridsTest, NewObjectIsEmpty) {
    VoxelGrids grids;
    EXPECT_FALSE(grids.HasConstantGrids());
    EXPECT_EQ(grids.GetVersionedGridsLatestIteration(), -1);
    EXPECT_FALSE(grids.GetWrapSupportGrid());
    EXPECT_EQ(grids.LocalSpaceOffset(), Eigen::Vector3f::Zero());
    EXPECT_EQ(grids.SliceViewOffsetZ(), 0.0f);
    EXPECT_FALSE(grids.IsIterationHalftoned(0));
    EXPECT_FALSE(grids.IsIterationValid(-1));
}

// An iteration counts as halftoned as soon as it has a label grid. It counts as valid only once it
// also has a linear RGB grid. Index 1, past the latest iteration, still reports false.
TEST_F(VoxelGridsTest, IterationsReportHalftonedAndValid) {
    VoxelGrids grids;
    grids.CreateNewVersionedGrids();
    EXPECT_EQ(grids.GetVersionedGridsLatestIteration(), 0);
    EXPECT_FALSE(grids.IsIterationHalftoned(0));
    EXPECT_FALSE(grids.IsIterationValid(0));
    grids.GetVersionedGrids(0).labelGrid = MakeLabels(1.0);
    EXPECT_TRUE(grids.IsIterationHalftoned(0));
    EXPECT_FALSE(grids.IsIterationValid(0));
    EXPECT_FALSE(grids.IsIterationHalftoned(1));
    grids.GetVersionedGrids(0).linearRgbGrid = openvdb::Vec3SGrid::create();
    EXPECT_TRUE(grids.IsIterationValid(0));
}

TEST_F(VoxelGridsTest, ClearingIterations) {
    struct Case {
        std::int32_t version;
        std::int32_t latestAfter;
    };
    // With three iterations (0, 1 and 2), ClearFromVersion(v) drops v and everything after it. v =
    // 1 leaves 0 as the latest and v = 3 removes nothing, as does any v past the end such as 7. v
    // = 0, and any negative v such as -4, removes every iteration, giving -1.
    for (const Case& c : {Case{1, 0}, Case{3, 2}, Case{7, 2}, Case{0, -1}, Case{-4, -1}}) {
        VoxelGrids grids;
        for (int i = 0; i < 3; ++i) grids.CreateNewVersionedGrids();
        grids.ClearFromVersion(c.version);
        EXPECT_EQ(grids.GetVersionedGridsLatestIteration(), c.latestAfter) << c.version;
    }

    VoxelGrids grids;
    for (int i = 0; i < 3; ++i) grids.CreateNewVersionedGrids().labelGrid = MakeLabels(1.0);
    const LabelGrid* newest = grids.GetVersionedGridsNewest().labelGrid.get();
    // Keeping the newest leaves the iteration count alone, so the latest is still 2 and the same
    // label grid object sits at index 2. Iterations 0 and 1 stay as empty slots without label
    // grids.
    grids.ClearVersionedGridsKeepNewest();
    EXPECT_EQ(grids.GetVersionedGridsLatestIteration(), 2);
    EXPECT_EQ(grids.GetVersionedGrids(2).labelGrid.get(), newest);
    EXPECT_FALSE(grids.IsIterationHalftoned(0));
    EXPECT_FALSE(grids.IsIterationHalftoned(1));
}

TEST_F(VoxelGridsTest, ClearGridsKeepsOnlyTheLocalSpaceOffset) {
    VoxelGrids grids;
    grids.SetLocalSpaceOffset(Eigen::Vector3f(1, 2, 3));
    grids.SetConstantGrids(std::make_shared<ConstantGrids>());
    grids.CreateNewVersionedGrids();
    grids.SetWrapSupportGrid(MakeLabels(1.0));
    grids.GetWrapSupportGrid()->tree().setValueOn(openvdb::Coord(0, 0, 0), 0);
    // The slice-view offset reads cached active-voxel metadata, so that metadata must be refreshed
    // after voxels are set, or the boxes would still look empty.
    UpdateActiveVoxelMeta(*grids.GetWrapSupportGrid());
    grids.GetVersionedGrids(0).labelGrid = MakeLabels(1.0);
    grids.GetVersionedGrids(0).labelGrid->tree().setValueOn(openvdb::Coord(0, 0, 3), 0);
    UpdateActiveVoxelMeta(*grids.GetVersionedGrids(0).labelGrid);
    grids.UpdateSliceViewOffsetZ();
    // Label voxel at z = 3 over a wrap voxel at z = 0 with 1 mm voxels gives (3 - 0) * 1 = 3.
    EXPECT_EQ(grids.SliceViewOffsetZ(), 3.0f);

    grids.ClearGrids();
    EXPECT_EQ(grids.LocalSpaceOffset(), Eigen::Vector3f(1, 2, 3));
    EXPECT_FALSE(grids.HasConstantGrids());
    EXPECT_EQ(grids.GetVersionedGridsLatestIteration(), -1);
    EXPECT_FALSE(grids.GetWrapSupportGrid());
    EXPECT_EQ(grids.SliceViewOffsetZ(), 0.0f);
}

TEST_F(VoxelGridsTest, IndexSpaceOffsetRoundsHalvesAwayFromZero) {
    VoxelGrids grids;
    grids.SetLocalSpaceOffset(Eigen::Vector3f(10, 10, 3));
    struct Case {
        Eigen::Vector3f position;
        Eigen::Vector3f voxelSize;
        openvdb::Coord expected;
    };
    // Each axis is (position - offset) / voxelSize, with halves rounded away from zero. (10.5 -
    // 10) / 0.5 = 1 and (9.75 - 10) / 0.25 = -1. 1.25 / 0.5 = 2.5 gives 3 and -1.25 / 0.5 = -2.5
    // gives -3. 1.75 / 0.5 = 3.5 gives 4, and for z, (6.5 - 3) / 1 = 3.5 gives 4.
    const Case cases[] = {
        {{10.5f, 9.75f, 3.0f}, {0.5f, 0.25f, 1.0f}, openvdb::Coord(1, -1, 0)},
        {{11.25f, 10.0f, 3.0f}, {0.5f, 1.0f, 1.0f}, openvdb::Coord(3, 0, 0)},
        {{8.75f, 10.0f, 3.0f}, {0.5f, 1.0f, 1.0f}, openvdb::Coord(-3, 0, 0)},
        {{11.75f, 10.0f, 6.5f}, {0.5f, 1.0f, 1.0f}, openvdb::Coord(4, 0, 4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grids.IndexSpaceOffset(c.position, c.voxelSize), c.expected);
        const openvdb::Vec3d size(c.voxelSize.x(), c.voxelSize.y(), c.voxelSize.z());
        EXPECT_EQ(grids.IndexSpaceOffset(c.position, size), c.expected);
        // The grid overload takes the voxel size from the grid's transform: a unit linear
        // transform pre-scaled by size gives the same result as the two vector overloads.
        auto grid = openvdb::FloatGrid::create();
        grid->setTransform(openvdb::math::Transform::createLinearTransform());
        grid->transform().preScale(size);
        EXPECT_EQ(grids.IndexSpaceOffset(c.position, *grid), c.expected);
    }
}

TEST_F(VoxelGridsTest, SliceViewOffsetFromTheCachedBoxes) {
    VoxelGrids grids;
    grids.CreateNewVersionedGrids().labelGrid = MakeLabels(0.025);
    grids.UpdateSliceViewOffsetZ();  // no wrap and support grid yet
    EXPECT_EQ(grids.SliceViewOffsetZ(), 0.0f);
    // Creates the wrap grid with the label grid's transform. While both grids are empty the offset
    // stays 0.
    grids.SetWrapSupportGrid(LabelGrid::create(*grids.GetVersionedGridsNewest().labelGrid,
                                               LabelGrid::TagShareTransform{}));
    grids.UpdateSliceViewOffsetZ();
    EXPECT_EQ(grids.SliceViewOffsetZ(), 0.0f);

    LabelGrid& labels = *grids.GetVersionedGridsNewest().labelGrid;
    labels.tree().setValueOn(openvdb::Coord(0, 0, 12), 0);
    grids.GetWrapSupportGrid()->tree().setValueOn(openvdb::Coord(0, 0, 2), 0);
    UpdateActiveVoxelMeta(labels);
    UpdateActiveVoxelMeta(*grids.GetWrapSupportGrid());
    grids.UpdateSliceViewOffsetZ();
    // Lowest label voxel at z = 12 and lowest wrap voxel at z = 2: (12 - 2) * 0.025 mm = 0.25.
    EXPECT_EQ(grids.SliceViewOffsetZ(), 0.025f * 10.0f);
}

TEST_F(VoxelGridsTest, CopiesAndComponentClonesShareTheGrids) {
    auto grids = std::make_shared<VoxelGrids>();
    grids->SetConstantGrids(std::make_shared<ConstantGrids>());
    grids->CreateNewVersionedGrids().labelGrid = MakeLabels(1.0);
    // Copying shares the ConstantGrids and VersionedGrids objects, which have the same addresses.
    // The iteration list belongs to each copy, so adding an iteration to the copy leaves the
    // original's latest at 0.
    VoxelGrids copy(*grids);
    EXPECT_EQ(&copy.GetConstantGrids(), &grids->GetConstantGrids());
    EXPECT_EQ(&copy.GetVersionedGrids(0), &grids->GetVersionedGrids(0));
    copy.CreateNewVersionedGrids();
    EXPECT_EQ(grids->GetVersionedGridsLatestIteration(), 0);

    VoxelGridsComponent component;
    component.voxelGrids = grids;
    component.mode = 1;
    component.imported = true;
    // Clone copies mode and imported and shares the same VoxelGrids pointer, so a change made
    // through the clone is seen through the original component.
    auto clone = component.Clone();
    auto* cloned = dynamic_cast<VoxelGridsComponent*>(clone.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->voxelGrids, grids);
    EXPECT_EQ(cloned->mode, 1);
    EXPECT_TRUE(cloned->imported);
    cloned->voxelGrids->SetLocalSpaceOffset(Eigen::Vector3f(4, 5, 6));
    EXPECT_EQ(component.voxelGrids->LocalSpaceOffset(), Eigen::Vector3f(4, 5, 6));
}

TEST_F(VoxelGridsTest, SaveAllWritesOnlyTheGridsThatExist) {
    Testing::TemporaryFolder folder;
    ConstantGrids constant;
    // SaveAll with no grids set still writes constant_grids.vdb, holding no grids; null members
    // are skipped, not written.
    constant.SaveAll(folder.Path());
    {
        openvdb::io::File file((folder.Path() / "constant_grids.vdb").string());
        file.open();
        EXPECT_TRUE(file.getGrids()->empty());
    }

    constant.distanceField = openvdb::FloatGrid::create(2.0f);
    constant.distanceField->setName("distanceField");
    constant.distanceFieldBoundary = openvdb::FloatGrid::create(0.1f);
    constant.distanceFieldBoundary->setName("distanceFieldBoundary");
    constant.surfaceColorGrid = openvdb::Vec3SGrid::create();
    constant.surfaceColorGrid->setName("surface");
    constant.surfaceVoxelIndexGrid = Vec3iGrid::create();
    constant.surfaceVoxelIndexGrid->setName("index");
    constant.SaveAll(folder.Path());
    openvdb::io::File file((folder.Path() / "constant_grids.vdb").string());
    file.open();
    const openvdb::GridPtrVecPtr read = file.getGrids();
    std::set<std::string> names;
    for (const auto& grid : *read) names.insert(grid->getName());
    EXPECT_EQ(names, (std::set<std::string>{"distanceField", "distanceFieldBoundary", "surface",
                                            "index"}));
}

TEST_F(VoxelGridsTest, LabelGridSavesToAGridFile) {
    Testing::TemporaryFolder folder;
    VersionedGrids iteration;
    iteration.labelGrid = MakeLabels(0.5);
    iteration.labelGrid->tree().setValueOn(openvdb::Coord(1, 2, 3), 0);
    iteration.SaveLabelGrid(folder.Path() / "labels.vdb");
    openvdb::io::File file((folder.Path() / "labels.vdb").string());
    file.open();
    const openvdb::GridPtrVecPtr read = file.getGrids();
    ASSERT_EQ(read->size(), 1u);
    // The type name shows the label tree stores 8-bit unsigned values in OpenVDB's standard 5-4-3
    // node layout.
    EXPECT_EQ(read->front()->type(), "Tree_uint8_5_4_3");
    EXPECT_EQ(read->front()->activeVoxelCount(), 1u);
}

}  // namespace
}  // namespace Voxelization
