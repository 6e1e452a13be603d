/*
 * Tests GetPreviewRigVolumetricObjects and PreviewRigResolution on scenes built with the RigScene
 * helpers. Each test commits models, creates a rig, adds references through editRig and reads a
 * snapshot. Gathering runs inside a Base::Job, so every geometry merge shows up as a sub-job
 * passed to an onSubJob callback, which the tests count or hook. The tests cover filtering and
 * order, the applied pose, a failure before any merge, overlapping merges, many gathers at once, a
 * mesh loaded from file, and the resolution of the current camera.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "base/Job.h"
#include "components/BoundingBoxes.h"
#include "components/ModelMergedGeometry.h"
#include "geometry/LoadingJob.h"
#include "rendering/VolumetricObjects.h"
#include "rendering/tests/RigScene.h"

namespace {

using namespace RigTest;
using Rendering::GetPreviewRigVolumetricObjects;
using Rendering::PreviewRigHandler;
using Rendering::PreviewRigResolution;
using Rendering::Vector2u64;
using Rendering::VolumetricObjectData;
using SceneGraph::ImmutableSceneGraph;
using SceneGraph::MasterSceneGraph;

// Gathers on a job of its own, run on this thread; onSubJob sees every merge before it starts.
std::vector<VolumetricObjectData> gather(const ImmutableSceneGraph& snapshot, NodeId rigId,
                                         Base::JobOnSubJob onSubJob = {}) {
    // The finish and progress callbacks are empty, and Run() executes the job on the calling
    // thread before returning.
    std::vector<VolumetricObjectData> result;
    Base::Job job(
        [&](Base::JobHandle handle) {
            result = GetPreviewRigVolumetricObjects(handle, snapshot, rigId);
            // Returning handle.Completed() is how the job function reports success.
            return handle.Completed();
        },
        {}, {}, std::move(onSubJob), Base::JobType::Previewing);
    job.Run();
    return result;
}

Eigen::VectorXd vector(std::initializer_list<double> values) {
    Eigen::VectorXd result(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double value : values) result[i++] = value;
    return result;
}

// Nothing is checked: `reference` must name an existing node that carries an
// ObjectReferenceComponent.
NodeId modelOf(const ImmutableSceneGraph& snapshot, NodeId reference) {
    return snapshot.NodeById(reference)
        ->GetComponent<Rendering::ObjectReferenceComponent>()
        ->designObjectId;
}

// References in the rig's map order, enabled or not: the order the records must follow.
std::vector<NodeId> referencesInMapOrder(const ImmutableSceneGraph& snapshot, NodeId rigId) {
    std::vector<NodeId> result;
    // The rig's designObjects map is keyed by reference id, so its keys give the references in map
    // order.
    for (const auto& entry : *rigOf(snapshot, rigId).designObjects) result.push_back(entry.first);
    return result;
}

TEST(VolumetricObjects, RigWithoutReferencesGivesNothing) {
    MasterSceneGraph master;
    const NodeId rigId = createRig(master, "Empty");
    int merges = 0;
    // An empty rig gives no records, and the callback count shows that no merge starts.
    EXPECT_TRUE(gather(master.Read(), rigId, [&](Base::SubJobHandle) { ++merges; }).empty());
    EXPECT_EQ(merges, 0);
}

// Disabled references, hidden models and references that cannot be resolved give no record; the
// others keep the map's order, two references to one model give two geometries, and each record
// carries its model's ratios and its reference's surface.
TEST(VolumetricObjects, GatheringFiltersAndOrder) {
    MasterSceneGraph master;
    NodeId fixed = 0, gradient = 0, hidden = 0, disabled = 0, doomed = 0, unmixed = 0;
    {
        MutableSceneGraph edit = master.Edit();
        fixed = addModel(edit, "Fixed", with([](ModelOptions& o) { o.ratios = {0.2, 0.8}; }));
        gradient = addModel(edit, "Gradient", with([](ModelOptions& o) { o.ratios.clear(); }));
        // The origin lies a quarter of the way from the first stop to the second.
        addStop(edit, gradient, Eigen::Vector3f(0, 0, -1), Eigen::Vector3f::UnitZ(), {1.0, 0.0});
        addStop(edit, gradient, Eigen::Vector3f(0, 0, 3), -Eigen::Vector3f::UnitZ(), {0.0, 1.0});
        // Hidden, Disabled, Doomed and Unmixed each trip one filter. Unmixed has neither fixed
        // ratios nor stops.
        hidden = addModel(edit, "Hidden", with([](ModelOptions& o) { o.visible = false; }));
        disabled = addModel(edit, "Disabled");
        doomed = addModel(edit, "Doomed");
        unmixed = addModel(edit, "Unmixed", with([](ModelOptions& o) { o.ratios.clear(); }));
        master.Commit(edit);
    }
    const NodeId rigId = createRig(master, "Rig");
    editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        // The returned pair's first member is the reference node, and its second member gives the
        // reference's settings and surface. Fixed is referenced twice, and only the first
        // reference gets roughness 0.3.
        handler.AddObjectReference(fixed).second.surface.roughness = 0.3f;
        handler.AddObjectReference(fixed);
        handler.AddObjectReference(gradient);
        handler.AddObjectReference(hidden);
        handler.AddObjectReference(disabled).second.reference.enabled = false;
        handler.AddObjectReference(doomed);
        handler.AddObjectReference(unmixed);
    });
    {
        // Deleted without pruning the rig.
        MutableSceneGraph edit = master.Edit();
        // The rig's reference to Doomed now names a node that no longer exists.
        edit.DeleteNode(doomed);
        master.Commit(edit);
    }
    const ImmutableSceneGraph snapshot = master.Read();

    // The expected order comes from the rig's own map, filtered to references of Fixed and
    // Gradient: two plus one makes three.
    std::vector<NodeId> expected;
    for (NodeId reference : referencesInMapOrder(snapshot, rigId)) {
        const NodeId model = modelOf(snapshot, reference);
        if (model == fixed || model == gradient) expected.push_back(reference);
    }
    ASSERT_EQ(expected.size(), 3u);

    int merges = 0;
    const auto records = gather(snapshot, rigId, [&](Base::SubJobHandle merge) {
        EXPECT_EQ(merge.GetType(), Base::JobType::MergeGeometry);
        ++merges;
    });
    ASSERT_EQ(records.size(), expected.size());
    // There is one merge sub-job per record that survives filtering.
    EXPECT_EQ(merges, 3);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const NodeId reference = expected[i];
        const auto& record = records[i];
        ASSERT_TRUE(record.geometry);
        // Every default model is the unit cube, so each record has 36 indices.
        EXPECT_EQ(record.geometry->indices.size(), 36u);
        // The record's roughness has to match the dielectric roughness on that reference's own
        // BSDF component, which tells the two Fixed references apart.
        const auto& bsdf = *snapshot.NodeById(reference)->GetComponent<Rendering::BSDFComponent>();
        EXPECT_EQ(
            std::get<float>(record.surface.roughness),
            std::get<float>(std::get<Rendering::DielectricBSDFSettings>(bsdf.settings).roughness));
        if (modelOf(snapshot, reference) == fixed) {
            // Fixed ratios come back as stored, so the tolerance is tight.
            EXPECT_TRUE(record.materialRatios.isApprox(vector({0.2, 0.8}), 1e-12));
        } else {
            // The stops are at z = -1 and z = 3, and the origin is 1 of 4 units from the first.
            // That gives 0.75 * {1, 0} + 0.25 * {0, 1} = {0.75, 0.25}.
            EXPECT_TRUE(record.materialRatios.isApprox(vector({0.75, 0.25}), 1e-6))
                << record.materialRatios.transpose();
        }
        for (size_t j = 0; j < i; ++j) {
            // Each record owns its geometry, even when two references share one model.
            EXPECT_NE(records[j].geometry, record.geometry);
        }
    }
}

// A unit cube scaled by 2 and moved to (10, 20, 0) spans (10, 20, 0) to (12, 22, 2). Scaling twice
// would give a max of (14, 24, 4). Scaling the translation too would move the min to (20, 40, 0).
TEST(VolumetricObjects, ModelScaleIsAppliedOnceAtItsPosition) {
    MasterSceneGraph master;
    {
        MutableSceneGraph edit = master.Edit();
        addModel(edit, "Big", with([](ModelOptions& o) {
                     o.pose.translation = Eigen::Vector3f(10, 20, 0);
                     o.pose.scale = Eigen::Vector3f::Constant(2);
                 }));
        master.Commit(edit);
    }
    const NodeId rigId = createRig(master, "Rig");
    editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        handler.PopulateWithDesignObjects(true, true);
    });
    const auto records = gather(master.Read(), rigId);
    // The rig was filled from the scene's single model, so one record is expected.
    ASSERT_EQ(records.size(), 1u);
    const auto& box = records[0].geometry->boundingBox;
    EXPECT_TRUE(box.min.isApprox(Eigen::Vector3f(10, 20, 0))) << box.min.transpose();
    EXPECT_TRUE(box.max.isApprox(Eigen::Vector3f(12, 22, 2))) << box.max.transpose();
}

TEST(VolumetricObjects, NonDielectricSurfaceThrowsBeforeAnyMerge) {
    MasterSceneGraph master;
    NodeId model = 0;
    {
        MutableSceneGraph edit = master.Edit();
        model = addModel(edit, "Model");
        master.Commit(edit);
    }
    const NodeId rigId = createRig(master, "Rig");
    NodeId reference = 0;
    editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        handler.AddObjectReference(model);
        reference = handler.AddObjectReference(model).first.Id();
    });
    {
        MutableSceneGraph edit = master.Edit();
        // The second reference's surface is replaced with a diffuse BSDF. Reading it as dielectric
        // throws bad_variant_access.
        edit.EditNode(reference).SetComponent(
            Rendering::BSDFComponent(Rendering::DiffuseBSDFSettings()));
        master.Commit(edit);
    }
    const ImmutableSceneGraph snapshot = master.Read();
    int merges = 0;
    // The job is built inline so that EXPECT_THROW runs inside it. The merge counter checks that
    // the throw comes before any merge starts, even the one for the first, still dielectric,
    // reference.
    Base::Job job(
        [&](Base::JobHandle handle) {
            EXPECT_THROW(GetPreviewRigVolumetricObjects(handle, snapshot, rigId),
                         std::bad_variant_access);
            return handle.Completed();
        },
        {}, {}, [&](Base::SubJobHandle) { ++merges; }, Base::JobType::Previewing);
    job.Run();
    EXPECT_EQ(merges, 0);
}

// Every merge holds its end until all merges have reached theirs: this only finishes when they
// run at the same time. The parent's progress does not move meanwhile.
TEST(VolumetricObjects, MergesOverlapAndLeaveTheProgressStill) {
    constexpr int Objects = 4;
    MasterSceneGraph master;
    const NodeId rigId = createRig(master, "Rig");
    {
        MutableSceneGraph edit = master.Edit();
        for (int i = 0; i < Objects; ++i) addModel(edit, "Model");
        master.Commit(edit);
    }
    editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        handler.PopulateWithDesignObjects(true, true);
    });
    const ImmutableSceneGraph snapshot = master.Read();

    std::mutex mutex;
    std::condition_variable allArrived;
    int arrived = 0;
    std::atomic<int> metTogether{0};
    std::vector<float> progress;
    // Each merge's finish callback counts itself, wakes the waiting merges and waits up to 10 s
    // for all four. If the merges ran one after another, the first would time out and metTogether
    // would stay below 4.
    const auto onSubJob = [&](Base::SubJobHandle merge) {
        merge.SetOnFinished([&](Base::JobStatus status, std::string) {
            EXPECT_EQ(status, Base::JobStatus::Completed);
            // wait_for releases the lock while waiting, so the other merges can reach their own
            // increment.
            std::unique_lock<std::mutex> lock(mutex);
            ++arrived;
            allArrived.notify_all();
            if (allArrived.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return arrived == Objects; })) {
                ++metTogether;
            }
        });
    };
    std::vector<VolumetricObjectData> records;
    Base::Job job(
        [&](Base::JobHandle handle) {
            records = GetPreviewRigVolumetricObjects(handle, snapshot, rigId);
            return handle.Completed();
        },
        {}, [&](float value) { progress.push_back(value); }, onSubJob, Base::JobType::Previewing);
    job.Run();
    EXPECT_EQ(records.size(), size_t(Objects));
    EXPECT_EQ(metTogether.load(), Objects);
    // Only the job's own start and end report progress.
    for (size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_EQ(progress[i], 0.0f);
}

// Gathers started on pooled workers, more than there are cores, each waiting for its own
// pooled merges.
TEST(VolumetricObjects, ManyGathersAtOnceAllFinish) {
    MasterSceneGraph master;
    const NodeId rigId = createRig(master, "Rig");
    {
        MutableSceneGraph edit = master.Edit();
        for (int i = 0; i < 3; ++i) addModel(edit, "Model");
        master.Commit(edit);
    }
    editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        handler.PopulateWithDesignObjects(true, true);
    });
    const ImmutableSceneGraph snapshot = master.Read();
    // The count is twice the cores plus one, for example 17 on 8 cores. If hardware_concurrency()
    // reports 0, the max makes it 3.
    const size_t count = 2 * std::max(1u, std::thread::hardware_concurrency()) + 1;
    std::vector<std::vector<VolumetricObjectData>> results(count);
    std::vector<std::unique_ptr<Base::Job>> jobs;
    for (size_t i = 0; i < count; ++i) {
        jobs.push_back(std::make_unique<Base::Job>(
            [&, i](Base::JobHandle handle) {
                results[i] = GetPreviewRigVolumetricObjects(handle, snapshot, rigId);
                return handle.Completed();
            },
            Base::JobOnFinished{}, Base::JobOnProgress{}, Base::JobOnSubJob{},
            Base::JobType::Previewing));
    }
    // All jobs are started before any wait, so the gathers compete for the pooled workers.
    for (auto& job : jobs) job->RunAsync();
    for (size_t i = 0; i < count; ++i) {
        // The wait is capped at two minutes. A job that has not completed fails the status
        // assertion, and that assertion ends the test.
        jobs[i]->Wait(std::chrono::minutes(2));
        ASSERT_EQ(jobs[i]->GetStatus(), Base::JobStatus::Completed) << i;
        ASSERT_EQ(results[i].size(), 3u);
        for (const auto& record : results[i]) EXPECT_EQ(record.geometry->indices.size(), 36u);
    }
}

TEST(VolumetricObjects, SpotModelStaysInItsWorldBox) {
    const auto path = std::filesystem::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj";
    auto loading = Geometry::LoadingJob::Create(path);
    // The load runs on this thread. The std::get below throws if the result holds a different
    // alternative.
    Base::Job load([&](Base::JobHandle handle) { return loading->Run(handle); }, {}, {}, {},
                   Base::JobType::LoadFromFile);
    load.Run();
    ASSERT_EQ(load.GetStatus(), Base::JobStatus::Completed) << load.GetMessage();
    auto loaded = std::get<std::unique_ptr<Geometry::LoadedModel>>(loading->TakeResult());

    MasterSceneGraph master;
    NodeId model = 0;
    Component::Box worldBox;
    {
        MutableSceneGraph edit = master.Edit();
        // The node is built by hand because the file can yield several meshes, each added as its
        // own part. It is scaled by 20, rotated 1.2 rad about z and placed at (60, 40, 15).
        Node node;
        auto set = Component::AddModelComponents(node);
        set.name->name = "spot";
        set.bbox->isInTrayBounds = true;
        Component::TransformHandler handler(node);
        handler.SetScale(Eigen::Vector3f::Constant(20));
        handler.SetRotation(Eigen::Quaternionf(Eigen::AngleAxisf(1.2f, Eigen::Vector3f::UnitZ())));
        handler.SetPosition(Eigen::Vector3f(60, 40, 15));
        node.EditComponent<Component::MaterialRatiosComponent>().value = vector({1.0});
        model = edit.AddNode(std::move(node)).Id();
        for (auto& mesh : loaded->meshes) {
            Node part;
            part.EditComponent<Component::MeshComponent>().mesh =
                std::make_shared<Geometry::Mesh>(std::move(mesh->mesh));
            edit.AddNode(std::move(part), model);
        }
        // The reference world box is computed in the same edit, before the commit.
        worldBox = Component::ComputeWorldBoundingBox(edit.EditNode(model), edit);
        master.Commit(edit);
    }
    const NodeId rigId = createRig(master, "Rig");
    editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        handler.PopulateWithDesignObjects(true, true);
    });
    const auto records = gather(master.Read(), rigId);
    ASSERT_EQ(records.size(), 1u);
    const auto& geometry = *records[0].geometry;
    // Three indices for each of the 5856 triangles merged.
    EXPECT_EQ(geometry.indices.size(), 3u * 5856u);
    const Eigen::Vector3f slack = Eigen::Vector3f::Constant(1e-3f);
    // The merged bounds must lie within the world box, give or take 1e-3, and match it to a
    // relative 1e-4.
    EXPECT_TRUE((geometry.boundingBox.min.array() >= (worldBox.min - slack).array()).all());
    EXPECT_TRUE((geometry.boundingBox.max.array() <= (worldBox.max + slack).array()).all());
    EXPECT_TRUE(geometry.boundingBox.min.isApprox(worldBox.min, 1e-4f))
        << geometry.boundingBox.min.transpose() << " / " << worldBox.min.transpose();
    EXPECT_TRUE(geometry.boundingBox.max.isApprox(worldBox.max, 1e-4f));
}

TEST(VolumetricObjects, Resolution) {
    MasterSceneGraph master;
    const NodeId rigId = createRig(master, "Rig");
    // A rig with no camera reports (0, 0).
    EXPECT_EQ(PreviewRigResolution(master.Read(), rigId), Vector2u64(0, 0));  // no camera

    NodeId camera = 0, emitter = 0;
    editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        camera = handler.AddPerspectiveCamera(true).first.Id();
        emitter = handler.AddConstantEmitter(true).first.Id();
    });
    // 512 by 512 is the perspective camera's default size.
    EXPECT_EQ(PreviewRigResolution(master.Read(), rigId), Vector2u64(512, 512));
    // An id that names an emitter rather than a rig, and an id that names no node, both give (0,
    // 0).
    EXPECT_EQ(PreviewRigResolution(master.Read(), emitter), Vector2u64(0, 0));  // not a rig
    EXPECT_EQ(PreviewRigResolution(master.Read(), 4000000000u), Vector2u64(0, 0));

    editRig(master, rigId, [&](PreviewRigHandler&, MutableSceneGraph& edit, auto&) {
        auto& settings = edit.EditNode(camera).EditComponent<Rendering::CameraComponent>().settings;
        auto& perspective = std::get<Rendering::PerspectiveCameraSettings>(settings);
        // The width of 1920 is ignored once the crop is set: its size of 200 by 100 decides, as in
        // OutputImageSize.
        perspective.common.width = 1920;
        perspective.common.crop = Rendering::CropWindow{Vector2u64(5, 5), Vector2u64(200, 100)};
    });
    EXPECT_EQ(PreviewRigResolution(master.Read(), rigId), Vector2u64(200, 100));

    // A surface-voxels camera answers with its common part too.
    editRig(master, rigId, [&](PreviewRigHandler&, MutableSceneGraph& edit, auto&) {
        Rendering::SurfaceVoxelsCameraSettings voxels;
        voxels.common.width = 64;
        voxels.common.height = 32;
        edit.EditNode(camera).EditComponent<Rendering::CameraComponent>().settings = voxels;
    });
    EXPECT_EQ(PreviewRigResolution(master.Read(), rigId), Vector2u64(64, 32));

    // A camera union left without an alternative by a failed assignment cannot be read.
    editRig(master, rigId, [&](PreviewRigHandler&, MutableSceneGraph& edit, auto&) {
        // The conversion throws. Because emplace first destroys the old alternative, the union is
        // left with none, and editRig still commits it that way.
        struct Failing {
            operator Rendering::SurfaceVoxelsCameraSettings() const {
                throw std::runtime_error("no");
            }
        };
        auto& settings = edit.EditNode(camera).EditComponent<Rendering::CameraComponent>().settings;
        EXPECT_THROW(settings.emplace<Rendering::SurfaceVoxelsCameraSettings>(Failing{}),
                     std::runtime_error);
        EXPECT_TRUE(settings.valueless_by_exception());
    });
    EXPECT_THROW(PreviewRigResolution(master.Read(), rigId), std::bad_variant_access);

    // The current id names an emitter: no camera, no image.
    editRig(master, rigId,
            [&](PreviewRigHandler& handler, auto&, auto&) { handler.SetCurrentCamera(emitter); });
    EXPECT_EQ(PreviewRigResolution(master.Read(), rigId), Vector2u64(0, 0));

    editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        // The camera is made current and then deleted in the same edit, which leaves no camera to
        // size.
        handler.SetCurrentCamera(camera);
        handler.DeleteCamera(camera);
    });
    EXPECT_EQ(PreviewRigResolution(master.Read(), rigId), Vector2u64(0, 0));
}

}  // namespace
