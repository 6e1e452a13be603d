// Slice export at the SL1 resolution (1440 x 2560 layer images): a sliced cylinder of 400 voxels
// across (19 mm) and 200 layers written as an SL1 folder, with the oneTBB pool limited to one
// thread (sequential drawing and encoding) and unlimited (parallel). Reports layers per second.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "base/Job.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/VoxelGridsComponent.h"
#include "printer/Profile.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/SlicesExporter.h"
#include "voxelization/VoxelGrids.h"

namespace {

// Voxel offsets run from -Radius to Radius inclusive, so the cylinder has 401 columns in x.
constexpr int Radius = 200;
constexpr int Layers = 200;

Voxelization::LabelGrid::Ptr cylinder(const Materials::MaterialList& materials) {
    auto grid = Voxelization::LabelGrid::create(
        Voxelization::AirLabel, openvdb::Vec3d(0.04725f, 0.04725f, 0.05f), materials);
    for (int x = -Radius; x <= Radius; ++x) {
        // This is the half-chord of the circle at column x, truncated so that it stays inside the
        // circle. For example, x = 120 gives sqrt(40000 - 14400) = 160, so that column fills y
        // from -160 to 160.
        const int half = int(std::sqrt(double(Radius * Radius - x * x)));
        // Each column's chord is filled with label 0 as active voxels through every layer, 0 to
        // Layers - 1.
        grid->tree().fill(
            openvdb::CoordBBox(openvdb::Coord(x, -half, 0), openvdb::Coord(x, half, Layers - 1)), 0,
            true);
    }
    // The histogram and the active-voxel metadata are refreshed only after all the fills have
    // changed the tree.
    grid->UpdateHistogram();
    Voxelization::UpdateActiveVoxelMeta(*grid);
    return grid;
}

struct Scene {
    std::unique_ptr<Printer::ProfileTemplate> profile;
    SceneGraph::MasterSceneGraph master;
};

// The scene is built once per process, and function-local static initialisation runs only once, so
// both benchmark arguments export the same scene and only the export is timed.
Scene& scene() {
    static Scene built;
    static const bool ready = [] {
        Voxelization::Init();
        Base::BoundingBox<float, 3> volume;
        volume.min = Eigen::Vector3f::Zero();
        volume.max = Eigen::Vector3f(120.96f, 68.04f, 150.0f);
        built.profile = std::make_unique<Printer::ProfileTemplate>(volume);
        built.profile->SetManufacturer("Prusa");
        built.profile->SetVoxelSize(Eigen::Vector3f(0.04725f, 0.04725f, 0.05f));
        Materials::Material resin;
        resin.name = "Resin";
        built.profile->SetMaterials({resin});

        auto grids = std::make_shared<Voxelization::VoxelGrids>();
        grids->CreateNewVersionedGrids().labelGrid =
            cylinder(built.profile->MaterialConfig().materials);
        // The wrap support grid is an all-air grid with the same voxel size and materials, given
        // its metadata like the label grid.
        auto wrap = Voxelization::LabelGrid::create(Voxelization::AirLabel,
                                                    openvdb::Vec3d(0.04725f, 0.04725f, 0.05f),
                                                    built.profile->MaterialConfig().materials);
        Voxelization::UpdateActiveVoxelMeta(*wrap);
        grids->SetWrapSupportGrid(wrap);
        auto edit = built.master.Edit();
        SceneGraph::Node& node = edit.AddNode(SceneGraph::Node(), edit.RootId());
        const Component::ModelComponentSet set = Component::AddModelComponents(node);
        set.name->name = "cylinder";
        set.bbox->isInTrayBounds = true;
        // The ±9.5 mm box covers the cylinder's 200 × 0.04725 = 9.45 mm radius, and its 10 mm
        // height is 200 layers × 0.05 mm.
        set.bbox->box.min = Eigen::Vector3f(-9.5f, -9.5f, 0.0f);
        set.bbox->box.max = Eigen::Vector3f(9.5f, 9.5f, 10.0f);
        // (60, 34) sits near the middle of the 120.96 × 68.04 mm volume, whose centre is (60.48,
        // 34.02).
        Component::TransformHandler(node).SetPosition({60.0f, 34.0f, 0.0f});
        node.EditComponent<Voxelization::VoxelGridsComponent>().voxelGrids = grids;
        built.master.Commit(edit);
        return true;
    }();
    (void)ready;
    return built;
}

void BM_SL1Export(benchmark::State& state) {
    Scene& data = scene();
    // An argument of 0 means unlimited, which takes the pool's default concurrency; Arg(1) gives
    // one thread.
    const auto threads =
        std::size_t(state.range(0) > 0 ? state.range(0) : tbb::info::default_concurrency());
    // The limit holds until this function returns, so it covers every timed iteration.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    // The process id in the folder name keeps concurrent runs apart. Removing the parent later
    // deletes the whole per-process folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("lumetra-export-bench-" + std::to_string(::getpid())) /
                                         "bench.sl1";
    Voxelization::SlicesExporterSettings settings;
    settings.outputPath = folder;
    settings.profile = data.profile.get();
    Voxelization::SlicesExporter exporter;
    // The snapshot is read once outside the loop, so reading the scene graph is not timed.
    const SceneGraph::ImmutableSceneGraph snapshot = data.master.Read();
    for (auto _ : state) {
        // Each iteration runs a fresh job that writes the export to the same folder.
        Base::Job job(
            [&](Base::JobHandle handle) {
                return exporter.ExportSlices(handle, snapshot, settings);
            },
            nullptr, nullptr, nullptr, Base::JobType::ExportSlices);
        job.Run();
        // A failed export ends the loop and reports the job's message instead of a timing.
        if (job.GetStatus() != Base::JobStatus::Completed) {
            state.SkipWithError(job.GetMessage().c_str());
            break;
        }
    }
    std::filesystem::remove_all(folder.parent_path());
    state.counters["threads"] = double(threads);
    // A rate counter is divided by the elapsed time: for example, 10 iterations of 200 layers in 4
    // s reports 500 layers per second.
    state.counters["layers_per_s"] = benchmark::Counter(double(Layers) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

// UseRealTime measures wall-clock time, which is what the multi-threaded export needs.
BENCHMARK(BM_SL1Export)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
