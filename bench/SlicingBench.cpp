// Slicing a tray at the printer's real resolution: the bunny scaled to 80 mm and an assembly of
// three 20 mm spheres, at the default voxel size (25.4 / 300 mm for the distance field and the
// print voxels), with a clear and support shell and support below. Each run reports the seconds
// spent in each step (distance fields, halftoning, combination, wrapping, support below) with
// one oneTBB thread and with all of them, and the peak resident memory ("peak_MB", the peak
// being reset before each run).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "base/Job.h"
#include "bench/BunnyMesh.h"
#include "geometry/LoadingJob.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/TraySlicingJob.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/WrapSupportJob.h"
#include "voxelization/tests/SlicingScene.h"

namespace {

using Clock = std::chrono::steady_clock;
using Eigen::Vector3f;

double statusMegabytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::string(key).size())) / 1024.0;
    }
    return 0.0;
}

// The bunny at (60, 60) and, beside it, an assembly of three spheres in a row.
SceneGraph::ImmutableSceneGraph buildTray(SceneGraph::MasterSceneGraph& master) {
    static const std::shared_ptr<Geometry::Mesh> bunny = BenchSupport::LoadBunny(80.0f);
    const std::shared_ptr<Geometry::Mesh> sphere = SlicingTest::sphereMesh(10.0f, 5);
    auto edit = master.Edit();
    const Vector3f bunnyPlace(60, 60, bunny->boundingBox.Extent().z() * 0.5f);
    SlicingTest::addModel(edit, edit.RootId(), "bunny", bunny, bunnyPlace, bunnyPlace,
                          {0.25, 0.75, 0, 0});
    const Vector3f row(150, 60, 10);
    const auto spheres = SlicingTest::addAssembly(edit, edit.RootId(), "spheres", row,
                                                  Vector3f(125, 50, 0), Vector3f(175, 70, 20));
    for (int i = 0; i < 3; ++i) {
        const Vector3f place(static_cast<float>(i - 1) * 25.0f, 0, 0);
        SlicingTest::addModel(edit, spheres, "sphere " + std::to_string(i), sphere, place,
                              row + place, {0.5, 0.5, 0, 0});
    }
    master.Commit(edit);
    return master.Read();
}

void BM_SliceTray(benchmark::State& state) {
    Voxelization::Init();
    const int threads = static_cast<int>(state.range(0));
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              static_cast<std::size_t>(threads));
    Voxelization::SlicingSettings settings;  // the default 300 dpi voxels
    settings.halftoning.materialConfig = SlicingTest::printerMaterials();
    const Voxelization::WrappingSettings wrapping{0.3f, 0.2f};
    const Voxelization::SupportSettings support{1, 2};

    std::map<Base::JobType, double> seconds;
    std::map<Base::JobType, Clock::time_point> started;
    auto timeSteps = [&](Base::SubJobHandle step) {
        const Base::JobType type = step.GetType();
        started[type] = Clock::now();
        step.SetOnFinished([&seconds, &started, type](Base::JobStatus, std::string) {
            seconds[type] += std::chrono::duration<double>(Clock::now() - started[type]).count();
        });
    };

    for (auto _ : state) {
        state.PauseTiming();
        SceneGraph::MasterSceneGraph master;
        SceneGraph::ImmutableSceneGraph scene = buildTray(master);
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        state.ResumeTiming();

        Voxelization::TraySlicingJob tray(scene, settings);
        Base::Job slicing([&](Base::JobHandle handle) { return tray.Run(handle); }, nullptr,
                          nullptr, timeSteps, Base::JobType::SliceTray);
        slicing.Run();
        if (slicing.GetStatus() != Base::JobStatus::Completed) {
            state.SkipWithError(slicing.GetMessage().c_str());
            return;
        }
        auto edit = tray.GetSceneGraph();
        for (std::uint32_t id : tray.GetObjectRootNodeIds()) {
            auto& grids = *Component::EditVoxelGridsComponent(edit->EditNode(id)).voxelGrids;
            Base::Job wrap(
                [&](Base::JobHandle handle) {
                    return Voxelization::WrapSupportJob(handle, wrapping, support, grids);
                },
                nullptr, nullptr, timeSteps, Base::JobType::WrappingAndSupport);
            wrap.Run();
            grids.UpdateSliceViewOffsetZ();
        }
        state.counters["peak_MB"] = statusMegabytes("VmHWM:");
        state.PauseTiming();
        edit.reset();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["distanceFields_s"] = seconds[Base::JobType::VoxelizeModel] / runs;
    state.counters["halftoning_s"] = seconds[Base::JobType::Halftoning] / runs;
    state.counters["combination_s"] = seconds[Base::JobType::CombineGrids] / runs;
    state.counters["wrap_s"] = seconds[Base::JobType::WrapObject] / runs;
    state.counters["support_s"] = seconds[Base::JobType::ProjectSupport] / runs;
    state.counters["threads"] = threads;
}

BENCHMARK(BM_SliceTray)
    ->Arg(1)
    ->Arg(tbb::info::default_concurrency())
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
