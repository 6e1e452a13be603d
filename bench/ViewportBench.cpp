// The viewport renderer on the Vulkan device the loader offers (Mesa's CPU driver on the build
// machines; run with VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json to be sure):
// frames of the bunny (69k triangles) and of 50 objects (cows of 5.8k triangles) at 1280 x 720
// and 1920 x 1080, split into drawing (Render) and read-back (ReadImage), and the pick after a
// frame. Counters: render_ms and readback_ms per frame, device allocations and their time for
// the scene's first frame (renderables, targets) and per later frame, and pick_ms.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/Job.h"
#include "base/PathManager.h"
#include "components/BBoxComponent.h"
#include "components/GuiComponent.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "core/Camera.h"
#include "geometry/LoadingJob.h"
#include "geometry/Mesh.h"
#include "rendering/vulkan/ViewportProfile.h"
#include "rendering/vulkan/VulkanContext.h"
#include "rendering/vulkan/VulkanRenderer.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Elapsed time since start in milliseconds, measured on the steady clock so that wall-clock
// adjustments cannot make a frame look negative or huge.
double Milliseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The first mesh of the file, scaled so that its largest extent is `size` millimetres and
// standing on z = 0 around the origin.
std::shared_ptr<Geometry::Mesh> LoadMesh(const fs::path& file, float size) {
    // The loading job runs synchronously on this thread with no callbacks, and any status other
    // than Completed is turned into an exception carrying the job's message. The result must hold
    // a LoadedModel with at least one mesh: std::get and at(0) throw otherwise.
    auto loadingJob = Geometry::LoadingJob::Create(file);
    Base::Job job([&](Base::JobHandle handle) { return loadingJob->Run(handle); }, {}, {}, {},
                  Base::JobType::Generic);
    job.Run();
    if (job.GetStatus() != Base::JobStatus::Completed) throw std::runtime_error(job.GetMessage());
    auto node = loadingJob->TakeResult();
    auto& model = std::get<std::unique_ptr<Geometry::LoadedModel>>(node);
    auto mesh = std::make_shared<Geometry::Mesh>(model->meshes.at(0)->mesh);
    mesh->UpdateBoundingBox();
    Base::BoundingBox<float, 3> box;
    for (const auto& p : mesh->positions) box.Extend(p);
    const Eigen::Vector3f extent = box.max - box.min;
    // The largest extent alone sets the scale, so proportions stay. For example, extents (120, 80,
    // 100) with size 60 give scale 0.5, and the mesh ends up 60 x 40 x 50.
    const float scale = size / extent.maxCoeff();
    const Eigen::Vector3f centre = box.min + 0.5f * extent;
    for (auto& p : mesh->positions) {
        // The shift happens before scaling, so the x/y centre lands on the origin and the lowest
        // point on z = 0.
        p = (p - Eigen::Vector3f(centre.x(), centre.y(), box.min.z())) * scale;
    }
    // Normals are computed only when there is not one per vertex, so normals the file already
    // supplies are kept.
    if (mesh->normals.size() != mesh->positions.size()) mesh->ComputeVertexNormals();
    mesh->UpdateBoundingBox();
    return mesh;
}

// Holds one benchmark scene. The box is the union of every model's vertices in world space (used
// to fit the camera), and triangles counts all models together.
struct Scene {
    SceneGraph::MasterSceneGraph master;
    Base::BoundingBox<float, 3> box;
    size_t triangles = 0;
    Eigen::Vector3f pickPoint = Eigen::Vector3f::Zero();  // inside the first model
};

// The model's bounding box is filled by hand from the vertices offset by the position, which holds
// only because the transform is a pure translation. The same mesh pointer is shared by every model
// that passes it.
void AddModel(SceneGraph::MutableSceneGraph& edit, const std::shared_ptr<Geometry::Mesh>& mesh,
              const Eigen::Vector3f& position, Scene& scene) {
    SceneGraph::Node model;
    auto set = Component::AddModelComponents(model);
    model.EditComponent<Gui::GuiComponent>();
    // Two material ratios, as many as the two material colours the profile in main supplies.
    Eigen::VectorXd ratios = Eigen::VectorXd::Zero(2);
    ratios << 1.0, 0.5;
    model.EditComponent<Component::MaterialRatiosComponent>().value = ratios;
    Component::TransformHandler(model).SetPosition(position);
    for (const auto& p : mesh->positions) {
        set.bbox->box.Extend(p + position);
        scene.box.Extend(p + position);
    }
    set.bbox->isInTrayBounds = true;
    // The triangle count is still zero only while the first model is added, so the pick point is
    // the first model's box centre.
    if (scene.triangles == 0) {
        scene.pickPoint = 0.5f * (set.bbox->box.min + set.bbox->box.max);
    }
    const auto id = edit.AddNode(std::move(model)).Id();
    SceneGraph::Node part;
    part.EditComponent<Component::MeshComponent>().mesh = mesh;
    edit.AddNode(std::move(part), id);
    // The triangles array holds three indices per triangle.
    scene.triangles += mesh->triangles.size() / 3;
}

Scene& Bunny() {
    // The scene is built on the first call and kept for the whole run, so loading is never timed.
    // At 60 mm and placed at (96, 60), the bunny sits at the centre of the 192 x 120 build volume.
    static const std::unique_ptr<Scene> scene = [] {
        auto built = std::make_unique<Scene>();
        auto mesh = LoadMesh(fs::path(LUMETRA_TESTDATA_DIR) / "bunny/bunny.obj", 60.0f);
        auto edit = built->master.Edit();
        AddModel(edit, mesh, {96, 60, 0}, *built);
        built->master.Commit(edit);
        return built;
    }();
    return *scene;
}

Scene& FiftyObjects() {
    static const std::unique_ptr<Scene> scene = [] {
        auto built = std::make_unique<Scene>();
        auto mesh = LoadMesh(fs::path(LUMETRA_TESTDATA_DIR) / "spot/spot.obj", 18.0f);
        auto edit = built->master.Edit();
        for (int i = 0; i < 50; ++i) {
            // Ten columns by five rows: i = 13 gives x = 12 + 19 * 3 = 69 and y = 12 + 24 * 1 =
            // 36. With 18 mm cows, 19 mm columns leave about a millimetre between neighbours.
            AddModel(edit, mesh, {12.0f + 19.0f * (i % 10), 12.0f + 24.0f * (i / 10), 0}, *built);
        }
        built->master.Commit(edit);
        return built;
    }();
    return *scene;
}

Core::TrackballCamera FittedCamera(const Scene& scene, uint32_t width, uint32_t height) {
    const Eigen::Vector3f centre = scene.box.min + 0.5f * (scene.box.max - scene.box.min);
    Core::TrackballCamera camera(centre + Eigen::Vector3f(-60, -90, 80), centre);
    // The aspect ratio is set and applied before fitting, so the fit accounts for the frame's real
    // width and height.
    camera.SetAspectRatio(static_cast<float>(width) / static_cast<float>(height));
    camera.Update();
    camera.FitToBoundingBox(scene.box);
    return camera;
}

void Frames(benchmark::State& state, Scene& (*sceneOf)()) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    Scene& scene = sceneOf();
    Viewport::ShutdownRenderers();  // a fresh cache, so the first frame uploads the scene
    const auto snapshot = scene.master.Read();
    Core::TrackballCamera camera = FittedCamera(scene, width, height);
    std::vector<unsigned char> pixels(size_t(width) * height * 4);
    Viewport::VulkanRenderer::FrameParameters frame;
    frame.sceneGraph = &snapshot;
    frame.camera = &camera;
    frame.backgroundColor = {0.9f, 0.9f, 0.9f};

    // The first frame is drawn outside the loop, between two allocator snapshots. Its uploads and
    // target allocations are therefore reported on their own, and the later frames show only the
    // allocations made per frame.
    auto renderer = std::make_unique<Viewport::VulkanRenderer>(width, height);
    const auto before = Viewport::Context().Allocator().Statistics();
    renderer->Render(frame);
    renderer->ReadImage(pixels.data());
    const auto first = Viewport::Context().Allocator().Statistics();

    double renderMs = 0.0;
    double readMs = 0.0;
    // Drawing and read-back are timed separately, while the benchmark's own time covers both.
    for (auto _ : state) {
        auto start = Clock::now();
        renderer->Render(frame);
        renderMs += Milliseconds(start);
        start = Clock::now();
        renderer->ReadImage(pixels.data());
        readMs += Milliseconds(start);
        benchmark::DoNotOptimize(pixels.data());
    }
    const auto after = Viewport::Context().Allocator().Statistics();
    const double frames = static_cast<double>(state.iterations());
    state.counters["triangles"] = static_cast<double>(scene.triangles);
    state.counters["render_ms"] = renderMs / frames;
    state.counters["readback_ms"] = readMs / frames;
    state.counters["first_frame_allocs"] =
        static_cast<double>(first.deviceAllocations - before.deviceAllocations);
    state.counters["first_frame_alloc_ms"] =
        (first.deviceAllocationSeconds - before.deviceAllocationSeconds) * 1000.0;
    state.counters["allocs_per_frame"] =
        static_cast<double>(after.deviceAllocations - first.deviceAllocations) / frames;
    state.counters["alloc_ms_per_frame"] =
        (after.deviceAllocationSeconds - first.deviceAllocationSeconds) * 1000.0 / frames;
    // Device memory still allocated after the last frame, in units of 2^20 bytes.
    state.counters["live_MB"] = static_cast<double>(after.liveBytes) / (1 << 20);
    renderer.reset();
}

void Pick(benchmark::State& state, Scene& (*sceneOf)()) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    Scene& scene = sceneOf();
    const auto snapshot = scene.master.Read();
    Core::TrackballCamera camera = FittedCamera(scene, width, height);
    Viewport::VulkanRenderer::FrameParameters frame;
    frame.sceneGraph = &snapshot;
    frame.camera = &camera;
    Viewport::VulkanRenderer renderer(width, height);
    Eigen::Matrix4f viewProjection;
    camera.ViewProjectionMatrix(viewProjection.data());
    // The pick point is projected to clip space and then mapped to pixels. For example, x/w = 0 at
    // width 1280 gives pickX = 640, and y/w = 0.5 at height 720 gives pickY = (0.5 - 0.25) * 720 =
    // 180, in the upper half.
    const Eigen::Vector4f clip = viewProjection * scene.pickPoint.homogeneous();
    // The shaders negate clip y, so image rows grow downwards with falling y.
    const auto pickX = static_cast<uint32_t>((clip.x() / clip.w() * 0.5f + 0.5f) * width);
    const auto pickY = static_cast<uint32_t>((0.5f - clip.y() / clip.w() * 0.5f) * height);
    double pickMs = 0.0;
    uint32_t hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Only the pick call is timed; the frame that precedes it is excluded.
        renderer.Render(frame);  // a new frame makes the next pick draw the id image
        state.ResumeTiming();
        const auto start = Clock::now();
        // A pick counts as a hit whenever the id returned is nonzero, and hit_rate is the share of
        // the 20 runs that hit.
        hits += renderer.PickObjectId(pickX, pickY, 2) != 0 ? 1 : 0;
        pickMs += Milliseconds(start);
    }
    state.counters["pick_ms"] = pickMs / static_cast<double>(state.iterations());
    state.counters["hit_rate"] = hits / static_cast<double>(state.iterations());
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    // Both resolutions are run, with results reported in milliseconds.
    benchmark->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
}

// Frame benchmarks run for at least two seconds each, while picks are capped at 20 iterations
// because each one needs an untimed frame before it.
BENCHMARK_CAPTURE(Frames, Bunny, &Bunny)->Apply(Sizes)->MinTime(2.0);
BENCHMARK_CAPTURE(Frames, FiftyObjects, &FiftyObjects)->Apply(Sizes)->MinTime(2.0);
BENCHMARK_CAPTURE(Pick, Bunny, &Bunny)->Apply(Sizes)->Iterations(20);
BENCHMARK_CAPTURE(Pick, FiftyObjects, &FiftyObjects)->Apply(Sizes)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    // The path root is two levels above the executable, so shaders are looked up in bin/shaders
    // beside it.
    PathManager.Init(fs::path(argv[0]).parent_path().parent_path());
    PathManager.RegisterRelativePath("shaders", "bin/shaders");
    // The profile supplies the build volume that the scenes are laid out in, along with the
    // colours for the two materials.
    Viewport::SetViewportProfileSource([] {
        Viewport::ViewportProfile profile;
        profile.buildVolume.min = {0, 0, 0};
        profile.buildVolume.max = {192, 120, 100};
        profile.materialColors = {{0.98f, 0.42f, 0.05f, 1.0f}, {0.0f, 0.682f, 0.937f, 1.0f}};
        return profile;
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Renderers cached across benchmarks are released only after every benchmark has finished.
    Viewport::ShutdownRenderers();
    return 0;
}
