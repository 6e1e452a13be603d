// Saving and opening 3MF projects: a scene of the bunny placed four times and a generated
// closed tube of 1,000,000 triangles, saved (merge, vertex joining, XML and compression) and
// opened again (unzip, parse, flat-normal splitting, scene building). Times are in seconds; each
// benchmark reports its peak resident memory ("peak_MB", "rise_MB") and the package size.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/Job.h"
#include "bench/BunnyMesh.h"
#include "bench/PeakMemory.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "geometry/LoadingJob.h"
#include "geometry/Mesh.h"
#include "materials/Material.h"
#include "project/ProjectLoad.h"
#include "project/ProjectSave.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

namespace fs = std::filesystem;

// A closed, bumpy tube of 1000 x 500 quads with capped ends: 1,000,000 side triangles plus the
// two caps, indexed as a loaded model would be.
std::shared_ptr<Geometry::Mesh> millionTriangleTube() {
    // 501 rings of 1000 points each: 501,000 positions.
    constexpr std::uint32_t Around = 1000;
    constexpr std::uint32_t Along = 500;
    auto mesh = std::make_shared<Geometry::Mesh>();
    // Rings are 0.2 mm apart in z (0 to 100). The radius is 20 plus a seven-lobed bump whose
    // amplitude 2·sin(0.05 j) is zero on ring 0.
    for (std::uint32_t j = 0; j <= Along; ++j)
        for (std::uint32_t i = 0; i < Around; ++i) {
            const float angle = 6.2831853f * float(i) / Around;
            const float radius = 20.0f + 2.0f * std::sin(0.05f * float(j)) * std::cos(7.0f * angle);
            mesh->positions.emplace_back(radius * std::cos(angle), radius * std::sin(angle),
                                         0.2f * float(j));
        }
    // Wrapping i modulo Around maps i + 1 = 1000 back to column 0, which closes the seam without
    // duplicating vertices.
    const auto at = [](std::uint32_t i, std::uint32_t j) { return j * Around + i % Around; };
    // Two triangles per quad: 1000 × 500 × 2 = 1,000,000 side triangles.
    for (std::uint32_t j = 0; j < Along; ++j)
        for (std::uint32_t i = 0; i < Around; ++i)
            mesh->triangles.insert(mesh->triangles.end(),
                                   {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j),
                                    at(i + 1, j + 1), at(i, j + 1)});
    // Each end is a fan from column 0 of its ring, 998 triangles per cap (i from 1 to 998). The
    // corners are listed in opposite orders at the two ends.
    for (std::uint32_t i = 1; i + 1 < Around; ++i) {
        mesh->triangles.insert(mesh->triangles.end(), {at(0, 0), at(i + 1, 0), at(i, 0)});
        mesh->triangles.insert(mesh->triangles.end(),
                               {at(0, Along), at(i, Along), at(i + 1, Along)});
    }
    // Called after all positions are in place.
    mesh->UpdateBoundingBox();
    return mesh;
}

// Ratios are four equal shares of 0.25, one per bench material. The mesh sits on a child part
// node, and the four bunnies share one mesh pointer.
void addModel(SceneGraph::MutableSceneGraph& edit, const std::string& name,
              std::shared_ptr<Geometry::Mesh> mesh, const Eigen::Vector3f& position) {
    SceneGraph::Node model;
    Component::AddModelComponents(model).name->name = name;
    Component::TransformHandler(model).SetPosition(position);
    model.EditComponent<Component::MaterialRatiosComponent>().value =
        Eigen::VectorXd::Constant(4, 0.25);
    const SceneGraph::NodeId id = edit.AddNode(std::move(model)).Id();
    SceneGraph::Node part;
    part.EditComponent<Component::MeshComponent>().mesh = std::move(mesh);
    edit.AddNode(std::move(part), id);
}

// Built once and shared by both benchmarks. The package path is fixed, so every save overwrites
// the same file.
struct BenchScene {
    SceneGraph::MasterSceneGraph master;
    Materials::MaterialConfig materials;
    fs::path path = fs::temp_directory_path() / "project-bench.3mf";
    std::size_t triangles = 0;

    BenchScene() {
        auto bunny = BenchSupport::LoadBunny();
        auto tube = millionTriangleTube();
        // Triangle lists hold three indices per triangle. The tube's 3,005,988 indices give
        // 1,001,996 triangles.
        triangles = 4 * bunny->triangles.size() / 3 + tube->triangles.size() / 3;
        auto edit = master.Edit();
        for (int i = 0; i < 4; ++i)
            addModel(edit, "Bunny " + std::to_string(i + 1), bunny,
                     Eigen::Vector3f(30.0f * float(i), 0, 0));
        addModel(edit, "Tube", std::move(tube), Eigen::Vector3f(60, 60, 0));
        master.Commit(edit);
        // Four materials, matching the four-entry ratio vectors that addModel sets.
        for (const char* name : {"Cyan", "Magenta", "Yellow", "White"})
            materials.materials.push_back({"Bench", name, name, Eigen::Vector4f::Ones(), false});
    }
    // Errors are ignored so a package that was never written doesn't throw at exit.
    ~BenchScene() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// A function-local static, so whichever benchmark runs first pays the build cost before its timed
// loop.
BenchScene& scene() {
    static BenchScene instance;
    return instance;
}

// The snapshot is read before the job and captured by reference. A job that doesn't complete
// throws, which aborts the benchmark run.
void save(BenchScene& bench) {
    const SceneGraph::ImmutableSceneGraph snapshot = bench.master.Read();
    Base::Job job(
        [&](Base::JobHandle handle) {
            return Project::Save3MFProject(handle, snapshot, bench.materials, bench.path);
        },
        {}, {}, {}, Base::JobType::SaveProject);
    job.Run();
    if (job.GetStatus() != Base::JobStatus::Completed) throw std::runtime_error(job.GetMessage());
}

void SaveProject(benchmark::State& state) {
    BenchScene& bench = scene();
    Bench::PeakMemory memory;
    for (auto _ : state) save(bench);
    memory.Report(state);
    state.counters["triangles"] = double(bench.triangles);
    // Size of the package written by the last iteration, in MiB.
    state.counters["file_MB"] = double(fs::file_size(bench.path)) / (1024.0 * 1024.0);
}
// Two iterations in seconds, measured as wall time.
BENCHMARK(SaveProject)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void OpenProject(benchmark::State& state) {
    BenchScene& bench = scene();
    // When SaveProject was filtered out, the package is written once here, before the timed loop.
    if (!fs::exists(bench.path)) save(bench);
    Bench::PeakMemory memory;
    std::size_t vertices = 0;
    for (auto _ : state) {
        // A fresh graph each iteration, so nodes from earlier opens don't accumulate.
        SceneGraph::MasterSceneGraph opened;
        auto edit = opened.Edit();
        std::optional<Materials::MaterialConfig> materials;
        Base::Job job(
            [&](Base::JobHandle handle) {
                return Project::Load3MFProject(materials, handle, edit, bench.path);
            },
            {}, {}, {}, Base::JobType::OpenProjectFile);
        job.Run();
        if (job.GetStatus() != Base::JobStatus::Completed)
            throw std::runtime_error(job.GetMessage());
        opened.Commit(edit);
        // Reset per iteration, so the counter reflects only the last opened scene: the positions
        // summed over every mesh node.
        vertices = 0;
        const auto snapshot = opened.Read();
        for (const auto& [id, node] : snapshot.Nodes())
            if (const auto* mesh = node->GetComponent<Component::MeshComponent>())
                vertices += mesh->mesh->positions.size();
    }
    memory.Report(state);
    state.counters["vertices"] = double(vertices);
}
// Same settings as SaveProject.
BENCHMARK(OpenProject)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
