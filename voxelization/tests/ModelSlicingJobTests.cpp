/*
 * Checks that a model is voxelized into a local space padded by a whole-voxel margin, and that
 * ModelSlicingJob runs its sub-jobs in order and hands back its grids. The fixture keeps one
 * master scene graph: addCube edits and commits it, then refreshes the snapshot that slice passes
 * to a new job along with coarse 0.5 mm settings. slice records each sub-job type the run reports
 * and moves the finished grids out of the job. The halftoning sampler is read back from the shared
 * settings after each run, so the test that loops over cases clears it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "components/GradientComponent.h"
#include "components/ParametricGeometryComponent.h"
#include "components/ValueSampler.h"
#include "geometry/ParametricGeometry.h"
#include "voxelization/LocalSpace.h"
#include "voxelization/ModelSlicingJob.h"
#include "voxelization/tests/SlicingScene.h"

namespace {

using Eigen::Vector3f;

TEST(LocalSpaceTest, MarginIsTheSmallestWholeVoxelCountCovering3Millimetres) {
    struct Case {
        float voxelSize;
        float voxels;
    };
    for (const Case& c : {Case{static_cast<float>(25.4 / 300), 36}, Case{0.1f, 30}, Case{0.07f, 43},
                          Case{0.5f, 6}}) {
        const Vector3f margin = Voxelization::LocalSpaceMargin(Vector3f::Constant(c.voxelSize));
        EXPECT_FLOAT_EQ(margin.x(), c.voxels * c.voxelSize) << c.voxelSize;
        EXPECT_FLOAT_EQ(margin.z(), c.voxels * c.voxelSize) << c.voxelSize;
    }
    Base::BoundingBox<float, 3> cube;
    cube.min = Vector3f(15, 15, 0);
    cube.max = Vector3f(25, 25, 10);
    // The offset is half the 10 mm box plus the margin, 5 + 36 × 25.4 / 300 = 8.048 on each axis;
    // the box's position at 15 mm plays no part.
    const Vector3f offset = Voxelization::LocalSpaceOffsetOfBox(
        cube, Vector3f::Constant(static_cast<float>(25.4 / 300)));
    EXPECT_NEAR(offset.x(), 8.048f, 1e-4f);
    EXPECT_NEAR(offset.z(), 8.048f, 1e-4f);
}

class ModelSlicingJobTest : public ::testing::Test {
protected:
    // Voxelization::Init runs once for the whole suite, before any fixture is built.
    static void SetUpTestSuite() { Voxelization::Init(); }

    struct Outcome {
        SlicingTest::JobRun job;
        std::vector<Base::JobType> steps;
        std::unique_ptr<Voxelization::VoxelGrids> grids;
    };

    // The job reads the fixture's current scene and settings, so any edit must be committed and
    // the snapshot refreshed before this is called.
    Outcome slice(SceneGraph::NodeId id) {
        Outcome outcome;
        Voxelization::ModelSlicingJob model(id, scene, settings);
        outcome.job = SlicingTest::runJob(
            [&](Base::JobHandle handle) { return model.Run(handle); }, false,
            [&](Base::SubJobHandle step) { outcome.steps.push_back(step.GetType()); },
            Base::JobType::SliceModel);
        outcome.grids = model.GetVoxelGrids();
        // A second call yielding null shows the grids leave the job on the first call, so from
        // here only outcome owns them.
        EXPECT_EQ(model.GetVoxelGrids(), nullptr);
        return outcome;
    }

    SceneGraph::NodeId addCube(const std::string& name, std::vector<double> ratios,
                               std::int32_t mode) {
        // Adds a root model with its origin at (20, 20, 5), sized as the tests' 10 mm cube,
        // carrying the given material ratios, and stores mode in its voxel grids component.
        auto edit = master.Edit();
        const auto id = SlicingTest::addRootModel(edit, name, Vector3f(20, 20, 5),
                                                  Vector3f(10, 10, 10), std::move(ratios));
        Component::EditVoxelGridsComponent(edit.EditNode(id)).mode = mode;
        master.Commit(edit);
        // Without this refresh slice would still see the snapshot taken before the cube existed.
        scene = master.Read();
        return id;
    }

    SceneGraph::MasterSceneGraph master;
    SceneGraph::ImmutableSceneGraph scene = master.Read();
    // 0.5 mm voxels keep the grids small: the 3 mm margin is 6 voxels and the cube is 20 voxels
    // wide.
    Voxelization::SlicingSettings settings = SlicingTest::coarseSettings(0.5f);
};

TEST_F(ModelSlicingJobTest, RatioModelGetsItsLocalSpaceDistanceFieldsAndLabels) {
    // Ratios {1, 0, 0, 0} put the whole cube in the first material, which is why exactly one label
    // is expected below.
    const auto id = addCube("Cube", {1, 0, 0, 0}, 0);
    Outcome outcome = slice(id);

    ASSERT_EQ(outcome.job.status, Base::JobStatus::Completed) << outcome.job.message;
    EXPECT_EQ(outcome.steps, (std::vector<Base::JobType>{Base::JobType::GeometryInitialization,
                                                         Base::JobType::VoxelizeModel,
                                                         Base::JobType::Halftoning}));
    ASSERT_NE(outcome.grids, nullptr);
    EXPECT_EQ(outcome.grids->LocalSpaceOffset(), Vector3f(8, 8, 8));  // 5 + 6 voxels of 0.5
    ASSERT_TRUE(outcome.grids->HasConstantGrids());
    EXPECT_TRUE(outcome.grids->GetConstantGrids().distanceField);
    const Voxelization::LabelGrid::ConstPtr labelGrid =
        Voxelization::WithStoredLabels(outcome.grids->GetVersionedGridsNewest().labelGrid);
    const auto& labels = *labelGrid;
    // The 10 mm cube starts 3 mm (6 voxels) into its local space and is 20 voxels wide.
    const openvdb::CoordBBox box = Voxelization::MetaActiveVoxelBoundingBox(labels);
    // The bounds are checked to within one voxel; the far z face is 6 + 20 - 1 = 25.
    EXPECT_NEAR(box.min().x(), 6, 1);
    EXPECT_NEAR(box.max().z(), 25, 1);
    EXPECT_EQ(SlicingTest::labelCounts(labels).size(), 1u);
    // A completed ratio run leaves its material ratio sampler in the fixture's settings; the
    // gradient test below reads it from there as well.
    EXPECT_NE(settings.halftoning.materialRatioSampler, nullptr);
}

TEST_F(ModelSlicingJobTest, ModesDecideTheSamplerAndTheSteps) {
    struct Case {
        std::vector<double> ratios;
        std::int32_t mode;
        bool sampler;
        Base::JobType lastStep;
        std::string failure;  // the start of the message; empty when the job completes
    };
    // The first case completes with a sampler. Empty ratios leave no sampler and fail in
    // halftoning. Mode 1 stops at FillVolume, before halftoning, and also leaves no sampler.
    const std::vector<Case> cases = {
        {{0.5, 0.5, 0, 0}, 0, true, Base::JobType::Halftoning, ""},
        {{}, 0, false, Base::JobType::Halftoning, "Halftoning failed. "},
        {{0.5, 0.5, 0, 0},
         1,
         false,
         Base::JobType::FillVolume,
         "Failed to create linear rgb grid. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Cleared for each case so the check below sees only what this run set, since the settings
        // persist across the loop.
        settings.halftoning.materialRatioSampler.reset();
        settings.halftoning.mode = c.mode;
        // Each case adds a further cube to the same master, but slice works only on the node just
        // added.
        Outcome outcome = slice(addCube("Cube", c.ratios, c.mode));
        EXPECT_EQ(settings.halftoning.materialRatioSampler != nullptr, c.sampler);
        ASSERT_FALSE(outcome.steps.empty());
        EXPECT_EQ(outcome.steps.back(), c.lastStep);
        if (c.failure.empty()) {
            EXPECT_EQ(outcome.job.status, Base::JobStatus::Completed);
        } else {
            EXPECT_EQ(outcome.job.status, Base::JobStatus::Failed);
            // rfind with position 0 returns 0 only when the message starts with the expected text.
            EXPECT_EQ(outcome.job.message.rfind(c.failure, 0), 0u) << outcome.job.message;
        }
    }
}

// A model whose mesh lies beside its origin (x from 0 to 10 mm of it) with a gradient along x:
// the ratios must follow the geometry into local space, so the gradient's ends fall on the
// object's ends there too.
TEST_F(ModelSlicingJobTest, GradientIsSampledWhereTheGeometryLiesInLocalSpace) {
    auto mesh = SlicingTest::boxMesh(Vector3f(10, 10, 10));
    // Shifting every vertex 5 mm along x puts the mesh beside its origin; the bounding box has to
    // be recomputed after the positions change.
    for (Vector3f& position : mesh->positions) position.x() += 5.0f;
    mesh->UpdateBoundingBox();
    auto edit = master.Edit();
    const Vector3f origin(20, 20, 5);
    const auto id = SlicingTest::addModel(edit, edit.RootId(), "Beside", mesh, origin,
                                          origin + Vector3f(5, 0, 0), {});
    // The gradient runs from x = 0 to 10 in the model's frame, across the whole shifted mesh.
    SlicingTest::addGradientAlongX(edit, id, 0.0f, 10.0f);
    master.Commit(edit);
    scene = master.Read();

    Outcome outcome = slice(id);
    ASSERT_EQ(outcome.job.status, Base::JobStatus::Completed) << outcome.job.message;
    // Local x of the object: 5 mm (half its width) + 3 mm margin = 8 up to 18 mm, voxels 16..35.
    const auto& labels = *outcome.grids->GetVersionedGridsNewest().labelGrid;
    const openvdb::CoordBBox box = Voxelization::MetaActiveVoxelBoundingBox(labels);
    EXPECT_NEAR(box.min().x(), 16, 1);
    EXPECT_NEAR(box.max().x(), 35, 1);
    ASSERT_NE(settings.halftoning.materialRatioSampler, nullptr);
    const auto& sampler = *settings.halftoning.materialRatioSampler;
    // Sampler coordinates are local-space millimetres. At x = 8, the object's near end, the first
    // component is full. At 13, its middle, the second component is 0.5, and at 18, its far end,
    // the second component is 1.
    EXPECT_NEAR(sampler.Sample(Vector3f(8, 8, 8))[0], 1.0, 1e-5);
    EXPECT_NEAR(sampler.Sample(Vector3f(13, 8, 8))[1], 0.5, 1e-5);
    EXPECT_NEAR(sampler.Sample(Vector3f(18, 8, 8))[1], 1.0, 1e-5);
}

}  // namespace
