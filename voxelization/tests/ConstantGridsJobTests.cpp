/*
 * Tests a job that turns a mesh into a coarse signed distance field and a print-resolution inside
 * mask, plus two helpers it uses: VDBInterrupter and FormatVector. Each test builds a mesh and
 * VoxelizerSettings and runs ConstantGridsJob through RunAsJob, sometimes with a progress callback
 * or a log capture. It then takes the result with GetConstantGrids, which yields the grids only
 * once. Checks cover band widths (read from the background and the deepest active value),
 * placement of the mesh on the print lattice, hole capping, cancellation at two points and the
 * progress values reported.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <type_traits>
#include <variant>

#include "geometry/HoleCapping.h"
#include "geometry/LoadingJob.h"
#include "voxelization/ConstantGridsJob.h"
#include "voxelization/FormatVector.h"
#include "voxelization/VDBInterrupter.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/tests/VoxelTestSupport.h"

namespace Voxelization {
namespace {

using Testing::MakeBoxMesh;
using Testing::RunAsJob;

class ConstantGridsJobTest : public ::testing::Test {
protected:
    void SetUp() override { Init(); }

    // Keeps the status and the log text together so that a test can both assert completion and
    // search the log for its messages.
    struct LoggedRun {
        Base::JobStatus status;
        std::string log;
    };
    // Runs the job and keeps what it logged.
    static LoggedRun RunLogged(ConstantGridsJob& job) {
        // The capture is made before the run and read after it, so its text covers what the job
        // logged while running.
        Testing::LogCapture capture;
        const Base::JobStatus status =
            RunAsJob([&](Base::JobHandle handle) { return job.Run(handle); });
        return {status, capture.Text()};
    }
};

TEST_F(ConstantGridsJobTest, CubeGivesCoarseAndBoundaryFieldsWithTheirBands) {
    const Geometry::Mesh cube = MakeBoxMesh({-5, -5, -5}, {5, 5, 5});
    VoxelizerSettings settings;
    settings.sdfVoxelSize = Eigen::Vector3f::Constant(0.5f);
    settings.voxelSize = Eigen::Vector3f(0.1f, 0.1f, 0.2f);
    ConstantGridsJob job(cube, settings);
    std::vector<float> progress;
    const Base::JobStatus status =
        RunAsJob([&](Base::JobHandle handle) { return job.Run(handle); },
                 [&](Base::Job&, float value) { progress.push_back(value); });
    ASSERT_EQ(status, Base::JobStatus::Completed);
    std::unique_ptr<ConstantGrids> grids = job.GetConstantGrids();
    ASSERT_TRUE(grids);
    // A second call yields nothing, so each result can be taken only once.
    EXPECT_FALSE(job.GetConstantGrids());

    // Bands: floor(2 / 0.5) + 1 = 5 voxels outside, floor(1 / 0.5) + 1 = 3 inside.
    const openvdb::FloatGrid& coarse = *grids->distanceField;
    EXPECT_EQ(coarse.getName(), "distanceField");
    // Five voxels of 0.5 mm give the 2.5 mm background outside the band.
    EXPECT_FLOAT_EQ(coarse.background(), 2.5f);
    EXPECT_DOUBLE_EQ(coarse.voxelSize().x(), 0.5);
    float lowest = 0.0f;
    // Starting at 0 lets only negative, inside values lower the minimum. The cube's centre is 5 mm
    // deep, so the minimum shows how deep the band reaches.
    for (auto it = coarse.cbeginValueOn(); it; ++it) lowest = std::min(lowest, *it);
    // Inside, the band reaches 3 voxels (1.5 mm) deep.
    EXPECT_GE(lowest, -1.5f);
    EXPECT_LE(lowest, -1.0f);
    // The cube is moved onto the print lattice: -5 is a lattice point, so it moves by -0.001.
    auto coarseAccessor = coarse.getConstAccessor();
    EXPECT_LT(coarseAccessor.getValue(openvdb::Coord(0, 0, 0)), 0.0f);  // centre, inside
    EXPECT_NEAR(coarseAccessor.getValue(openvdb::Coord(12, 0, 0)), 1.001f, 1e-4f);
    // x = -4 mm lies 1 mm above the lowest face. That face was lowered to -5.001 and lifted back
    // to -5, so the distance is -1.0, not -1.001.
    EXPECT_NEAR(coarseAccessor.getValue(openvdb::Coord(-8, 0, 0)), -1.0f, 1e-4f);

    // At the print voxel size only the inside of the boundary field is kept.
    EXPECT_FALSE(grids->distanceFieldBoundary);
    const openvdb::BoolGrid& boundary = *grids->distanceFieldBoundaryInside;
    EXPECT_EQ(boundary.getName(), "distanceFieldBoundaryInside");
    EXPECT_DOUBLE_EQ(boundary.voxelSize().x(), static_cast<double>(0.1f));
    EXPECT_DOUBLE_EQ(boundary.voxelSize().z(), static_cast<double>(0.2f));
    // One voxel of band on each side of the faces.
    const openvdb::CoordBBox box = boundary.evalActiveVoxelBoundingBox();
    // With 0.1 mm voxels in x and y the faces at -5 and 4.999 lie at indices -50 and 49.99, so one
    // voxel of band gives -51 to 50. In z, 0.2 mm voxels give -25 and 24.995, so the range is -26
    // to 25.
    EXPECT_EQ(box.min(), openvdb::Coord(-51, -51, -26));
    EXPECT_EQ(box.max(), openvdb::Coord(50, 50, 25));
    auto inside = boundary.getConstAccessor();
    EXPECT_TRUE(inside.getValue(openvdb::Coord(0, 0, 0)));
    EXPECT_TRUE(inside.getValue(openvdb::Coord(-49, 49, 24)));
    // Both voxels lie beyond the active box and read the mask's false background.
    EXPECT_FALSE(inside.getValue(openvdb::Coord(51, 0, 0)));
    EXPECT_FALSE(inside.getValue(openvdb::Coord(0, 0, -27)));

    // After the start, the vertices are done at 0.05.
    const auto first =
        std::find_if(progress.begin(), progress.end(), [](float p) { return p > 0; });
    ASSERT_NE(first, progress.end());
    EXPECT_FLOAT_EQ(*first, 0.05f);
    // The last report is the completed job's 1.0.
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    // The grids this job does not build stay empty.
    EXPECT_FALSE(grids->surfaceColorGrid || grids->surfaceVoxelIndexGrid || grids->reservedGrid1);
}

TEST_F(ConstantGridsJobTest, DefaultBandsAreLoggedAndBoundaryCanBeSkipped) {
    const Geometry::Mesh cube = MakeBoxMesh({0, 0, 0}, {1, 1, 1});
    VoxelizerSettings settings;
    settings.skipDistanceFieldBoundary = true;
    ConstantGridsJob job(cube, settings);
    const auto [status, log] = RunLogged(job);
    ASSERT_EQ(status, Base::JobStatus::Completed);
    EXPECT_NE(log.find("Creating constant grids..."), std::string::npos) << log;
    EXPECT_NE(log.find("Voxelizing mesh into a coarse SDF with bandwidth [12.000000 -> 24.000000] "
                       "and voxelSize [0.0847, 0.0847, 0.0847]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Built the coarse SDF with band [12 -> 24] of [12 -> 24] voxels"),
              std::string::npos)
        << log;
    std::unique_ptr<ConstantGrids> grids = job.GetConstantGrids();
    ASSERT_TRUE(grids->distanceField);
    EXPECT_FALSE(grids->distanceFieldBoundary);
    // 24 voxels of band outside, 12 inside.
    const float voxel = static_cast<float>(25.4 / 300.0);
    EXPECT_FLOAT_EQ(grids->distanceField->background(), 24.0f * voxel);
    float lowest = 0.0f;
    for (auto it = grids->distanceField->cbeginValueOn(); it; ++it) lowest = std::min(lowest, *it);
    EXPECT_GE(lowest, -12.0f * voxel);
    // Twelve voxels reach about 1.016 mm, past the centre's 0.5 mm depth, so the centre's value
    // must appear among the active ones.
    EXPECT_LE(lowest, -0.4f);  // the 1 mm cube's centre lies 0.5 mm deep
}

TEST_F(ConstantGridsJobTest, BandIsBuiltOnlyAsFarAsItIsRead) {
    const Geometry::Mesh cube = MakeBoxMesh({0, 0, 0}, {4, 4, 4});
    struct Case {
        float exteriorReach;
        float interiorReach;
        const char* logged;
        float deepest;  // mm inside the surface, the band's depth
    };
    // Each row gives the band built and the full band, in voxels of 0.5 mm. The deepest value is
    // bounded by the built inside band: 2 voxels allow down to 1.0 mm, 3 voxels down to 1.5 mm.
    const Case cases[] = {
        {0.0f, 0.0f, "band [2 -> 2] of [3 -> 5] voxels", 1.0f},
        {1.0f, 0.0f, "band [3 -> 5] of [3 -> 5] voxels", 1.5f},
        {0.25f, 0.0f, "band [3 -> 4] of [3 -> 5] voxels", 1.5f},
    };
    for (const Case& test : cases) {
        VoxelizerSettings settings;
        settings.sdfVoxelSize = Eigen::Vector3f::Constant(0.5f);
        settings.skipDistanceFieldBoundary = true;
        settings.exteriorReachMM = test.exteriorReach;
        settings.interiorReachMM = test.interiorReach;
        ConstantGridsJob job(cube, settings);
        const auto [status, log] = RunLogged(job);
        ASSERT_EQ(status, Base::JobStatus::Completed);
        EXPECT_NE(log.find(test.logged), std::string::npos) << log;
        const std::unique_ptr<ConstantGrids> grids = job.GetConstantGrids();
        // The full band's background and inside values, whatever was built.
        EXPECT_FLOAT_EQ(grids->distanceField->background(), 2.5f);
        float lowest = 0.0f;
        for (auto it = grids->distanceField->cbeginValueOn(); it; ++it) {
            lowest = std::min(lowest, *it);
        }
        EXPECT_GT(lowest, -test.deepest);
        // Voxel (4, 4, 4) is the cube's centre, 2 mm deep and past every built band. It reads the
        // inside value, which is -1.0 even when only two inside voxels are built.
        EXPECT_LT(grids->distanceField->getConstAccessor().getValue(openvdb::Coord(4, 4, 4)),
                  -0.9f);
    }
}

TEST_F(ConstantGridsJobTest, BandsBelowTwoVoxelsBecomeTwo) {
    const Geometry::Mesh cube = MakeBoxMesh({0, 0, 0}, {4, 4, 4});
    VoxelizerSettings settings;
    settings.sdfVoxelSize = Eigen::Vector3f::Constant(0.5f);
    // Outside 0 mm and inside -3 mm both fall below two voxels. Raised to 2 voxels of 0.5 mm, they
    // give the 1.0 background and a minimum no deeper than -1.0.
    settings.exteriorBandMM = 0.0f;
    settings.interiorBandMM = -3.0f;
    settings.skipDistanceFieldBoundary = true;
    ConstantGridsJob job(cube, settings);
    ASSERT_EQ(RunAsJob([&](Base::JobHandle handle) { return job.Run(handle); }),
              Base::JobStatus::Completed);
    const std::unique_ptr<ConstantGrids> grids = job.GetConstantGrids();
    const openvdb::FloatGrid& coarse = *grids->distanceField;
    EXPECT_FLOAT_EQ(coarse.background(), 1.0f);
    float lowest = 0.0f;
    for (auto it = coarse.cbeginValueOn(); it; ++it) lowest = std::min(lowest, *it);
    EXPECT_GE(lowest, -1.0f);
    EXPECT_LE(lowest, -0.5f);
}

TEST_F(ConstantGridsJobTest, MeshIsAnchoredToTheNearestPrintLatticePoint) {
    // Minimum at 1.5 voxels anchors at 2 (x); at -1.5 voxels at -2 (y); on a lattice point
    // the mesh is lowered by a hundredth and its lowest face lifted back (z).
    const Geometry::Mesh box = MakeBoxMesh({0.15f, -0.15f, 0.3f}, {2.15f, 1.85f, 2.3f});
    VoxelizerSettings settings;
    settings.sdfVoxelSize = Eigen::Vector3f::Constant(0.5f);
    settings.voxelSize = Eigen::Vector3f::Constant(0.1f);
    // Both roads place the mesh alike; the library's keeps the print-resolution distances.
    settings.libraryConversion = true;
    ConstantGridsJob job(box, settings);
    ASSERT_EQ(RunAsJob([&](Base::JobHandle handle) { return job.Run(handle); }),
              Base::JobStatus::Completed);
    const std::unique_ptr<ConstantGrids> grids = job.GetConstantGrids();
    const openvdb::FloatGrid& boundary = *grids->distanceFieldBoundary;
    auto accessor = boundary.getConstAccessor();
    // The lowest faces lie on the planes x = 2, y = -2 and z = 3 voxels: the voxels there read
    // a distance of (about) zero.
    EXPECT_NEAR(accessor.getValue(openvdb::Coord(2, 5, 10)), 0.0f, 1e-4f);
    // In y, round(-1.5) is -2, so the mesh moves by -0.2 + 0.15 - 0.001 = -0.051. The lowest face,
    // at -0.201, is then held at -0.2, which is voxel -2.
    EXPECT_NEAR(accessor.getValue(openvdb::Coord(10, -2, 10)), 0.0f, 1e-4f);
    EXPECT_NEAR(accessor.getValue(openvdb::Coord(10, 5, 3)), 0.0f, 1e-4f);
    // The upper faces moved by the same shift: x = 2.15 + 0.049 lies 0.001 below voxel 22.
    EXPECT_NEAR(accessor.getValue(openvdb::Coord(22, 5, 10)), 0.001f, 1e-4f);
}

TEST_F(ConstantGridsJobTest, CanceledBeforeOrDuringTheFieldsEndsCanceled) {
    const Geometry::Mesh cube = MakeBoxMesh({0, 0, 0}, {10, 10, 10});
    VoxelizerSettings settings;
    settings.sdfVoxelSize = Eigen::Vector3f::Constant(0.25f);
    settings.voxelSize = Eigen::Vector3f::Constant(0.1f);
    {
        ConstantGridsJob job(cube, settings);
        // The pointer is filled in once the outer job exists. The lambda reads it only when
        // outer.Run calls it.
        Base::Job* self = nullptr;
        Base::Job outer(
            [&](Base::JobHandle handle) {
                // Cancelling before ConstantGridsJob starts leaves it no chance to build even the
                // coarse field.
                self->Cancel();
                return job.Run(handle);
            },
            {}, {}, {}, Base::JobType::VoxelizeModel);
        self = &outer;
        outer.Run();
        EXPECT_EQ(outer.GetStatus(), Base::JobStatus::Canceled);
        std::unique_ptr<ConstantGrids> grids = job.GetConstantGrids();
        EXPECT_FALSE(grids->distanceField);
    }
    {
        ConstantGridsJob job(cube, settings);
        std::atomic<bool> canceled = false;
        const Base::JobStatus status =
            RunAsJob([&](Base::JobHandle handle) { return job.Run(handle); },
                     [&](Base::Job& self, float progress) {
                         // The window opens after the vertices are done at 0.05. The exchange lets
                         // only the first report in the window call Cancel.
                         if (progress > 0.05f && progress < 0.8f && !canceled.exchange(true)) {
                             self.Cancel();
                         }
                     });
        EXPECT_TRUE(canceled);
        EXPECT_EQ(status, Base::JobStatus::Canceled);
        const std::unique_ptr<ConstantGrids> grids = job.GetConstantGrids();
        // Cancelled while building the fields, the job returns neither boundary grid.
        EXPECT_FALSE(grids->distanceFieldBoundary || grids->distanceFieldBoundaryInside);
    }
}

// Voxels of the grid's active box that are inside (a negative distance or a set mask value),
// tiles included.
template <class Grid>
std::size_t interiorVoxels(const Grid& grid) {
    // Every coordinate of the active box is read through an accessor, so a tile counts once per
    // voxel it covers. The cost grows with the box's volume, not with the number of active values.
    const openvdb::CoordBBox box = grid.evalActiveVoxelBoundingBox();
    auto accessor = grid.getConstAccessor();
    std::size_t count = 0;
    for (auto it = box.begin(); it; ++it) {
        if constexpr (std::is_same_v<Grid, openvdb::BoolGrid>) {
            count += accessor.getValue(*it) ? 1 : 0;
        } else {
            count += accessor.getValue(*it) < 0.0f ? 1 : 0;
        }
    }
    return count;
}

TEST_F(ConstantGridsJobTest, OpenBoxIsClosedAndGetsASolidInterior) {
    Geometry::Mesh box = MakeBoxMesh({0, 0, 0}, {4, 4, 4});
    // Removing triangles 6 to 11 deletes two triangles, the top face in this mesh's order, which
    // leaves one hole for the job to cap.
    box.triangles.erase(box.triangles.begin() + 6, box.triangles.begin() + 12);  // top face
    VoxelizerSettings settings;
    settings.sdfVoxelSize = Eigen::Vector3f::Constant(0.5f);
    settings.voxelSize = Eigen::Vector3f::Constant(0.25f);
    ConstantGridsJob job(box, settings);
    const auto [status, log] = RunLogged(job);
    ASSERT_EQ(status, Base::JobStatus::Completed);
    EXPECT_NE(log.find("closed 1 holes"), std::string::npos) << log;
    const std::unique_ptr<ConstantGrids> grids = job.GetConstantGrids();
    // A 4 mm cube: 8^3 coarse voxels and 16^3 print voxels inside, give or take the faces.
    EXPECT_NEAR(double(interiorVoxels(*grids->distanceField)), 512.0, 512.0 * 0.3);
    EXPECT_NEAR(double(interiorVoxels(*grids->distanceFieldBoundaryInside)), 4096.0, 4096.0 * 0.3);
    // Voxel (4, 4, 7) sits at z = 3.5 mm, just under the capped top. It reads inside only if the
    // cap closed the box there.
    EXPECT_LT(grids->distanceField->getConstAccessor().getValue(openvdb::Coord(4, 4, 7)), 0.0f);
}

// Volume enclosed by a closed, outward-wound triangle mesh.
double enclosedVolume(const std::vector<Eigen::Vector3f>& positions,
                      const std::vector<uint32_t>& indices) {
    // Each triangle adds the signed volume a·(b×c)/6 of the tetrahedron it forms with the origin.
    // On a closed surface the parts outside the mesh cancel. The winding decides the sign, so the
    // caller takes the absolute value.
    double volume = 0.0;
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        const Eigen::Vector3d a = positions[indices[t]].cast<double>();
        const Eigen::Vector3d b = positions[indices[t + 1]].cast<double>();
        const Eigen::Vector3d c = positions[indices[t + 2]].cast<double>();
        volume += a.dot(b.cross(c)) / 6.0;
    }
    return volume;
}

// The scanned bunny is open at its base; its field must still hold its whole body.
TEST_F(ConstantGridsJobTest, ScannedBunnyOpenAtItsBaseIsSolid) {
    auto loading = Geometry::LoadingJob::Create(std::filesystem::path(LUMETRA_TESTDATA_DIR) /
                                                "bunny" / "bunny.obj");
    ASSERT_EQ(RunAsJob([&](Base::JobHandle handle) { return loading->Run(handle); }),
              Base::JobStatus::Completed);
    Geometry::LoadedNode loaded = loading->TakeResult();
    auto* model = std::get_if<std::unique_ptr<Geometry::LoadedModel>>(&loaded);
    ASSERT_TRUE(model != nullptr && *model && !(*model)->meshes.empty());
    Geometry::Mesh bunny = (*model)->meshes.front()->mesh;
    bunny.UpdateBoundingBox();
    // Scales the bunny so that its largest extent is 20 mm.
    const float scale = 20.0f / bunny.boundingBox.Extent().maxCoeff();
    for (Eigen::Vector3f& position : bunny.positions) position *= scale;
    bunny.UpdateBoundingBox();

    // Capping here serves only the reference volume. The job is given the open bunny and must
    // close it itself.
    const Geometry::HoleCapping::Result capped =
        Geometry::HoleCapping::Cap(bunny.positions, bunny.triangles);
    // Requiring a hole makes sure the job's own capping is exercised.
    ASSERT_GT(capped.holeCount, 0u);
    const double volume = std::abs(enclosedVolume(capped.positions, capped.indices));

    VoxelizerSettings settings;
    settings.sdfVoxelSize = Eigen::Vector3f::Constant(0.5f);
    settings.skipDistanceFieldBoundary = true;
    ConstantGridsJob job(bunny, settings);
    ASSERT_EQ(RunAsJob([&](Base::JobHandle handle) { return job.Run(handle); }),
              Base::JobStatus::Completed);
    const double voxelVolume =
        double(interiorVoxels(*job.GetConstantGrids()->distanceField)) * 0.125;
    EXPECT_NEAR(voxelVolume, volume, volume * 0.1);
}

TEST(VDBInterrupter, MapsPercentIntoTheJobsRangeAndAnswersCancel) {
    std::vector<bool> answers;
    std::vector<float> seen;
    RunAsJob(
        [&](Base::JobHandle handle) {
            // Progress starts at 0.05 and spans 0.80714287, ending at 0.85714287. So 50 % maps to
            // 0.05 + 0.5 × 0.80714287 = 0.45357144.
            VDBInterrupter interrupter(handle, 0.05f, 0.85714287f - 0.05f);
            answers.push_back(interrupter.wasInterrupted(50));
            answers.push_back(interrupter.wasInterrupted(0));
            answers.push_back(interrupter.wasInterrupted(-1));
            return handle.Completed();
        },
        [&](Base::Job&, float progress) { seen.push_back(progress); });
    // Nothing cancels this job, so every call answers false, including those with 0 and -1.
    EXPECT_EQ(answers, (std::vector<bool>{false, false, false}));
    // Only 50 % is reported, between the job's start and its completion.
    std::vector<float> between;
    for (float p : seen) {
        if (p > 0.0f && p < 1.0f) between.push_back(p);
    }
    EXPECT_EQ(between, std::vector<float>{0.45357144f});
}

TEST(FormatVector, WritesComponentsAtPrecisionAndNotation) {
    // Precision 3 in the default notation gives three significant digits: 0.0846667 becomes
    // 0.0847.
    EXPECT_EQ(FormatVector(Eigen::Vector3f::Constant(0.0846667f), 3), "[0.0847, 0.0847, 0.0847]");
    EXPECT_EQ(FormatVector(Eigen::Vector3d(1.5, -2.25, 100.0), 2, std::fixed),
              "[1.50, -2.25, 100.00]");
    // Integers are written in full whatever the precision. 8-bit values appear as numbers rather
    // than characters.
    EXPECT_EQ(FormatVector(Eigen::Matrix<std::uint64_t, 3, 1>(1, 20, 300000000000ull), 3),
              "[1, 20, 300000000000]");
    EXPECT_EQ(FormatVector(Eigen::Matrix<std::uint8_t, 4, 1>(255, 0, 7, 128), 3),
              "[255, 0, 7, 128]");
    Eigen::VectorXd dynamic(2);
    dynamic << 0.25, 0.75;
    EXPECT_EQ(FormatVector(dynamic, 3), "[0.25, 0.75]");
    // An empty dynamic vector is written as bare brackets.
    EXPECT_EQ(FormatVector(Eigen::VectorXd(), 3), "[]");
    EXPECT_EQ(FormatVector(openvdb::Vec3d(0.1, 0.2, 0.3), 3), "[0.1, 0.2, 0.3]");
}

}  // namespace
}  // namespace Voxelization
