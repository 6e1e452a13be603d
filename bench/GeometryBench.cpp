// Loading meshes and preparing them for slicing and saving: the bunny and a generated
// 1,000,000-triangle binary STL through the loading job, the merge of a loaded model for
// slicing, and the vertex joining of the indexed conversion. Each benchmark reports its peak
// resident memory ("peak_MB") and how far that peak rose above the memory held before it
// ("rise_MB"); the peak is reset through /proc/self/clear_refs before every benchmark.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/Job.h"
#include "bench/PeakMemory.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformComponent.h"
#include "geometry/IndexedMeshConverter.h"
#include "geometry/LoadingJob.h"
#include "geometry/Mesh.h"
#include "components/ModelMergedGeometry.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

namespace fs = std::filesystem;

using Bench::PeakMemory;

// A closed, bumpy tube of exactly 1,000,000 triangles, written once as binary STL.
struct TemporaryFile {
    // The file is removed when the static is destroyed at exit. The error_code overload reports a
    // failed removal without throwing.
    ~TemporaryFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    fs::path path;
};

// The function-local static writes the file once, on the first call. Every benchmark that asks for
// it afterwards gets the same path.
const fs::path& millionTriangleStl() {
    static const TemporaryFile file{[] {
        const fs::path path = fs::temp_directory_path() / "geometry-bench-1m.stl";
        constexpr int Around = 1000;
        constexpr int Along = 500;  // 2 * Around * Along = 1,000,000 triangles
        std::ofstream out(path, std::ios::binary);
        // A binary STL starts with an 80-byte header and a uint32 triangle count, written in the
        // machine's byte order. Then come 50-byte records: a normal and three corners of 12 bytes
        // each, and 2 attribute bytes.
        const std::string header(80, '\0');
        out.write(header.data(), 80);
        const uint32_t count = 2u * Around * Along;
        out.write(reinterpret_cast<const char*>(&count), 4);
        const auto point = [](int i, int j) {
            // Because of i % Around, column 1000 is the same point as column 0, which joins the
            // last column of each ring to the first.
            const float angle = 6.2831853f * float(i % Around) / Around;
            // The radius varies by ±2 around 20, so it stays between 18 and 22.
            const float radius = 20.0f + 2.0f * std::sin(0.05f * float(j)) * std::cos(7.0f * angle);
            // Height grows 0.2 per row, so the rows from 0 to 500 span z from 0 to 100.
            return Eigen::Vector3f(radius * std::cos(angle), radius * std::sin(angle),
                                   0.2f * float(j));
        };
        const auto facet = [&out](const Eigen::Vector3f& a, const Eigen::Vector3f& b,
                                  const Eigen::Vector3f& c) {
            // The normal is the normalised cross product of the two edges leaving a, so the corner
            // order sets its direction.
            const Eigen::Vector3f n = (b - a).cross(c - a).normalized();
            for (const Eigen::Vector3f* v : {&n, &a, &b, &c}) {
                out.write(reinterpret_cast<const char*>(v->data()), 12);
            }
            const uint16_t attributes = 0;
            out.write(reinterpret_cast<const char*>(&attributes), 2);
        };
        for (int j = 0; j < Along; ++j) {
            for (int i = 0; i < Around; ++i) {
                // Each quad between rows j and j + 1 is split along its diagonal into two
                // triangles, giving 2 triangles per quad.
                facet(point(i, j), point(i + 1, j), point(i + 1, j + 1));
                facet(point(i, j), point(i + 1, j + 1), point(i, j + 1));
            }
        }
        return path;
    }()};
    return file.path;
}

// Runs the loading job through Job::Run and returns its result. Any status other than Completed
// throws with the job's message.
Geometry::LoadedNode load(const fs::path& file) {
    auto loadingJob = Geometry::LoadingJob::Create(file);
    Base::Job job([&](Base::JobHandle handle) { return loadingJob->Run(handle); }, {}, {}, {},
                  Base::JobType::Generic);
    job.Run();
    if (job.GetStatus() != Base::JobStatus::Completed) {
        throw std::runtime_error(job.GetMessage());
    }
    return loadingJob->TakeResult();
}

// Each triangle takes three indices, so dividing by 3 counts triangles; the counts of all meshes
// are summed. std::get throws if the node holds another alternative.
size_t triangleCount(const Geometry::LoadedNode& node) {
    const auto& model = std::get<std::unique_ptr<Geometry::LoadedModel>>(node);
    size_t count = 0;
    for (const auto& mesh : model->meshes) {
        count += mesh->mesh.triangles.size() / 3;
    }
    return count;
}

void runLoad(benchmark::State& state, const fs::path& file) {
    PeakMemory memory;
    size_t triangles = 0;
    for (auto _ : state) {
        // Only the count from the last iteration is kept, and it is reported after the loop.
        triangles = triangleCount(load(file));
    }
    memory.Report(state);
    state.counters["triangles"] = double(triangles);
}

void LoadBunny(benchmark::State& state) {
    runLoad(state, fs::path(LUMETRA_TESTDATA_DIR) / "bunny" / "bunny.obj");
}
BENCHMARK(LoadBunny)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void LoadMillionTriangleStl(benchmark::State& state) {
    // The file is written here, before runLoad creates its PeakMemory, so writing it stays out of
    // the memory figures.
    const fs::path& file = millionTriangleStl();
    runLoad(state, file);
}
BENCHMARK(LoadMillionTriangleStl)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Merging the loaded model (one mesh node of 1,000,000 triangles) for slicing at a position.
void MergeForSlicingMillionTriangles(benchmark::State& state) {
    SceneGraph::MasterSceneGraph master;
    SceneGraph::NodeId modelId = 0;
    {
        // The loaded result lives only in this block. Whatever is not moved into the scene graph
        // is freed before the memory measurement starts.
        Geometry::LoadedNode node = load(millionTriangleStl());
        auto& loaded = *std::get<0>(node);
        SceneGraph::MutableSceneGraph edit = master.Edit();
        SceneGraph::Node model;
        Component::SetName(model, loaded.name);
        model.EditComponent<Component::TransformComponent>().matrix =
            Eigen::Affine3f(loaded.transform);
        modelId = edit.AddNode(std::move(model)).Id();
        SceneGraph::Node part;
        part.EditComponent<Component::MeshComponent>().mesh =
            std::make_shared<Geometry::Mesh>(std::move(loaded.meshes[0]->mesh));
        edit.AddNode(std::move(part), modelId);
        master.Commit(edit);
    }
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    PeakMemory memory;
    size_t vertices = 0;
    for (auto _ : state) {
        Geometry::ModelMergedGeometry merged;
        Base::Job job(
            [&](Base::JobHandle handle) {
                return merged.MergeForSlicing(handle, modelId, snapshot,
                                              Eigen::Vector3f(60, 40, 0));
            },
            {}, {}, {}, Base::JobType::MergeGeometry);
        job.Run();
        vertices = merged.positions.size();
    }
    memory.Report(state);
    state.counters["vertices"] = double(vertices);
}
BENCHMARK(MergeForSlicingMillionTriangles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Joining the corners of the 1,000,000 separate triangles, as the project writer does.
void JoinVerticesMillionTriangles(benchmark::State& state) {
    // Every triangle corner gets its own position, so no two triangles share one. That gives
    // 3,000,000 positions for the converter to join.
    auto soup = std::make_shared<Geometry::Mesh>();
    {
        Geometry::LoadedNode node = load(millionTriangleStl());
        Geometry::Mesh& loaded = std::get<0>(node)->meshes[0]->mesh;
        soup->positions.reserve(loaded.triangles.size());
        for (uint32_t index : loaded.triangles) {
            soup->triangles.push_back(static_cast<uint32_t>(soup->positions.size()));
            soup->positions.push_back(loaded.positions[index]);
        }
    }
    PeakMemory memory;
    size_t joined = 0;
    for (auto _ : state) {
        // A new converter is made on every iteration, because TakeMesh takes its result away.
        auto converter = Geometry::IndexedMeshConverter::Create(soup);
        Base::Job job([&](Base::JobHandle handle) { return converter->Run(handle); }, {}, {}, {},
                      Base::JobType::JoinVertices);
        job.Run();
        joined = converter->TakeMesh()->positions.size();
    }
    memory.Report(state);
    state.counters["vertices_in"] = double(soup->positions.size());
    // Comparing the counts in and out shows how many corners the join merged.
    state.counters["vertices_out"] = double(joined);
}
BENCHMARK(JoinVerticesMillionTriangles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
