// One layer step of the slice view on a full tray at a voxel printer's resolution: as many 40 mm
// bunnies as the tray's arrangement packs onto a 192 x 120 mm tray at 600 x 600 dpi and 25.4 um
// layers, each of three materials, sliced once (the slicing is set up outside the timing and its
// seconds and peak memory reported as "slice_s" and "slice_peak_MB"); each timed iteration draws
// the next layer of the middle of the stack into the window-sized image, as the slice view does
// when the user steps through the layers. Argument: 1 stores every label in the label grids (the
// road before labels were computed per layer; it needs tens of gigabytes on a full tray), 0
// computes the layers when they are drawn. A second argument, when given, caps the bunny count.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "PeakMemory.h"
#include "base/Job.h"
#include "bench/BunnyMesh.h"
#include "components/NodeQueries.h"
#include "geometry/LoadingJob.h"
#include "printer/Tray.h"
#include "voxelization/SliceViewProvider.h"
#include "voxelization/TraySlicingJob.h"
#include "voxelization/tests/SlicingScene.h"

namespace {

using Clock = std::chrono::steady_clock;
using Eigen::Vector3f;

const Vector3f VoxelSize(25.4f / 600.0f, 25.4f / 600.0f, 0.0254f);
const Vector3f TraySize(192.0f, 120.0f, 100.0f);
constexpr int MostBunnies = 60;

// Six materials as the voxel printer has them; the bunnies take the first three in equal parts.
Materials::MaterialConfig printerMaterials() {
    Materials::MaterialConfig config;
    for (const char* name : {"Cyan", "Magenta", "Yellow", "Black", "White", "Clear"}) {
        config.materials.push_back({"Bench", name, name, Eigen::Vector4f(1, 1, 1, 1), false});
    }
    return config;
}

// Bunnies arranged on the tray; those the arrangement leaves outside it are removed.
int buildTray(SceneGraph::MasterSceneGraph& master, int cap) {
    // The bunny standing 40 mm tall, centred on its origin.
    const std::shared_ptr<Geometry::Mesh> bunny = BenchSupport::LoadBunny(40.0f, 2);
    Base::BoundingBox<float, 3> volume;
    volume.min = Vector3f::Zero();
    volume.max = TraySize;
    const Printer::Tray tray(volume);
    std::vector<SceneGraph::NodeId> ids;
    {
        auto edit = master.Edit();
        const Vector3f place(0, 0, bunny->boundingBox.Extent().z() * 0.5f);
        for (int i = 0; i < cap; ++i) {
            ids.push_back(SlicingTest::addModel(edit, edit.RootId(), "bunny " + std::to_string(i),
                                                bunny, place, place, {1, 1, 1, 0, 0, 0}));
        }
        master.Commit(edit);
    }
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    auto edit = snapshot.Edit();
    tray.DistributeForPrinting(snapshot, edit);
    int placed = 0;
    for (SceneGraph::NodeId id : ids) {
        tray.UpdateIsInTrayBounds(id, snapshot, edit);
        if (Component::IsInTrayBounds(edit.EditNode(id))) {
            ++placed;
        } else {
            edit.DeleteNode(id);
        }
    }
    master.Commit(edit);
    return placed;
}

void BM_FullTraySliceViewStep(benchmark::State& state) {
    Voxelization::Init();
    const bool storeLabels = state.range(0) != 0;
    const int cap = state.range(1) > 0 ? int(state.range(1)) : MostBunnies;
    Voxelization::SlicingSettings settings;
    settings.voxelizer.voxelSize = VoxelSize;
    settings.halftoning.voxelSize = VoxelSize;
    settings.halftoning.materialConfig = printerMaterials();
    settings.halftoning.seed = Base::PCGSeed{12345, 678};
    settings.halftoning.storeLabels = storeLabels;
    // As the slice request does: no shell, so the distance fields reach no further than needed.
    Voxelization::LimitDistanceFieldReach(settings, Voxelization::WrappingSettings{});

    SceneGraph::MasterSceneGraph master;
    const int bunnies = buildTray(master, cap);
    const Bench::PeakMemory peak;
    const Clock::time_point start = Clock::now();
    Voxelization::TraySlicingJob slicing(master.Read(), settings);
    Base::Job job([&](Base::JobHandle handle) { return slicing.Run(handle); }, nullptr, nullptr,
                  nullptr, Base::JobType::SliceTray);
    job.Run();
    if (job.GetStatus() != Base::JobStatus::Completed) {
        state.SkipWithError(job.GetMessage().c_str());
        return;
    }
    master.Commit(*slicing.GetSceneGraph());
    state.counters["slice_s"] = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["slice_peak_MB"] = Bench::StatusMegabytes("VmHWM:");
    state.counters["bunnies"] = bunnies;

    const auto width = std::size_t(std::round(TraySize.x() / VoxelSize.x()));
    const auto height = std::size_t(std::round(TraySize.y() / VoxelSize.y()));
    Voxelization::SliceViewProvider view(master.Read(), width, height);
    std::size_t layer = view.SliceCount() / 2;
    for (auto _ : state) {
        view.Update(layer);
        benchmark::DoNotOptimize(view.Bitmap().DataValues());
        layer = (layer + 1) % std::max<std::size_t>(view.SliceCount(), 1);
    }
    state.counters["layers"] = double(view.SliceCount());
    peak.Report(state);
}

BENCHMARK(BM_FullTraySliceViewStep)
    ->Args({0, 0})
    ->Args({0, 3})
    ->Args({1, 3})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
