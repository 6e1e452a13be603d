// The tray under load: placing one new object among 300 objects already on a 500 x 500 mm tray,
// placing the last hundred of 3,000 and of 20,000 small cubes loaded one after another, and
// arranging 50, 200 and 500 objects of random footprints (rectangle packing under six orders with
// the bin-size search, then moving and turning every object). Arranging runs on the GUI thread,
// so 200 objects must stay interactive.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "components/BoundingBoxes.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "geometry/Mesh.h"
#include "printer/Tray.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

using SceneGraph::MasterSceneGraph;
using SceneGraph::MutableSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;

Printer::Tray largeTray() {
    Base::BoundingBox<float, 3> volume;
    volume.min = Eigen::Vector3f::Zero();
    volume.max = Eigen::Vector3f(500.0f, 500.0f, 300.0f);
    return Printer::Tray(volume);
}

// A model whose single mesh part is the eight corners of the box min..max (enough for bounds).
NodeId addBoxModel(MutableSceneGraph& edit, const Eigen::Vector3f& min,
                   const Eigen::Vector3f& max) {
    Node model;
    Component::AddModelComponents(model);
    const NodeId id = edit.AddNode(std::move(model)).Id();
    auto mesh = std::make_shared<Geometry::Mesh>();
    for (int corner = 0; corner < 8; ++corner) {
        mesh->positions.emplace_back(corner & 1 ? max.x() : min.x(), corner & 2 ? max.y() : min.y(),
                                     corner & 4 ? max.z() : min.z());
    }
    mesh->UpdateBoundingBox();
    Node part;
    part.EditComponent<Component::MeshComponent>().mesh = std::move(mesh);
    edit.AddNode(std::move(part), id);
    Component::ComputeWorldBoundingBox(edit.EditNode(id), edit);
    return id;
}

// Objects of 10 to 60 mm across and 5 to 50 mm high, scattered (fixed seed).
void fillScene(MasterSceneGraph& master, int count) {
    std::mt19937 random(20261212u);
    std::uniform_real_distribution<float> side(10.0f, 60.0f);
    std::uniform_real_distribution<float> height(5.0f, 50.0f);
    std::uniform_real_distribution<float> where(0.0f, 440.0f);
    auto edit = master.Edit();
    for (int i = 0; i < count; ++i) {
        const Eigen::Vector3f min(where(random), where(random), 0.0f);
        addBoxModel(edit, min, min + Eigen::Vector3f(side(random), side(random), height(random)));
    }
    master.Commit(edit);
}

void PlaceNewAmong300(benchmark::State& state) {
    const Printer::Tray tray = largeTray();
    MasterSceneGraph master;
    fillScene(master, 300);
    const auto snapshot = master.Read();
    for (auto _ : state) {
        state.PauseTiming();
        auto edit = snapshot.Edit();
        const NodeId id = addBoxModel(edit, {0, 0, 0}, {40, 30, 20});
        state.ResumeTiming();
        tray.PlaceNew(edit.EditNode(id), snapshot, edit);
        benchmark::DoNotOptimize(edit.EditNode(id).Version());
    }
}
BENCHMARK(PlaceNewAmong300)->Unit(benchmark::kMillisecond);

// Loading many small files: 2 mm cubes placed one after another on the 121 x 68 mm tray of the
// SL1 printer, each among all the earlier ones, as the model jobs place them. The tray is full
// after about a hundred; the rest go where they overlap least. The time is that of the last 100
// of N placements, each with its commit.
void PlaceNewOneAfterAnother(benchmark::State& state) {
    Base::BoundingBox<float, 3> volume;
    volume.min = Eigen::Vector3f::Zero();
    volume.max = Eigen::Vector3f(120.96f, 68.04f, 150.0f);
    const Printer::Tray tray(volume);
    const auto count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        MasterSceneGraph master;
        for (int i = 0; i < count - 100; ++i) {
            auto edit = master.Edit();
            const NodeId id = addBoxModel(edit, {0, 0, 0}, {2, 2, 2});
            tray.PlaceNew(edit.EditNode(id), master.Read(), edit);
            master.Commit(edit);
        }
        state.ResumeTiming();
        for (int i = 0; i < 100; ++i) {
            auto edit = master.Edit();
            const NodeId id = addBoxModel(edit, {0, 0, 0}, {2, 2, 2});
            tray.PlaceNew(edit.EditNode(id), master.Read(), edit);
            master.Commit(edit);
        }
    }
}
BENCHMARK(PlaceNewOneAfterAnother)
    ->Arg(3000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void ArrangeTray(benchmark::State& state) {
    const Printer::Tray tray = largeTray();
    MasterSceneGraph master;
    fillScene(master, static_cast<int>(state.range(0)));
    const auto snapshot = master.Read();
    for (auto _ : state) {
        auto edit = snapshot.Edit();
        tray.DistributeForPrinting(snapshot, edit);
        benchmark::DoNotOptimize(edit.Version());
        state.PauseTiming();
        edit = MutableSceneGraph(snapshot.Edit());  // the edited copies go outside the timing
        state.ResumeTiming();
    }
    state.counters["objects"] = static_cast<double>(state.range(0));
}
BENCHMARK(ArrangeTray)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
