// The controller's share of the main road: loading the bunny through the controller's load job
// (import, node creation, placement and commit) beside the bare loading job it wraps, and carrying
// the material ratios of 1,000 models over to a reordered materials list. Times are in
// milliseconds. The controller runs on a temporary program folder with the shipped printer
// templates.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <tbb/global_control.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/Job.h"
#include "components/ValueComponent.h"
#include "bench/ProgramFolder.h"
#include "controller/Controller.h"
#include "controller/MaterialRatios.h"
#include "controller/ThreadLimit.h"
#include "geometry/LoadingJob.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

namespace fs = std::filesystem;

const fs::path Bunny = fs::path(LUMETRA_TESTDATA_DIR) / "bunny" / "bunny.obj";

using BenchSupport::ProgramFolder;

void BareLoadingJobBunny(benchmark::State& state) {
    // Under the same cap on the thread pool as the controller puts at start-up.
    const tbb::global_control threadLimit(
        tbb::global_control::max_allowed_parallelism,
        Controller::ThreadLimitForHardware(std::thread::hardware_concurrency()));
    for (auto _ : state) {
        auto loading = Geometry::LoadingJob::Create(Bunny);
        Base::Job job([&](Base::JobHandle handle) { return loading->Run(handle); }, {}, {}, {},
                      Base::JobType::LoadFromFile);
        job.Run();
        if (job.GetStatus() != Base::JobStatus::Completed) {
            state.SkipWithError(job.GetMessage().c_str());
            return;
        }
        benchmark::DoNotOptimize(loading->TakeResult());
    }
}
BENCHMARK(BareLoadingJobBunny)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// From the start of the load job to the bunny's node committed; the node is removed between
// iterations (not timed), so that every load places the bunny on an empty tray.
void ControllerLoadModelBunny(benchmark::State& state) {
    ProgramFolder folder("controller-bench");
    Controller::Controller controller;
    controller.Initialize();
    for (auto _ : state) {
        Controller::LoadModelOutput output;
        Base::Job job = controller.LoadModel({Bunny, Base::LengthUnitType::MM}, output, nullptr,
                                             nullptr, nullptr);
        job.Run();
        if (job.GetStatus() != Base::JobStatus::Completed) {
            state.SkipWithError(job.GetMessage().c_str());
            break;
        }
        state.PauseTiming();
        SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
        auto edit = master.Edit();
        edit.DeleteNode(output.nodeId);
        master.Commit(edit);
        state.ResumeTiming();
    }
    controller.Shutdown();
}
BENCHMARK(ControllerLoadModelBunny)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

Materials::MaterialList Materials(int count) {
    Materials::MaterialList list;
    for (int i = 0; i < count; ++i) {
        Materials::Material material;
        material.manufacturer = "Bench";
        material.name = "Material " + std::to_string(i);
        material.friendlyName = material.name;
        list.push_back(material);
    }
    return list;
}

// 1,000 models with six ratios each, carried over to the same materials in reverse order.
void RemapMaterialRatios1000Models(benchmark::State& state) {
    const Materials::MaterialList before = Materials(6);
    const Materials::MaterialList after(before.rbegin(), before.rend());
    SceneGraph::MasterSceneGraph master;
    {
        auto edit = master.Edit();
        for (int i = 0; i < 1000; ++i) {
            SceneGraph::Node& node = edit.AddNode(SceneGraph::Node(), edit.RootId());
            node.EditComponent<Component::MaterialRatiosComponent>().value =
                Eigen::VectorXd::LinSpaced(6, 0.1, 0.6);
        }
        master.Commit(edit);
    }
    bool reversed = false;
    for (auto _ : state) {
        Controller::RemapMaterialRatios(master, reversed ? before : after,
                                        reversed ? &after : &before);
        reversed = !reversed;
    }
}
BENCHMARK(RemapMaterialRatios1000Models)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
