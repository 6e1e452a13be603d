// The 3D views on the viewport renderer (Mesa's CPU driver on the build machines; run under
// xvfb-run with QT_QPA_PLATFORM=xcb and
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json to be sure): frames of the design
// view at 1280 x 720 while the left button orbits, one forced frame per orbit step, for the bunny
// (80 mm) and for 50 spot models; counters render_ms, readback_ms and paint_ms per frame and
// frame_ms for the whole step (event, frame, paint). Then the gizmo's drag step (one edit of every
// dragged node and its commit) with 1, 50 and 200 spot models dragged together, alone and while
// another thread commits edits of an unrelated node every millisecond, as a job does; counter
// step_ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <Eigen/Geometry>
#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Job.h"
#include "base/StaticInitialization.h"
#include "components/NameComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "controller/Controller.h"
#include "core/Camera.h"
#include "gui/views/TransformationGizmo.h"
#include "gui/views/ViewLinks.h"
#include "gui/views/VulkanDesignViewWidget.h"
#include "gui/window/Application.h"
#include "rendering/vulkan/VulkanRenderer.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// CPU time of every thread of the process (the CPU driver's rasteriser threads included).
double ProcessCpuMilliseconds() {
    // Seconds times 1000 plus nanoseconds over a million: 2 s and 500000000 ns give 2500 ms. The
    // difference of two readings is the CPU time spent between them.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

// Uses the steady clock, so wall-clock adjustments cannot make a measured span negative; the
// result keeps sub-millisecond fractions.
double Milliseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Passed to Gui::SetUpGui. They sit at namespace scope so they outlive that call and last as long
// as the application set up from them.
int argc = 1;
// A writable array, because argv entries are char* and a string literal cannot bind to one.
char name[] = "ViewsBench";
char* argv[] = {name, nullptr};
// The ids the GUI reads as its selection, through the callback EnsureApplication installs. Each
// scene builder overwrites it and ClearScene empties it.
std::vector<uint32_t> selection;

SceneGraph::MasterSceneGraph& Master() { return ControllerSingleton.SceneGraph(); }

// Deletes each direct child of the root in one edit and commits it. The loop walks the snapshot's
// child list, so removing nodes through the edit does not disturb the iteration.
void ClearScene() {
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    for (const SceneGraph::NodeId id : snapshot.NodeById(snapshot.RootId())->Children())
        edit.DeleteNode(id);
    Master().Commit(edit);
    selection.clear();
}

// Runs the load job to its end on the calling thread and throws with the job's message on any
// status but Completed. Otherwise it returns the id the loader stored in its output.
uint32_t Load(const fs::path& file, Base::LengthUnitType unit) {
    Controller::LoadModelOutput output;
    Base::Job job = ControllerSingleton.LoadModel({file, unit}, output, nullptr, nullptr, nullptr);
    job.Run();
    if (job.GetStatus() != Base::JobStatus::Completed) throw std::runtime_error(job.GetMessage());
    return output.nodeId;
}

// Reads the latest committed graph, so a box changed by an uncommitted edit is not seen yet.
Base::BoundingBox<float, 3> BoxOf(uint32_t id) {
    return Master().Read().NodeById(id)->GetComponent<Component::BBoxComponent>()->box;
}

// Moves the object so that its box stands on the floor centred at (x, y).
void Place(SceneGraph::MutableSceneGraph& edit, const SceneGraph::ImmutableSceneGraph& snapshot,
           uint32_t id, const Base::BoundingBox<float, 3>& box, float x, float y) {
    // The shift takes the box centre in x and y to (x, y) and its lowest z to 0: centre (3, 4),
    // min z -5 and target (100, 100) give a translation of (97, 96, 5).
    const Eigen::Vector3f centre = box.Center();
    Component::ModelOrAssemblyTransformHandler(edit.EditNode(id), snapshot, edit)
        .TranslateGlobal(Eigen::Vector3f(x - centre.x(), y - centre.y(), -box.min.z()));
}

Eigen::Vector3f TrayCentre() {
    return ControllerSingleton.ActivePrinterProfile().Tray().BuildVolume().Center();
}

void BunnyScene() {
    ClearScene();
    const uint32_t id =
        Load(fs::path(LUMETRA_TESTDATA_DIR) / "bunny/bunny.obj", Base::LengthUnitType::MM);
    {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        const Base::BoundingBox<float, 3> box = BoxOf(id);
        SceneGraph::Node& node = edit.EditNode(id);
        // A uniform factor that maps the largest extent to 80 mm: a largest extent of 0.16 gives
        // 500. It multiplies the current scale, so any scale set while loading is kept.
        const float factor = 80.0f / (box.max - box.min).maxCoeff();
        const Eigen::Vector3f scale = node.GetComponent<Component::TransformComponent>()->scale;
        Component::ModelOrAssemblyTransformHandler(node, snapshot, edit).SetScale(scale * factor);
        Master().Commit(edit);
    }
    // The scale was committed first so that BoxOf, which reads the committed graph, returns the
    // scaled box used to place the model at the tray centre.
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    Place(edit, snapshot, id, BoxOf(id), TrayCentre().x(), TrayCentre().y());
    Master().Commit(edit);
    selection = {id};
}

// count copies of the spot model (loaded in centimetres) in rows of ten across the tray.
void SpotScene(int count) {
    ClearScene();
    const uint32_t first =
        Load(fs::path(LUMETRA_TESTDATA_DIR) / "spot/spot.obj", Base::LengthUnitType::CM);
    std::vector<uint32_t> ids = {first};
    {
        // All duplicates of the first model come from one edit and one commit, so the first
        // model's box serves to place every copy.
        SceneGraph::MutableSceneGraph edit = Master().Edit();
        for (int i = 1; i < count; ++i) ids.push_back(edit.DuplicateNode(first).Id());
        Master().Commit(edit);
    }
    const Base::BoundingBox<float, 3> box = BoxOf(first);
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    const int columns = 10;
    // The row count is rounded up and sets the row spacing. 50 copies give 5 rows 20 mm apart, and
    // copy 23 lands in column 3, row 2, at x 61, y 50. 201 copies give 21 rows about 4.8 mm apart.
    const int rows = (count + columns - 1) / columns;
    for (int i = 0; i < count; ++i) {
        const float x = 10.0f + 17.0f * static_cast<float>(i % columns);
        const float y = 10.0f + (100.0f / static_cast<float>(std::max(rows, 1))) *
                                    static_cast<float>(i / columns);
        Place(edit, snapshot, ids[i], box, x, y);
    }
    Master().Commit(edit);
    selection = ids;
}

// The first call initialises the controller, then builds the application and sets up the GUI.
// Later calls return at once, so every benchmark shares one application.
void EnsureApplication() {
    // Kept until the process ends.
    static Gui::Application* holder = nullptr;
    if (holder != nullptr) return;
    ControllerSingleton.Initialize();
    holder = new Gui::Application();
    Gui::SetUpGui(*holder, argc, argv);
    // Returns a copy of the namespace selection at each call, so scenes built later change what
    // the views see without installing a new callback.
    Gui::Links().selectedNodes = [] { return selection; };
}

void Orbit(benchmark::State& state, void (*build)()) {
    EnsureApplication();
    build();
    Gui::VulkanDesignViewWidget view(nullptr, true);
    view.ConnectSignals();
    view.resize(1280, 720);
    view.show();
    // Lets the shown window handle its pending events before FocusOnSelection frames the
    // selection. The repaint after it draws a first frame outside the timed loop.
    QApplication::processEvents();
    view.FocusOnSelection();
    view.repaint();
    const QPointF start(640, 360);
    // The press at the widget centre starts a left-button drag, which the moves in the loop
    // continue.
    QMouseEvent press(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
    double render = 0.0, readBack = 0.0, paint = 0.0, frame = 0.0;
    const double cpuStart = ProcessCpuMilliseconds();
    int step = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        // Moves 2 px right per step and wraps every 200 steps: step 1 is at x 642, step 199 at
        // 1038, step 200 back at 640, so the pointer stays inside the 1280 px width.
        const QPointF position = start + QPointF(2.0 * (++step % 200), 0.0);
        QMouseEvent move(QEvent::MouseMove, position, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        view.repaint();  // one frame per orbit step
        // frame covers the event and the synchronous repaint. The per-pass timings are then read
        // from the frame just drawn.
        frame += Milliseconds(begin);
        const auto& timings = view.LastFrameTimings();
        render += timings.render;
        readBack += timings.readBack;
        paint += timings.paint;
    }
    // Process CPU time across the loop, rasteriser threads included, so per frame it can exceed
    // frame_ms.
    const double cpu = ProcessCpuMilliseconds() - cpuStart;
    QMouseEvent release(QEvent::MouseButtonRelease, start + QPointF(50, 0), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // Ends the drag after the timed loop, so the release is not measured.
    QApplication::sendEvent(&view, &release);
    const double frames = static_cast<double>(state.iterations());
    state.counters["render_ms"] = render / frames;
    state.counters["readback_ms"] = readBack / frames;
    state.counters["paint_ms"] = paint / frames;
    state.counters["frame_ms"] = frame / frames;
    // Frames per wall-clock second of the timed steps: 60 frames in 1200 ms give frame_ms 20 and
    // fps 50.
    state.counters["fps"] = 1000.0 * frames / frame;
    state.counters["process_cpu_ms"] = cpu / frames;
}

// Zero-argument builders of the function type Orbit takes; FiftySpots fixes the count at 50.
void BunnyScene80() { BunnyScene(); }
void EmptyTray() { ClearScene(); }
void FiftySpots() { SpotScene(50); }

// The empty tray: the cost of the passes themselves, without models.
BENCHMARK_CAPTURE(Orbit, EmptyTray, &EmptyTray)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(60);
// Sixty fixed iterations give every scene the same number of orbit steps, all inside one 200-step
// cycle of the pointer path. Real time is reported because rasteriser threads share the frame's
// work.
BENCHMARK_CAPTURE(Orbit, Bunny, &BunnyScene80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(60);
BENCHMARK_CAPTURE(Orbit, FiftySpots, &FiftySpots)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(60);

void GizmoDragStep(benchmark::State& state) {
    EnsureApplication();
    const int count = static_cast<int>(state.range(0));
    const bool withJob = state.range(1) != 0;
    // Builds one extra model and takes the last id out of the selection. The gizmo then drags
    // count models, and the concurrent job edits one that is not dragged.
    SpotScene(count + 1);
    const uint32_t other = selection.back();  // the node the concurrent job edits
    selection.pop_back();

    Gui::TransformationGizmo gizmo;
    QAction translate;
    // Type 0 resolves to the local translate action and every other type to none. The callback
    // captures that local, so it is reset before the function returns.
    Gui::Links().toolAction = [&](int type) { return type == 0 ? &translate : nullptr; };
    gizmo.onGizmoTypeChanged(&translate);
    gizmo.onSelectionChanged();
    const auto p = gizmo.Position();
    const Eigen::Vector3f pivot(p[0], p[1], p[2]);
    // A camera 500 mm from the pivot along -y, looking at it, with the view's 1280 x 720 aspect
    // ratio.
    auto camera =
        std::make_shared<Core::TrackballCamera>(pivot - Eigen::Vector3f(0, 500, 0), pivot);
    camera->SetAspectRatio(1280.0f / 720.0f);
    camera->Update();
    Eigen::Matrix4f viewProjection;
    camera->ViewProjectionMatrix(viewProjection.data());
    // Projects a point 60 mm along +x from the pivot and divides by w to get normalised device
    // coordinates. These map to pixels with y flipped: ndc (0.25, 0) gives pixel (800, 360).
    const Eigen::Vector4f clip = viewProjection * (pivot + Eigen::Vector3f(60, 0, 0)).homogeneous();
    QPointF ndc(clip.x() / clip.w(), clip.y() / clip.w());
    QPointF pixel((ndc.x() + 1.0) * 640.0, (1.0 - ndc.y()) * 360.0);
    gizmo.MousePressed(camera, pixel, ndc);
    // If the press hits no handle, the gizmo stays idle and the run is marked skipped with an
    // error.
    if (!gizmo.IsInteracting()) state.SkipWithError("no handle under the press");

    std::atomic<bool> stop{false};
    std::atomic<int> jobCommits{0};
    std::thread job;
    if (withJob) {
        // Captures stop, jobCommits and other by reference, so the thread must be joined before
        // they go out of scope. Until stop is set, it commits a rename of the undragged node about
        // once a millisecond.
        job = std::thread([&] {
            while (!stop) {
                SceneGraph::MutableSceneGraph edit = Master().Edit();
                Component::SetName(edit.EditNode(other), "job " + std::to_string(jobCommits));
                Master().Commit(edit);
                ++jobCommits;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    double total = 0.0;
    int step = 0;
    for (auto _ : state) {
        // Back and forth, so the models stay near the tray.
        const double dx = (++step / 50) % 2 == 0 ? 1.0 : -1.0;
        pixel += QPointF(dx, 0.0);
        // One pixel is 1/640 in ndc across the 1280 px width, which keeps ndc in step with pixel.
        ndc += QPointF(dx / 640.0, 0.0);
        const auto begin = Clock::now();
        // Only the drag step itself is timed; the job thread keeps committing while it runs.
        gizmo.MouseMoved(pixel, ndc);
        total += Milliseconds(begin);
    }
    stop = true;
    // Joined before the function returns, because destroying a joinable std::thread terminates the
    // process.
    if (job.joinable()) job.join();
    gizmo.MouseReleased();
    // Cleared so that no later call reaches the destroyed local action through the callback.
    Gui::Links().toolAction = {};
    state.counters["step_ms"] = total / static_cast<double>(state.iterations());
    // Counts all commits over the whole run, including those made outside the timed steps.
    state.counters["job_commits"] = jobCommits.load();
}
// Six runs: 1, 50 and 200 dragged models, each without and with the job. Each run lasts at least
// one second of measured time.
BENCHMARK(GizmoDragStep)
    ->ArgsProduct({{1, 50, 200}, {0, 1}})
    ->ArgNames({"models", "job"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

int main(int argc_, char** argv_) {
    // Falls back to the offscreen platform when none is set, so the benchmark runs without a
    // display.
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string home = (fs::temp_directory_path() / "lumetra-views-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory. If it fails, the
    // process exits with 1 before any benchmark runs.
    if (mkdtemp(home.data()) == nullptr) return 1;
    // HOME points at the fresh directory, so files written under the home directory land there;
    // the directory is removed after the benchmarks.
    setenv("HOME", home.c_str(), 1);
    Base::StaticInitialization({});
    benchmark::Initialize(&argc_, argv_);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Viewport::ShutdownRenderers();
    ControllerSingleton.Shutdown();
    fs::remove_all(home);
    return 0;
}
