/*
 * Checks the slicing settings records: their defaults, how LimitDistanceFieldReach sets the
 * distance-field reach from the wrapping shell, elephant foot and halftoning mode, voxel sizes
 * from printer resolution, and seeds built from clock ticks. Each test builds its own settings, so
 * no state passes between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voxelization/SlicingSettings.h"

namespace Voxelization {
namespace {

TEST(SlicingSettings, DefaultsOfTheRecords) {
    const SlicingSettings settings;
    // One inch over 300 dots, about 0.0847 mm, divided in double and then narrowed to float, so
    // the exact EXPECT_EQ checks below pass only if the settings reach the same float.
    const float voxel = static_cast<float>(25.4 / 300.0);
    EXPECT_EQ(settings.voxelizer.sdfVoxelSize, Eigen::Vector3f::Constant(voxel));
    EXPECT_EQ(settings.voxelizer.voxelSize, Eigen::Vector3f::Constant(voxel));
    EXPECT_EQ(settings.voxelizer.exteriorBandMM, 2.0f);
    EXPECT_EQ(settings.voxelizer.interiorBandMM, 1.0f);
    EXPECT_FALSE(settings.voxelizer.skipDistanceFieldBoundary);
    EXPECT_EQ(settings.volumeFilling.method, 0);
    EXPECT_EQ(settings.volumeFilling.extrusionDepthMM, 3.0f);
    EXPECT_EQ(settings.halftoning.mode, 0);
    EXPECT_EQ(settings.halftoning.voxelSize, Eigen::Vector3f::Constant(voxel));
    EXPECT_EQ(settings.halftoning.seed.state, 0x853c49e6748fea9bull);
    EXPECT_EQ(settings.halftoning.seed.sequence, 0xda3e39cb94b95bdbull);
    EXPECT_TRUE(settings.halftoning.materialConfig.materials.empty());
    EXPECT_EQ(settings.halftoning.materialConfig.elephantFoot.exponent, 1.0f);
    EXPECT_FALSE(settings.halftoning.materialRatioSampler);
    EXPECT_EQ(settings.halftoning.airLabel, 255);
    EXPECT_EQ(settings.colorTable, nullptr);
    EXPECT_EQ(WrappingSettings{}.transparentWrapMM, 0.0f);
    EXPECT_EQ(SupportSettings{}.supportBelow, 0u);
    // Both reaches start infinite, and LimitDistanceFieldReach is what brings them down to the
    // finite values tested next.
    EXPECT_TRUE(std::isinf(settings.voxelizer.exteriorReachMM));
    EXPECT_TRUE(std::isinf(settings.voxelizer.interiorReachMM));
    EXPECT_FALSE(settings.voxelizer.libraryConversion);
}

TEST(SlicingSettings, DistanceFieldReachFollowsTheShellAndTheFoot) {
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        WrappingSettings wrapping;
        Materials::ElephantFootSettings foot;
        std::int32_t mode;
        float exterior;
        float interior;
    };
    // At the default voxel size a model starts 36 voxels (3.048 mm) above its local origin.
    const Case cases[] = {
        {"nothing reads beyond the surface", {}, {}, 0, 0.0f, 0.0f},
        {"clear and support shell", {0.5f, 0.25f}, {}, 0, 0.75f, 0.0f},
        {"foot below the model", {}, {0.5f, 0.2f, 1.0f}, 0, 0.0f, 0.0f},
        {"foot reaching the model", {}, {3.0f, 0.2f, 1.0f}, 0, 0.2f, 0.0f},
        {"wider shell than foot", {1.0f, 0.0f}, {3.0f, 0.2f, 1.0f}, 0, 1.0f, 0.0f},
        {"surface colour fills the inside", {}, {}, 1, 0.0f, infinity},
    };
    // Each case starts from default settings, so a foot or mode from one case never carries into
    // the next.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SlicingSettings settings;
        settings.halftoning.materialConfig.elephantFoot = test.foot;
        settings.halftoning.mode = test.mode;
        // As the cases expect: a shell of 0.5 and 0.25 gives an exterior reach of 0.75, their sum;
        // a 3.0 foot adds 0.2, while a 0.5 foot gives 0; a 1.0 shell beside that foot keeps 1.0,
        // the larger; and mode 1 makes the interior reach infinite.
        LimitDistanceFieldReach(settings, test.wrapping);
        EXPECT_EQ(settings.voxelizer.exteriorReachMM, test.exterior);
        EXPECT_EQ(settings.voxelizer.interiorReachMM, test.interior);
    }
}

TEST(SlicingSettings, VoxelSizesFromResolutions) {
    struct Case {
        double dpi;
        float expected;
    };
    // Each expected value is 25.4 / dpi: 300 gives 0.0846667 mm and 1000 gives 0.0254 mm.
    for (const Case& c : {Case{300, 0.0846667f}, Case{600, 0.0423333f}, Case{1000, 0.0254f}}) {
        EXPECT_NEAR(VoxelSizeFromResolution(c.dpi), c.expected, 1e-7f) << c.dpi;
        // Exact equality with the double division narrowed to float, which is stricter than the
        // 1e-7 tolerance above.
        EXPECT_EQ(VoxelSizeFromResolution(c.dpi), static_cast<float>(25.4 / c.dpi));
    }
}

TEST(SlicingSettings, SeedFromClockTicks) {
    // The ticks become the state unchanged, and the sequence is ticks XOR (ticks << 32). The shift
    // moves the low word 0x00000002 up to 0x0000000200000000 and drops the high word 1.
    const Base::PCGSeed seed = SeedFromTicks(0x0000000100000002ull);
    EXPECT_EQ(seed.state, 0x0000000100000002ull);
    EXPECT_EQ(seed.sequence, 0x0000000100000002ull ^ 0x0000000200000000ull);
    const Base::PCGSeed now = SeedFromSystemClock();
    // 2020-01-01 in 100 ns ticks since 1970: the clock is read in the right unit and epoch.
    EXPECT_GT(now.state, 15'778'368'000'000'000ull);
    // The same XOR-with-shift rule must hold for a seed read from the real clock.
    EXPECT_EQ(now.sequence, now.state ^ (now.state << 32));
}

}  // namespace
}  // namespace Voxelization
