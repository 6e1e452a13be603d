// The whole slicing road on a real mesh: the spot model, about 40 mm tall, sliced in ratio mode
// with two materials, then wrapped in a clear shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <variant>

#include "geometry/LoadingJob.h"
#include "voxelization/TraySlicingJob.h"
#include "voxelization/WrapSupportJob.h"
#include "voxelization/tests/SlicingScene.h"
#include "voxelization/tests/VoxelTestSupport.h"

namespace {

using Eigen::Vector3f;
using openvdb::Coord;

TEST(SpotSlicingTest, SpotSlicesToItsRatiosInsideAClearShell) {
    // Init is called before any mesh is loaded or grid is sliced.
    Voxelization::Init();
    auto mesh = Voxelization::Testing::LoadScaledMesh(
        std::filesystem::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj", 40.0f);
    ASSERT_NE(mesh, nullptr);

    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    // Lifting the centre by half the mesh's height puts the bottom of the model's box at z = 0.
    const Vector3f position(60, 60, mesh->boundingBox.Extent().z() * 0.5f);
    // Ratios 0.3 and 0.7 go to the two colours, with none for the clear or support material.
    const auto spot = SlicingTest::addModel(edit, edit.RootId(), "spot", mesh, position, position,
                                            {0.3, 0.7, 0, 0});
    master.Commit(edit);

    // 0.5 mm voxels keep the grids of a 40 mm model small enough for a unit test.
    Voxelization::SlicingSettings settings = SlicingTest::coarseSettings(0.5f);
    Voxelization::TraySlicingJob tray(master.Read(), settings);
    const auto sliced =
        SlicingTest::runJob([&](Base::JobHandle handle) { return tray.Run(handle); });
    ASSERT_EQ(sliced.status, Base::JobStatus::Completed) << sliced.message;
    auto result = tray.GetSceneGraph();
    ASSERT_NE(result, nullptr);

    // The wrap edits the spot's grids in the sliced scene, so the label grid read below is its
    // newest version.
    auto& grids = *Component::EditVoxelGridsComponent(result->EditNode(spot)).voxelGrids;
    const auto wrapped = SlicingTest::runJob([&](Base::JobHandle handle) {
        return Voxelization::WrapSupportJob(handle, {1.0f, 0.0f}, {0, 0}, grids);
    });
    ASSERT_EQ(wrapped.status, Base::JobStatus::Completed) << wrapped.message;

    const Voxelization::LabelGrid::ConstPtr labelGrid =
        Voxelization::WithStoredLabels(grids.GetVersionedGridsNewest().labelGrid);
    const Voxelization::LabelGrid& labels = *labelGrid;
    const auto counts = SlicingTest::labelCounts(labels);
    // Exactly labels 0 and 1, the two colours with nonzero ratios.
    ASSERT_EQ(counts.size(), 2u);
    const double total = static_cast<double>(counts.at(0) + counts.at(1));
    // With more than 20000 voxels, the 1% tolerance below is a meaningful test of the 0.3 and 0.7
    // split.
    EXPECT_GT(total, 20000.0);
    EXPECT_NEAR(counts.at(0) / total, 0.3, 0.01);
    EXPECT_NEAR(counts.at(1) / total, 0.7, 0.01);
    // The stored histogram must agree with the count taken voxel by voxel.
    EXPECT_EQ(labels.histogram[0], counts.at(0));

    // Every label voxel's face neighbours are label voxels or clear shell.
    const Voxelization::LabelGrid& wrap = *grids.GetWrapSupportGrid();
    // Label 2 is the clear material, the third entry of printerMaterials, and it must appear in
    // the wrap grid.
    EXPECT_EQ(SlicingTest::labelCounts(wrap).count(2), 1u);
    auto labelAccessor = labels.getConstAccessor();
    auto wrapAccessor = wrap.getConstAccessor();
    std::uint64_t open = 0;
    const Coord steps[] = {Coord(1, 0, 0),  Coord(-1, 0, 0), Coord(0, 1, 0),
                           Coord(0, -1, 0), Coord(0, 0, 1),  Coord(0, 0, -1)};
    // Any face neighbour that is neither a label voxel nor a wrap voxel counts as an opening in
    // the shell.
    for (auto voxel = labels.cbeginValueOn(); voxel; ++voxel) {
        for (const Coord& step : steps) {
            const Coord neighbour = voxel.getCoord() + step;
            if (!labelAccessor.isValueOn(neighbour) && !wrapAccessor.isValueOn(neighbour)) ++open;
        }
    }
    EXPECT_EQ(open, 0u);
    const auto labelBox = labels.evalActiveVoxelBoundingBox();
    const auto wrapBox = Voxelization::MetaActiveVoxelBoundingBox(wrap);
    // The shell must reach past the labels on the -x side and on both z sides.
    EXPECT_LT(wrapBox.min().x(), labelBox.min().x());
    EXPECT_GT(wrapBox.max().z(), labelBox.max().z());
    EXPECT_LT(wrapBox.min().z(), labelBox.min().z());
}

}  // namespace
