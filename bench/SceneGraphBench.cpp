// The document model under load: the latency of one commit (edit one node's component, merge,
// install) in scenes of 1,000 and 10,000 model nodes, with and without another commit landing in
// between (which forces the replay of the edit's log), and the number of material-ratio samples
// per second of a constant mixture and of a gradient between two planes (5 materials).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "components/GradientComponent.h"
#include "components/NodeQueries.h"
#include "components/ParametricGeometryComponent.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/ValueSampler.h"
#include "components/VoxelGridsComponent.h"
#include "geometry/ParametricGeometry.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

using SceneGraph::MasterSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;

// One commit adds all `models` nodes, each with a voxel-grids component and five ratios of 1. The
// ids are returned in insertion order.
std::vector<NodeId> fillScene(MasterSceneGraph& master, int models) {
    std::vector<NodeId> ids;
    auto edit = master.Edit();
    for (int i = 0; i < models; ++i) {
        Node node;
        auto set = Component::AddModelComponents(node);
        set.name->name = "model " + std::to_string(i);
        node.EditComponent<Voxelization::VoxelGridsComponent>();
        node.EditComponent<Component::MaterialRatiosComponent>().value = Eigen::VectorXd::Ones(5);
        ids.push_back(edit.AddNode(std::move(node)).Id());
    }
    master.Commit(edit);
    return ids;
}

// range(0) is the model count; a nonzero range(1) turns on the competing commit.
void CommitOneEdit(benchmark::State& state) {
    MasterSceneGraph master;
    const auto ids = fillScene(master, static_cast<int>(state.range(0)));
    const bool contended = state.range(1) != 0;
    std::size_t next = 0;
    for (auto _ : state) {
        auto edit = master.Edit();
        // Round-robin over the ids, so successive commits edit different nodes; the modulo wraps
        // back to the first.
        NodeId id = ids[next++ % ids.size()];
        Component::SetName(edit.EditNode(id), "renamed");
        if (contended) {
            // Another writer lands first: this commit has to replay onto the newer node.
            state.PauseTiming();
            // The competing edit and its commit are excluded by the pause. The timed part is the
            // rename edit plus its commit, including any replay.
            auto other = master.Edit();
            Component::TransformHandler(other.EditNode(id)).Translate({1, 0, 0});
            master.Commit(other);
            state.ResumeTiming();
        }
        auto previous = master.Commit(edit);
        // Keeps the commit's result from being discarded by the optimiser.
        benchmark::DoNotOptimize(previous.Version());
    }
    state.counters["nodes"] = static_cast<double>(ids.size() + 1);
}
BENCHMARK(CommitOneEdit)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

// The plane's +Z axis is rotated onto `normal` and the plane is placed at height z under `model`.
// Its id is appended to `stops` so the caller can wire the gradient.
void addStop(SceneGraph::MutableSceneGraph& edit, NodeId model, float z,
             const Eigen::Vector3f& normal, const Eigen::VectorXd& ratios,
             std::vector<std::uint32_t>& stops) {
    Node stop;
    Component::TransformHandler handler(stop);
    handler.SetRotation(Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), normal));
    handler.SetPosition({0, 0, z});
    stop.EditComponent<Component::ParametricGeometryComponent>().geometry =
        std::make_shared<Geometry::ParametricPlane>(1.0f, 1.0f);
    stop.EditComponent<Component::MaterialRatiosComponent>().value = ratios;
    stops.push_back(edit.AddNode(std::move(stop), model).Id());
}

void SampleRatios(benchmark::State& state) {
    const bool gradient = state.range(0) != 0;
    MasterSceneGraph master;
    NodeId model;
    {
        auto edit = master.Edit();
        Node node;
        Component::AddModelComponents(node);
        model = edit.AddNode(std::move(node)).Id();
        Eigen::VectorXd first(5), second(5);
        first << 1, 0, 0, 0, 1;
        second << 0, 1, 1, 2, 0;
        // The stops are z = 0 facing up with `first` and z = 40 facing down with `second`. The
        // constant case just assigns `first`.
        if (gradient) {
            std::vector<std::uint32_t> stops;
            addStop(edit, model, 0.0f, Eigen::Vector3f::UnitZ(), first, stops);
            addStop(edit, model, 40.0f, -Eigen::Vector3f::UnitZ(), second, stops);
            edit.EditNode(model).EditComponent<Component::MaterialGradientComponent>().stops =
                stops;
        } else {
            edit.EditNode(model).EditComponent<Component::MaterialRatiosComponent>().value = first;
        }
        master.Commit(edit);
    }
    auto snapshot = master.Read();
    // Built once, outside the timed loop, from the committed snapshot, so only Sample calls are
    // measured.
    auto sampler = Component::CreateValueSampler(*snapshot.NodeById(model), snapshot, {0, 0, 0});
    constexpr int batch = 4096;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            Eigen::VectorXd ratios =
                sampler->Sample({0.5f, 0.25f, static_cast<float>(i % 48) - 4.0f});
            benchmark::DoNotOptimize(ratios.data());
        }
    }
    // Each iteration is 4096 samples.
    state.SetItemsProcessed(state.iterations() * batch);
}
// Arg 0 is the constant mixture, Arg 1 the two-stop gradient.
BENCHMARK(SampleRatios)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
