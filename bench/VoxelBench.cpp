// The voxel core at print resolution: halftoning a 40 mm sphere at 600 dpi into 5 materials
// (voxels labelled per second, on one thread and on all threads, with fixed ratios sampled
// once and through the per-voxel sampler call), and the two distance fields of the bunny scaled
// to 80 mm at 300 and 600 dpi. Each benchmark reports its peak resident memory ("peak_MB") and
// how far it rose above the memory held before ("rise_MB"). The bunny's fields at 600 dpi
// throughout hold about 800 million voxels and need about 11 GB.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <Eigen/Geometry>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "base/Job.h"
#include "bench/PeakMemory.h"
#include "components/ValueComponent.h"
#include "components/ValueSampler.h"
#include "geometry/LoadingJob.h"
#include "geometry/Mesh.h"
#include "voxelization/ConstantGridsJob.h"
#include "voxelization/HalftoningJob.h"
#include "voxelization/SlicingSettings.h"
#include "voxelization/VoxelGrids.h"

namespace {

namespace fs = std::filesystem;
using Bench::PeakMemory;
using Voxelization::ConstantGrids;
using Voxelization::VoxelGrids;

// Runs the worker as a generic job on the calling thread and throws with the job's message unless
// it completed. A failed build therefore stops the benchmark instead of timing an empty result.
void runJob(const std::function<Base::JobEndIndicator(Base::JobHandle)>& worker) {
    Base::Job job(worker, {}, {}, {}, Base::JobType::Generic);
    job.Run();
    if (job.GetStatus() != Base::JobStatus::Completed) throw std::runtime_error(job.GetMessage());
}

// Subdivided icosahedron on a sphere of the given radius about centre.
Geometry::Mesh makeSphere(float radius, const Eigen::Vector3f& centre, int subdivisions) {
    // t is the golden ratio. The twelve points below, (±1, ±t, 0) and their cyclic shifts, are the
    // icosahedron's vertices, which are then pushed onto the unit sphere.
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    std::vector<Eigen::Vector3f> points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                                           {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                                           {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<uint32_t, 3>> faces = {
        {0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
        {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (auto& p : points) p.normalize();
    for (int level = 0; level < subdivisions; ++level) {
        // Midpoints are keyed by the unordered edge, so the two triangles sharing an edge get one
        // shared vertex and the mesh stays closed.
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> midpoints;
        auto midpoint = [&](uint32_t a, uint32_t b) {
            const auto key = std::minmax(a, b);
            // The stored value is the point count read before push_back, which is the index the
            // new point will get.
            auto [it, inserted] = midpoints.try_emplace(key, uint32_t(points.size()));
            if (inserted) points.push_back((points[a] + points[b]).normalized());
            return it->second;
        };
        std::vector<std::array<uint32_t, 3>> finer;
        // Each triangle splits into three corner triangles and a middle one, all in the parent's
        // winding order. After n levels there are 20·4^n triangles and 10·4^n + 2 points; 6 levels
        // give 81920 and 40962.
        for (const auto& f : faces) {
            const uint32_t ab = midpoint(f[0], f[1]), bc = midpoint(f[1], f[2]),
                           ca = midpoint(f[2], f[0]);
            finer.push_back({f[0], ab, ca});
            finer.push_back({f[1], bc, ab});
            finer.push_back({f[2], ca, bc});
            finer.push_back({ab, bc, ca});
        }
        faces = std::move(finer);
    }
    Geometry::Mesh mesh;
    // Scales the unit points to the radius and moves them to the centre.
    for (const auto& p : points) mesh.positions.push_back(p * radius + centre);
    // Flattens the faces to three indices per triangle.
    for (const auto& f : faces) mesh.triangles.insert(mesh.triangles.end(), f.begin(), f.end());
    mesh.UpdateBoundingBox();
    return mesh;
}

// Local space of a model centred on its origin: the box starts at the margin of whole print
// voxels covering 3 mm.
Eigen::Vector3f margin(const Eigen::Vector3f& voxelSize) {
    // Per axis, the smallest whole number of voxels that reaches 3 mm: a 0.07 mm voxel gives
    // ceil(42.86) = 43 voxels, which is 3.01 mm.
    return (3.0f / voxelSize.array()).ceil().matrix().cwiseProduct(voxelSize);
}

const std::shared_ptr<ConstantGrids>& sphereFields() {
    // Built once per process on first use and shared by every halftoning run, so building the
    // fields is never timed.
    static const std::shared_ptr<ConstantGrids> grids = [] {
        Voxelization::Init();
        Voxelization::VoxelizerSettings settings;
        settings.voxelSize = Eigen::Vector3f::Constant(Voxelization::VoxelSizeFromResolution(600));
        // Centring the sphere 20 mm past the margin puts its low corner at about the margin on
        // every axis.
        const Eigen::Vector3f centre = margin(settings.voxelSize) + Eigen::Vector3f::Constant(20);
        // static, so the mesh lives for the whole process alongside the fields built from it.
        static const Geometry::Mesh sphere = makeSphere(20.0f, centre, 6);
        Voxelization::ConstantGridsJob job(sphere, settings);
        runJob([&](Base::JobHandle handle) { return job.Run(handle); });
        // The unique pointer the job hands over becomes the shared pointer the cache keeps.
        return std::shared_ptr<ConstantGrids>(job.GetConstantGrids());
    }();
    return grids;
}

class EqualRatios : public Component::ValueSampler<Eigen::VectorXd> {
public:
    // Returns a new five-entry vector of 0.2 at every call, whatever the position, so this path
    // measures the cost of the per-position sampler call.
    Eigen::VectorXd Sample(const Eigen::Vector3f&) const override {
        return Eigen::VectorXd::Constant(5, 0.2);
    }
};

// Arguments: thread count (0 = all), 1 for fixed ratios sampled once, 0 for the per-voxel call.
void HalftoneSphere600dpi5Materials(benchmark::State& state) {
    const std::shared_ptr<ConstantGrids>& fields = sphereFields();
    std::unique_ptr<tbb::global_control> limit;
    // A positive count caps TBB's parallelism while limit lives, which is for the rest of this
    // function. A count of 0 leaves the default of all threads.
    if (state.range(0) > 0) {
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                      size_t(state.range(0)));
    }
    Voxelization::HalftoningSettings settings;
    settings.voxelSize = Eigen::Vector3f::Constant(Voxelization::VoxelSizeFromResolution(600));
    settings.materialConfig.materials.resize(5);
    Component::MaterialRatiosComponent ratios;
    // The five ratios of 1.0 go to the component sampler when the second argument is 1; otherwise
    // EqualRatios is called instead.
    ratios.value = Eigen::VectorXd::Constant(5, 1.0);
    if (state.range(1) == 1) {
        settings.materialRatioSampler =
            std::make_shared<Component::ValueComponentSampler<Eigen::VectorXd, 1>>(nullptr, nullptr,
                                                                                   &ratios);
    } else {
        settings.materialRatioSampler = std::make_shared<EqualRatios>();
    }

    PeakMemory memory;
    uint64_t labelled = 0;
    for (auto _ : state) {
        // The grids are built outside the timing. The distance field is shared by pointer, while
        // the boundary field gets its own deep copy, so nothing the job does to it reaches the
        // cached fields.
        state.PauseTiming();
        VoxelGrids grids;
        auto constant = std::make_shared<ConstantGrids>();
        constant->distanceField = fields->distanceField;
        constant->distanceFieldBoundaryInside = fields->distanceFieldBoundaryInside->deepCopy();
        grids.SetConstantGrids(constant);
        state.ResumeTiming();

        // Labels are read back from versioned grid 0, the index passed as this job's last
        // argument.
        Voxelization::HalftoningJob job(settings, nullptr, grids, 0);
        runJob([&](Base::JobHandle handle) { return job.Run(handle); });

        state.PauseTiming();
        // Labels computed when read are not in the tree: the histogram counts every label.
        for (std::uint64_t count : grids.GetVersionedGrids(0).labelGrid->histogram) {
            // Summed across iterations for the rate counter, which divides the total by the
            // elapsed time.
            labelled += count;
        }
        // Freed outside the timing, so releasing the labelled grids is not measured.
        grids.ClearGrids();
        state.ResumeTiming();
    }
    memory.Report(state);
    state.counters["voxels_per_s"] =
        benchmark::Counter(double(labelled), benchmark::Counter::kIsRate);
    // Per-iteration average; with one iteration it equals the total.
    state.counters["voxels"] = double(labelled) / double(state.iterations());
}

const Geometry::Mesh& bunny80mm(const Eigen::Vector3f& voxelSize) {
    // Keyed by voxel size because the margin depends on it. std::map keeps each mesh at a fixed
    // address, so a returned reference stays valid when other sizes are added.
    static std::map<float, Geometry::Mesh> meshes;
    auto it = meshes.find(voxelSize.x());
    if (it != meshes.end()) return it->second;
    auto loading =
        Geometry::LoadingJob::Create(fs::path(LUMETRA_TESTDATA_DIR) / "bunny" / "bunny.obj");
    runJob([&](Base::JobHandle handle) { return loading->Run(handle); });
    Geometry::LoadedNode node = loading->TakeResult();
    Geometry::Mesh mesh =
        std::get<std::unique_ptr<Geometry::LoadedModel>>(node)->meshes.at(0)->mesh;
    mesh.UpdateBoundingBox();
    const Eigen::Vector3f extent = mesh.boundingBox.Extent();
    const float scale = 80.0f / extent.maxCoeff();
    const Eigen::Vector3f min = mesh.boundingBox.min;
    // Moves the low corner to the origin, scales the largest extent to 80 mm, then shifts by the
    // margin. An extent of 0.16 gives a scale of 500, and the low corner ends at the margin.
    for (auto& p : mesh.positions) p = (p - min) * scale + margin(voxelSize);
    mesh.UpdateBoundingBox();
    return meshes.emplace(voxelSize.x(), std::move(mesh)).first->second;
}

// Arguments: the resolution of "distanceField" (the slice panel's, 300 dpi by default) and of
// the print voxels of the boundary field's inside, in dpi.
void BunnyDistanceFields80mm(benchmark::State& state) {
    Voxelization::Init();
    Voxelization::VoxelizerSettings settings;
    // The first argument sets the distance field's voxel size. The second sets the print voxel
    // size, which also selects the cached mesh.
    settings.sdfVoxelSize =
        Eigen::Vector3f::Constant(Voxelization::VoxelSizeFromResolution(double(state.range(0))));
    settings.voxelSize =
        Eigen::Vector3f::Constant(Voxelization::VoxelSizeFromResolution(double(state.range(1))));
    const Geometry::Mesh& mesh = bunny80mm(settings.voxelSize);
    PeakMemory memory;
    uint64_t coarse = 0;
    uint64_t boundary = 0;
    for (auto _ : state) {
        Voxelization::ConstantGridsJob job(mesh, settings);
        runJob([&](Base::JobHandle handle) { return job.Run(handle); });
        // Each iteration builds and frees a full set of fields; the counts kept are those of the
        // last iteration.
        std::unique_ptr<ConstantGrids> grids = job.GetConstantGrids();
        coarse = grids->distanceField->activeVoxelCount();
        boundary = grids->distanceFieldBoundaryInside->activeVoxelCount();
    }
    memory.Report(state);
    state.counters["distanceField_voxels"] = double(coarse);
    state.counters["boundary_voxels"] = double(boundary);
    // Three indices per triangle.
    state.counters["triangles"] = double(mesh.triangles.size() / 3);
}

}  // namespace

// One iteration each, since a single build or halftoning pass takes seconds.
BENCHMARK(HalftoneSphere600dpi5Materials)
    ->ArgNames({"threads", "fixed"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BunnyDistanceFields80mm)
    ->ArgNames({"sdf_dpi", "print_dpi"})
    ->Args({300, 300})
    ->Args({300, 600})
    ->Args({600, 600})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
