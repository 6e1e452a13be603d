#include <gtest/gtest.h>

#include <algorithm>

#include "voxelization/VolumeFiller.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/tests/VoxelTestSupport.h"

namespace Voxelization {
namespace {

using Testing::RunAsJob;

const openvdb::Vec3s White(1.0f, 1.0f, 1.0f);

// A 10 x 10 x 10 block of 1 mm voxels: layer L (0 on the surface, 4 at the centre) holds the
// distance -(L + 0.5) mm. Surface voxels have the colour (x, y, z) / 10; every voxel of layer 1
// or deeper takes the colour of the surface voxel straight below it, except the column
// x = 5, y = 5, which has no assignment.
std::shared_ptr<VoxelGrids> MakeColoredBlock() {
    auto constant = std::make_shared<ConstantGrids>();
    constant->distanceField = openvdb::FloatGrid::create(3.0f);
    constant->surfaceColorGrid = openvdb::Vec3SGrid::create();
    constant->surfaceVoxelIndexGrid = Vec3iGrid::create();
    auto distance = constant->distanceField->getAccessor();
    auto colors = constant->surfaceColorGrid->getAccessor();
    auto indices = constant->surfaceVoxelIndexGrid->getAccessor();
    for (int z = 0; z < 10; ++z) {
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                const int layer = std::min({x, 9 - x, y, 9 - y, z, 9 - z});
                const openvdb::Coord voxel(x, y, z);
                distance.setValueOn(voxel, -(static_cast<float>(layer) + 0.5f));
                if (layer == 0) {
                    colors.setValueOn(voxel, openvdb::Vec3s(x, y, z) / 10.0f);
                } else if (!(x == 5 && y == 5)) {
                    indices.setValueOn(voxel, openvdb::Vec3i(x, y, 0));
                }
            }
        }
    }
    auto grids = std::make_shared<VoxelGrids>();
    grids->SetConstantGrids(constant);
    return grids;
}

Base::JobStatus Fill(VoxelGrids* grids, VolumeFillingSettings settings,
                     std::string* message = nullptr) {
    VolumeFiller filler;
    return RunAsJob(
        [&](Base::JobHandle handle) { return filler.FillVolume(handle, grids, settings); }, {},
        message);
}

class VolumeFillerTest : public ::testing::Test {
protected:
    void SetUp() override { Init(); }
};

TEST_F(VolumeFillerTest, ExtrusionColorsTheShellAndWhitensTheCore) {
    auto grids = MakeColoredBlock();
    // Extra iterations: the result still goes to iteration 0.
    grids->CreateNewVersionedGrids();
    grids->CreateNewVersionedGrids();
    ASSERT_EQ(Fill(grids.get(), VolumeFillingSettings{0, 2.0f}), Base::JobStatus::Completed);
    const openvdb::Vec3SGrid::Ptr rgb = grids->GetVersionedGrids(0).linearRgbGrid;
    ASSERT_TRUE(rgb);
    EXPECT_FALSE(grids->GetVersionedGrids(1).linearRgbGrid);
    EXPECT_EQ(rgb->getName(), "linearRGBGrid");
    auto accessor = rgb->getConstAccessor();
    // Surface voxels keep their colour.
    EXPECT_EQ(accessor.getValue(openvdb::Coord(0, 3, 4)), openvdb::Vec3s(0.0f, 0.3f, 0.4f));
    // Layer 1 (within 2 mm) takes the colour below it; the index points at (x, y, 0).
    EXPECT_TRUE(accessor.isValueOn(openvdb::Coord(1, 3, 4)));
    EXPECT_EQ(accessor.getValue(openvdb::Coord(1, 3, 4)), openvdb::Vec3s(0.1f, 0.3f, 0.0f));
    // Deeper than 2 mm: white.
    EXPECT_EQ(accessor.getValue(openvdb::Coord(3, 3, 4)), White);
    EXPECT_EQ(accessor.getValue(openvdb::Coord(5, 5, 5)), White);
    // The unassigned column's two shell voxels (z = 1 and 8) stay inactive.
    EXPECT_FALSE(accessor.isValueOn(openvdb::Coord(5, 5, 1)));
    EXPECT_EQ(rgb->activeVoxelCount(), 998u);
}

TEST_F(VolumeFillerTest, ExtrusionWithoutDepthColorsEverythingAssigned) {
    auto grids = MakeColoredBlock();
    // The assignment of (4, 4, 4) points at a voxel without colour: it becomes white.
    grids->GetConstantGrids().surfaceVoxelIndexGrid->tree().setValueOn(openvdb::Coord(4, 4, 4),
                                                                       openvdb::Vec3i(20, 20, 20));
    ASSERT_EQ(Fill(grids.get(), VolumeFillingSettings{0, 0.0f}), Base::JobStatus::Completed);
    auto accessor = grids->GetVersionedGrids(0).linearRgbGrid->getConstAccessor();
    EXPECT_EQ(accessor.getValue(openvdb::Coord(4, 3, 4)), openvdb::Vec3s(0.4f, 0.3f, 0.0f));
    EXPECT_EQ(accessor.getValue(openvdb::Coord(4, 4, 4)), White);
    // The unassigned column stays inactive.
    EXPECT_FALSE(accessor.isValueOn(openvdb::Coord(5, 5, 5)));
    EXPECT_EQ(grids->GetVersionedGrids(0).linearRgbGrid->activeVoxelCount(), 1000u - 8u);
}

TEST_F(VolumeFillerTest, WhiteFillWhitensTheInsideBandWithoutSurfaceColor) {
    auto grids = MakeColoredBlock();
    // A voxel outside the surface (positive distance) stays unfilled.
    grids->GetConstantGrids().distanceField->tree().setValueOn(openvdb::Coord(-1, 0, 0), 0.5f);
    ASSERT_EQ(Fill(grids.get(), VolumeFillingSettings{1, 0.0f}), Base::JobStatus::Completed);
    const openvdb::Vec3SGrid& rgb = *grids->GetVersionedGrids(0).linearRgbGrid;
    auto accessor = rgb.getConstAccessor();
    EXPECT_EQ(accessor.getValue(openvdb::Coord(9, 9, 9)), openvdb::Vec3s(0.9f, 0.9f, 0.9f));
    EXPECT_EQ(accessor.getValue(openvdb::Coord(5, 5, 5)), White);
    EXPECT_FALSE(accessor.isValueOn(openvdb::Coord(-1, 0, 0)));
    EXPECT_EQ(rgb.activeVoxelCount(), 1000u);
}

TEST_F(VolumeFillerTest, MissingGridsFailWithAClearText) {
    VoxelGrids empty;
    std::string message;
    EXPECT_EQ(Fill(&empty, VolumeFillingSettings{}, &message), Base::JobStatus::Failed);
    EXPECT_EQ(message,
              "This model has not been voxelized. ConstantGrids are required for filling of its "
              "interior.");
    EXPECT_EQ(empty.GetVersionedGridsLatestIteration(), -1);

    // Distance fields alone, as slicing a mesh gives them: no colours to fill with.
    for (const std::int32_t method : {0, 1}) {
        VoxelGrids grids;
        grids.SetConstantGrids(std::make_shared<ConstantGrids>());
        grids.GetConstantGrids().distanceField = openvdb::FloatGrid::create(1.0f);
        EXPECT_EQ(Fill(&grids, VolumeFillingSettings{method, 1.0f}, &message),
                  Base::JobStatus::Failed);
        EXPECT_EQ(message,
                  "This model has no surface colour grids. Its interior cannot be filled with "
                  "colour.");
        EXPECT_FALSE(grids.IsIterationValid(0));
        EXPECT_FALSE(grids.GetVersionedGrids(0).linearRgbGrid);
    }

    auto grids = MakeColoredBlock();
    EXPECT_EQ(Fill(grids.get(), VolumeFillingSettings{2, 1.0f}, &message), Base::JobStatus::Failed);
    EXPECT_NE(message.find("bad_function_call"), std::string::npos) << message;
}

TEST_F(VolumeFillerTest, CanceledFillStoresNothing) {
    for (const std::int32_t method : {0, 1}) {
        auto grids = MakeColoredBlock();
        VolumeFiller filler;
        Base::Job* self = nullptr;
        Base::Job job(
            [&](Base::JobHandle handle) {
                self->Cancel();
                return filler.FillVolume(handle, grids.get(), VolumeFillingSettings{method, 2.0f});
            },
            {}, {}, {}, Base::JobType::FillVolume);
        self = &job;
        job.Run();
        EXPECT_EQ(job.GetStatus(), Base::JobStatus::Canceled);
        EXPECT_FALSE(grids->GetVersionedGrids(0).linearRgbGrid);
    }
}

}  // namespace
}  // namespace Voxelization
