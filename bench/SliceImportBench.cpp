// Scene edits and slice import at full size: a generated GCVF stack of 500 layers at the default
// printer's resolution (600 x 600 dpi, 25.4 um layers) of an object 40 mm across in two of its
// materials, imported through the controller's job, with seconds per step and peak memory; and
// the mirror and the length-unit change of a 1,000,000-triangle model in an edit. The stack is
// written once (not timed) with the tests' stack writer.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/Job.h"
#include "base/Logger.h"
#include "bench/PeakMemory.h"
#include "bench/ProgramFolder.h"
#include "components/BoundingBoxes.h"
#include "components/LengthUnitChange.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/WorldSpace.h"
#include "controller/Controller.h"
#include "geometry/Mesh.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/tests/GcvfStackWriter.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using BenchSupport::ProgramFolder;

// A disc 40 mm across and 12.7 mm high (500 layers): cyan outside a radius of 12 mm, magenta
// inside, with a notch.
fs::path writeStack(const fs::path& folder, const Materials::MaterialList& materials) {
    GcvfTest::StackDescription d;
    d.xDpi = d.yDpi = "600";
    d.thicknessNm = "25400";
    d.width = d.height = 1000;
    d.sliceCount = 500;
    const GcvfTest::Color cyan{0, 174, 239, 255};
    const GcvfTest::Color magenta{236, 0, 140, 255};
    d.materials = {{materials.at(0).name, cyan, {}, {}}, {materials.at(1).name, magenta, {}, {}}};
    const double pixelsPerMM = 600.0 / 25.4;
    return GcvfTest::WriteStack(
        folder, d, [&](std::uint64_t, std::uint64_t column, std::uint64_t row) -> GcvfTest::Color {
            const double x = (double(column) - 500.0) / pixelsPerMM;
            const double y = (double(row) - 500.0) / pixelsPerMM;
            const double r = std::sqrt(x * x + y * y);
            if (r > 20.0 || (x > 0 && std::abs(y) < 1.0)) return {255, 255, 255, 255};
            return r > 12.0 ? cyan : magenta;
        });
}

void ImportStack500Layers600Dpi(benchmark::State& state) {
    ProgramFolder folder("slice-import-bench");
    Controller::Controller controller;
    controller.Initialize();
    const Printer::Profile& profile = controller.ActivePrinterProfile();
    const fs::path config = writeStack(folder.root / "stack", profile.MaterialConfig().materials);

    std::map<Base::JobType, double> seconds;
    double total = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // Each run starts from an empty tray.
            SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
            auto edit = master.Edit();
            for (auto id : master.Read().NodeById(master.RootId())->Children()) edit.DeleteNode(id);
            master.Commit(edit);
        }
        const Bench::PeakMemory memory;
        std::mutex mutex;
        std::map<Base::JobType, Clock::time_point> started;
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        Controller::ImportSlicesSettings settings;
        settings.voxelizer.voxelSize = profile.VoxelSize();
        settings.path = config;
        Controller::ImportSlicesOutput output;
        Base::Job job = controller.ImportSlices(
            settings, output, nullptr, nullptr, [&](Base::SubJobHandle step) {
                const Base::JobType type = step.GetType();
                std::lock_guard<std::mutex> lock(mutex);
                if (started.count(type) != 0) return;
                started[type] = Clock::now();
                step.SetOnFinished([&, type](Base::JobStatus, std::string) {
                    std::lock_guard<std::mutex> inner(mutex);
                    seconds[type] =
                        std::chrono::duration<double>(Clock::now() - started[type]).count();
                });
            });
        job.Run();
        total = std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        if (job.GetStatus() != Base::JobStatus::Completed) {
            state.SkipWithError(job.GetMessage().c_str());
            break;
        }
        memory.Report(state);
        state.ResumeTiming();
    }
    state.counters["read_s"] = seconds[Base::JobType::ParseGCVFFile];
    state.counters["materials_s"] = seconds[Base::JobType::ConvertMaterials];
    state.counters["surface_s"] = seconds[Base::JobType::ReconstructGeometry];
    state.counters["fields_s"] = seconds[Base::JobType::VoxelizeModel];
    state.counters["total_s"] = total;
    controller.Shutdown();
}
BENCHMARK(ImportStack500Layers600Dpi)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One slice covering the default printer's tray, all of it one material: a few kilobytes of PNG
// whose surface has tens of millions of faces. The import either completes or is refused before
// it rebuilds that surface; its peak memory shows which, and run under "ulimit -v" it shows that
// the refusal comes before the memory runs out.
void ImportOneTraySizedSlice(benchmark::State& state) {
    ProgramFolder folder("slice-import-bench");
    Controller::Controller controller;
    controller.Initialize();
    const Printer::Profile& profile = controller.ActivePrinterProfile();
    const Eigen::Vector3f voxel = profile.VoxelSize();
    const auto volume = profile.Tray().BuildVolume();
    GcvfTest::StackDescription d;
    d.xDpi = std::to_string(25.4 / double(voxel.x()));
    d.yDpi = std::to_string(25.4 / double(voxel.y()));
    d.thicknessNm = std::to_string(double(voxel.z()) * 1e6);
    d.width = std::uint64_t((volume.max.x() - volume.min.x()) / voxel.x()) - 1;
    d.height = std::uint64_t((volume.max.y() - volume.min.y()) / voxel.y()) - 1;
    d.sliceCount = 1;
    const GcvfTest::Color cyan{0, 174, 239, 255};
    d.materials = {{profile.MaterialConfig().materials.at(0).name, cyan, {}, {}}};
    const fs::path config =
        GcvfTest::WriteStack(folder.root / "stack", d,
                             [&](std::uint64_t, std::uint64_t, std::uint64_t) { return cyan; });
    for (auto _ : state) {
        const Bench::PeakMemory memory;
        Controller::ImportSlicesSettings settings;
        settings.voxelizer.voxelSize = voxel;
        settings.path = config;
        Controller::ImportSlicesOutput output;
        Base::Job job = controller.ImportSlices(settings, output, nullptr, nullptr, nullptr);
        job.Run();
        state.PauseTiming();
        memory.Report(state);
        state.counters["completed"] = job.GetStatus() == Base::JobStatus::Completed ? 1 : 0;
        state.SetLabel(
            std::to_string(d.width) + " x " + std::to_string(d.height) + ": " +
            (job.GetStatus() == Base::JobStatus::Completed ? "imported" : job.GetMessage()));
        state.ResumeTiming();
    }
    controller.Shutdown();
}
BENCHMARK(ImportOneTraySizedSlice)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A table of stacks at the default printer's resolution, each run as a benchmark of its own so
// that "/usr/bin/time -v" gives its peak: shapes whose surface, not their voxel count, sets what
// the import holds. Each reports the memory check's estimate of what rebuilding the surface and
// the distance fields takes (read from the import's log), what the process held when the check
// was made ("held_MB", the end of the reading step), its peak after that ("peak_MB") and the
// rise the estimate must cover ("after_MB" = peak_MB - held_MB), and the peak of each step.
struct TableStack {
    const char* name;
    std::uint64_t width, height, slices;
    // Whether the voxel at (slice, column, row) is filled.
    bool (*filled)(std::uint64_t slice, std::uint64_t column, std::uint64_t row);
};

bool everywhere(std::uint64_t, std::uint64_t, std::uint64_t) { return true; }
// A disc 300 pixels across.
bool disc(std::uint64_t, std::uint64_t column, std::uint64_t row) {
    const double x = double(column) - 150.0, y = double(row) - 150.0;
    return x * x + y * y <= 150.0 * 150.0;
}
// Walls one voxel thick, one voxel apart.
bool walls(std::uint64_t, std::uint64_t column, std::uint64_t) { return column % 2 == 0; }
// Every other voxel along x and y, shifted per slice: no two filled voxels share a face.
bool checker(std::uint64_t slice, std::uint64_t column, std::uint64_t row) {
    return (slice + column + row) % 2 == 0;
}

// Sizes that keep each run to a few hundred megabytes on a shared machine: the figures per face
// and per voxel are what the estimate is built from.
const TableStack TableStacks[] = {
    // The shape of a half-tray slab, a sixteenth of its area.
    {"slab_567x354x4", 567, 354, 4, everywhere},   {"sheet_567x354x1", 567, 354, 1, everywhere},
    {"slab_567x354x16", 567, 354, 16, everywhere}, {"block_160x160x160", 160, 160, 160, everywhere},
    {"disc_300x300x50", 300, 300, 50, disc},       {"walls_300x200x8", 300, 200, 8, walls},
    {"checker_150x150x8", 150, 150, 8, checker},
};

double logFigureMB(const std::string& text) {
    const std::string marker = "distance fields may take ";
    const std::size_t at = text.rfind(marker);
    if (at == std::string::npos) return -1.0;
    std::size_t end = 0;
    const double value = std::stod(text.substr(at + marker.size()), &end);
    const std::string unit = text.substr(at + marker.size() + end, 3);
    return unit == " GB" ? value * 1024.0 : value;
}

void ImportStackTable(benchmark::State& state, const TableStack& stack) {
    ProgramFolder folder("slice-import-bench");
    BaseLogger.Init(folder.root, "import");
    BaseLogger.SetMinimumSeverity(Base::Logger::Severity::Debug);
    Controller::Controller controller;
    controller.Initialize();
    const Printer::Profile& profile = controller.ActivePrinterProfile();
    const Eigen::Vector3f voxel = profile.VoxelSize();
    GcvfTest::StackDescription d;
    d.xDpi = std::to_string(25.4 / double(voxel.x()));
    d.yDpi = std::to_string(25.4 / double(voxel.y()));
    d.thicknessNm = std::to_string(double(voxel.z()) * 1e6);
    d.width = stack.width;
    d.height = stack.height;
    d.sliceCount = stack.slices;
    const GcvfTest::Color cyan{0, 174, 239, 255};
    const GcvfTest::Color white{255, 255, 255, 255};
    d.materials = {{profile.MaterialConfig().materials.at(0).name, cyan, {}, {}}};
    const fs::path config = GcvfTest::WriteStack(
        folder.root / "stack", d, [&](std::uint64_t s, std::uint64_t column, std::uint64_t row) {
            return stack.filled(s, column, row) ? cyan : white;
        });
    const std::pair<Base::JobType, const char*> steps[] = {
        {Base::JobType::ParseGCVFFile, "read_MB"},
        {Base::JobType::ConvertMaterials, "materials_MB"},
        {Base::JobType::ReconstructGeometry, "surface_MB"},
        {Base::JobType::VoxelizeModel, "fields_MB"}};
    for (auto _ : state) {
        std::mutex mutex;
        std::map<Base::JobType, double> stepPeak;
        double held = 0.0;
        double after = 0.0;
        const Bench::PeakMemory memory;
        Controller::ImportSlicesSettings settings;
        settings.voxelizer.voxelSize = voxel;
        settings.path = config;
        Controller::ImportSlicesOutput output;
        Base::Job job = controller.ImportSlices(
            settings, output, nullptr, nullptr, [&](Base::SubJobHandle step) {
                const Base::JobType type = step.GetType();
                bool top = false;
                for (const auto& entry : steps) top = top || entry.first == type;
                std::lock_guard<std::mutex> lock(mutex);
                if (!top || stepPeak.count(type) != 0) return;
                stepPeak[type] = 0.0;
                // Steps run one after another: each one's peak is measured from its start.
                std::ofstream("/proc/self/clear_refs") << "5";
                step.SetOnFinished([&, type](Base::JobStatus, std::string) {
                    std::lock_guard<std::mutex> inner(mutex);
                    stepPeak[type] = Bench::StatusMegabytes("VmHWM:");
                    if (type == Base::JobType::ParseGCVFFile) {
                        held = Bench::StatusMegabytes("VmRSS:");
                    } else {
                        after = std::max(after, stepPeak[type]);
                    }
                });
            });
        job.Run();
        state.PauseTiming();
        memory.Report(state);
        for (const auto& [type, name] : steps) state.counters[name] = stepPeak[type];
        state.counters["held_MB"] = held;
        state.counters["peak_MB"] = std::max(after, held);
        state.counters["after_MB"] = std::max(after - held, 0.0);
        state.counters["completed"] = job.GetStatus() == Base::JobStatus::Completed ? 1 : 0;
        state.SetLabel(job.GetStatus() == Base::JobStatus::Completed ? "imported"
                                                                     : job.GetMessage());
        state.ResumeTiming();
    }
    controller.Shutdown();
    BaseLogger.Shutdown(true);
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder.root)) {
        if (entry.path().extension() != ".log") continue;
        std::ifstream file(entry.path());
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    state.counters["estimate_MB"] = logFigureMB(text);
}

const bool TableRegistered = [] {
    for (const TableStack& stack : TableStacks) {
        benchmark::RegisterBenchmark((std::string("ImportStackTable/") + stack.name).c_str(),
                                     ImportStackTable, stack)
            ->Unit(benchmark::kSecond)
            ->Iterations(1)
            ->UseRealTime();
    }
    return true;
}();

// A closed grid sphere of 1,000,000 triangles, radius 20 mm.
std::shared_ptr<Geometry::Mesh> millionTriangles() {
    auto mesh = std::make_shared<Geometry::Mesh>();
    const int rings = 500;
    const int segments = 1000;
    for (int i = 0; i <= rings; ++i) {
        const double theta = M_PI * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double phi = 2.0 * M_PI * j / segments;
            mesh->positions.emplace_back(float(20 * std::sin(theta) * std::cos(phi)),
                                         float(20 * std::sin(theta) * std::sin(phi)),
                                         float(20 + 20 * std::cos(theta)));
        }
    }
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            const std::uint32_t a = i * segments + j;
            const std::uint32_t b = i * segments + (j + 1) % segments;
            const std::uint32_t c = a + segments;
            const std::uint32_t d = b + segments;
            mesh->triangles.insert(mesh->triangles.end(), {a, c, b, b, c, d});
        }
    }
    mesh->ComputeVertexNormals();
    mesh->UpdateBoundingBox();
    return mesh;
}

struct MillionTriangleScene {
    SceneGraph::MasterSceneGraph master;
    SceneGraph::NodeId model = 0;

    MillionTriangleScene() {
        auto edit = master.Edit();
        SceneGraph::Node node;
        Component::AddModelComponents(node);
        model = edit.AddNode(std::move(node)).Id();
        SceneGraph::Node part;
        part.EditComponent<Component::MeshComponent>().mesh = millionTriangles();
        edit.AddNode(std::move(part), model);
        Component::ComputeWorldBoundingBox(edit.EditNode(model), edit);
        master.Commit(edit);
    }
};

// The edit receives a mirrored copy of the mesh; dropped uncommitted.
void MirrorMillionTriangles(benchmark::State& state) {
    MillionTriangleScene scene;
    const SceneGraph::ImmutableSceneGraph snapshot = scene.master.Read();
    for (auto _ : state) {
        auto edit = snapshot.Edit();
        Component::MirrorAlong(Base::Axis::X, edit.EditNode(scene.model), snapshot, edit);
        benchmark::DoNotOptimize(edit);
    }
    state.counters["triangles"] = 1e6;
}
BENCHMARK(MirrorMillionTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Millimetres re-read as centimetres: the mesh copied, rescaled and the box rebuilt.
void ChangeUnitMillionTriangles(benchmark::State& state) {
    MillionTriangleScene scene;
    const SceneGraph::ImmutableSceneGraph snapshot = scene.master.Read();
    for (auto _ : state) {
        auto edit = snapshot.Edit();
        Component::ChangeLengthUnit(Base::LengthUnitType::CM, edit.EditNode(scene.model), snapshot,
                                    edit);
        benchmark::DoNotOptimize(edit);
    }
    state.counters["triangles"] = 1e6;
}
BENCHMARK(ChangeUnitMillionTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
