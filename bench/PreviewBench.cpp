// Gathering the design objects of a preview rig for a render: a rig referencing 8 bunnies (each
// its own model node on the tray, 69,451 triangles apiece) merged by the parallel gathering
// step, against the same 8 merges (ratio sampling and placement included) run one after another
// on one thread. Reports wall time, merged triangles ("triangles") and triangles per second
// ("triangles_per_s"), and the peak memory counters.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/Job.h"
#include "bench/BunnyMesh.h"
#include "bench/PeakMemory.h"
#include "components/MeshComponent.h"
#include "components/ModelMergedGeometry.h"
#include "components/NodeQueries.h"
#include "components/TransformComponent.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/ValueSampler.h"
#include "geometry/LoadingJob.h"
#include "geometry/Mesh.h"
#include "rendering/PreviewRigComponents.h"
#include "rendering/PreviewRigHandler.h"
#include "rendering/VolumetricObjects.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

using Bench::PeakMemory;
using SceneGraph::NodeId;

// Used both for the row of models and for the expected merged triangle count.
constexpr int Bunnies = 8;

// A document of 8 bunny models in a row, each scaled by 100 and turned, and a rig that
// references all of them.
struct BunnyRig {
    BunnyRig() {
        const std::shared_ptr<Geometry::Mesh> bunny = BenchSupport::LoadBunny();
        // Mesh triangles holds three indices per triangle, so 69,451 triangles × 8 = 555,608
        // expected after merging.
        triangles = bunny->triangles.size() / 3 * Bunnies;
        SceneGraph::MutableSceneGraph edit = master.Edit();
        // Bunny i is turned 0.3·i rad about z (2.1 rad for the last) and placed at x = 20·i, so
        // the row runs from 0 to 140 along x.
        for (int i = 0; i < Bunnies; ++i) {
            SceneGraph::Node node;
            auto set = Component::AddModelComponents(node);
            set.name->name = "bunny";
            set.bbox->isInTrayBounds = true;
            Component::TransformHandler handler(node);
            handler.SetScale(Eigen::Vector3f::Constant(100.0f));
            handler.SetRotation(
                Eigen::Quaternionf(Eigen::AngleAxisf(0.3f * float(i), Eigen::Vector3f::UnitZ())));
            handler.SetPosition(Eigen::Vector3f(20.0f * float(i), 40.0f, 0.0f));
            // A unit ratio vector over five entries, so bunnies 0 and 5 get the same entry.
            node.EditComponent<Component::MaterialRatiosComponent>().value =
                Eigen::VectorXd::Unit(5, i % 5);
            const NodeId id = edit.AddNode(std::move(node)).Id();
            SceneGraph::Node part;
            // All eight parts share one Mesh through copies of the same shared pointer.
            part.EditComponent<Component::MeshComponent>().mesh = bunny;
            edit.AddNode(std::move(part), id);
        }
        // The models are committed first because the rig below is built from a snapshot read after
        // this commit.
        master.Commit(edit);

        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::MutableSceneGraph rigEdit = snapshot.Edit();
        SceneGraph::Node& rig = Rendering::PreviewRigHandler::CreatePreviewRig(rigEdit, "Bench");
        rigId = rig.Id();
        Rendering::PreviewRigHandler handler(rig, snapshot, rigEdit);
        handler.AddPerspectiveCamera(true);
        handler.AddConstantEmitter(true);
        handler.PopulateWithDesignObjects(true, true);
        master.Commit(rigEdit);
    }

    // Owned by the function-local static, so both benchmarks read the same document.
    SceneGraph::MasterSceneGraph master;
    NodeId rigId = 0;
    size_t triangles = 0;
};

// Built on the first call, before either benchmark creates its PeakMemory, so building the rig is
// neither timed nor in rise_MB.
BunnyRig& bunnyRig() {
    static BunnyRig rig;
    return rig;
}

void report(benchmark::State& state, const PeakMemory& memory, size_t triangles) {
    memory.Report(state);
    state.counters["triangles"] = double(triangles);
    // E.g. 555,608 triangles × 20 iterations over 2.0 s of wall time give about 5.56 million per
    // second.
    state.counters["triangles_per_s"] = benchmark::Counter(
        double(triangles) * double(state.iterations()), benchmark::Counter::kIsRate);
}

size_t mergedTriangles(const std::vector<Rendering::VolumetricObjectData>& objects) {
    size_t count = 0;
    for (const auto& object : objects) {
        count += object.geometry->indices.size() / 3;
    }
    return count;
}

// The gathering step as a render job runs it: one merge sub-job per object, all at once.
void GatherRigOfEightBunnies(benchmark::State& state) {
    BunnyRig& scene = bunnyRig();
    const SceneGraph::ImmutableSceneGraph snapshot = scene.master.Read();
    PeakMemory memory;
    size_t triangles = 0;
    for (auto _ : state) {
        std::vector<Rendering::VolumetricObjectData> objects;
        Base::Job job(
            [&](Base::JobHandle handle) {
                // The job only supplies the handle under which the gathering step runs its merge
                // sub-jobs; the callbacks are left empty.
                objects = Rendering::GetPreviewRigVolumetricObjects(handle, snapshot, scene.rigId);
                return handle.Completed();
            },
            {}, {}, {}, Base::JobType::Previewing);
        job.Run();
        triangles = mergedTriangles(objects);
    }
    // Checked once, after the loop, against the count worked out when the rig was built; on a
    // mismatch the counters are still filled.
    if (triangles != scene.triangles) {
        state.SkipWithError("merged triangle count differs");
    }
    report(state, memory, triangles);
}
BENCHMARK(GatherRigOfEightBunnies)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The same per-object work (ratio sample, merge placed by the reference) one object after
// another on the calling thread.
void MergeEightBunniesOneAfterAnother(benchmark::State& state) {
    BunnyRig& scene = bunnyRig();
    const SceneGraph::ImmutableSceneGraph snapshot = scene.master.Read();
    const auto& rig =
        *snapshot.NodeById(scene.rigId)->GetComponent<Rendering::PreviewRigComponent>();
    PeakMemory memory;
    size_t triangles = 0;
    for (auto _ : state) {
        std::vector<Rendering::VolumetricObjectData> objects;
        Base::Job job(
            [&](Base::JobHandle handle) {
                // Each entry pairs a reference node, whose transform places the merge, with the
                // model node that is merged.
                for (const auto& [referenceId, modelId] : *rig.designObjects) {
                    const SceneGraph::Node& reference = *snapshot.NodeById(referenceId);
                    const SceneGraph::Node& model = *snapshot.NodeById(modelId);
                    Rendering::VolumetricObjectData& object = objects.emplace_back();
                    object.geometry = std::make_shared<Geometry::ModelMergedGeometry>();
                    object.materialRatios =
                        Component::CreateValueSampler(model, snapshot, Eigen::Vector3f::Zero())
                            ->Sample(Eigen::Vector3f::Zero());
                    const auto& transform =
                        *reference.GetComponent<Component::TransformComponent>();
                    // The sub-job captures object and transform by reference while objects keeps
                    // growing, so this loop relies on merge->Run() having finished before the next
                    // emplace_back.
                    auto merge = handle.AddSubJob(
                        [&](Base::JobHandle sub) {
                            return object.geometry->MergeForPreview(sub, modelId, snapshot,
                                                                    transform.matrix.matrix());
                        },
                        {0.0f, 0.0f}, Base::JobType::MergeGeometry);
                    merge->Run();
                }
                return handle.Completed();
            },
            {}, {}, {}, Base::JobType::Previewing);
        job.Run();
        triangles = mergedTriangles(objects);
    }
    if (triangles != scene.triangles) {
        state.SkipWithError("merged triangle count differs");
    }
    report(state, memory, triangles);
}
// Same two-second minimum and wall-clock timing as the parallel run, so the two times can be
// compared.
BENCHMARK(MergeEightBunniesOneAfterAnother)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
