// Jobs in the GUI on the offscreen platform: the GUI-thread time of one 50 ms poll tick of 20
// running cards (each with running sub-jobs, progress changing every tick, registered in the
// progress tracker), and how long the SL1 export thumbnails hold the GUI thread for 1 and 50
// objects, with the viewport renderer on Mesa's CPU driver.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/StaticInitialization.h"
#include "components/NodeQueries.h"
#include "controller/Controller.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/jobs/TrackingWidgetKinds.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/window/Application.h"
#include "gui/window/ApplicationWindow.h"
#include "printer/Profile.h"
#include "rendering/vulkan/VulkanRenderer.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace {

namespace fs = std::filesystem;

// The fake command line is kept at namespace scope because Qt requires argc and argv to stay valid
// for the whole life of the application object, and argv ends with a null entry as C expects.
int argc = 1;
char name[] = "JobsBench";
char* argv[] = {name, nullptr};
// Built on first use by EnsureApplication and shared by every benchmark here; main tears it down
// after all runs.
Gui::Application* shared = nullptr;

// Initializes the controller before the application object and GUI set-up, and only once: later
// calls return at the first line, so every benchmark reuses the same GUI.
void EnsureApplication() {
    if (shared != nullptr) return;
    ControllerSingleton.Initialize();
    shared = new Gui::Application();
    Gui::SetUpGui(*shared, argc, argv);
}

// A worker whose progress moves all the time, with three sub-jobs running one after another.
Base::JobEndIndicator Busy(Base::JobHandle handle, const std::atomic<bool>& stop) {
    // Stops starting further parts once the parent is canceled; the three pairs passed below cut
    // 0..1 into thirds, e.g. part 1 gets {0.333, 0.667}.
    for (int part = 0; part < 3 && !handle.IsCanceled(); ++part) {
        auto sub = handle.AddSubJob(
            [&stop](Base::JobHandle subHandle) {
                // Progress climbs 0.003 per step and wraps to 0 at the step after it reaches 1
                // (0.003 × 334 = 1.002), so with 200 µs sleeps one sweep takes at least about 67
                // ms and the value never settles between polls.
                float progress = 0.0f;
                // Exits only when the shared stop flag is set or the sub-job is canceled, so the
                // sub-job keeps running for the whole benchmark.
                while (!stop.load() && !subHandle.IsCanceled()) {
                    progress = progress >= 1.0f ? 0.0f : progress + 0.003f;
                    subHandle.Progress(progress);
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                return subHandle.IsCanceled() ? subHandle.Canceled() : subHandle.Completed();
            },
            {part / 3.0f, (part + 1) / 3.0f}, Base::JobType::Halftoning);
        sub->Run();
    }
    return handle.IsCanceled() ? handle.Canceled() : handle.Completed();
}

// The job captures the stop flag by reference, so the flag must outlive the job;
// BM_PollTickOf20Cards sets it and cancels and waits on every card before the flag goes out of
// scope.
class BusyCard : public Gui::TrackingWidget {
public:
    explicit BusyCard(const std::atomic<bool>& stop) {
        SetJob(std::make_unique<Base::Job>([&stop](Base::JobHandle handle) { return Busy(handle, stop); },
                                           FinishedCallback(), ProgressCallback(), SubJobCallback(),
                                           Base::JobType::Slicing));
        SetTitle(QStringLiteral("Busy"));
    }
};

// Builds 20 cards once and times only the direct polls; setting up the cards and tearing them down
// are outside the timed loop.
void BM_PollTickOf20Cards(benchmark::State& state) {
    EnsureApplication();
    std::atomic<bool> stop{false};
    std::vector<Gui::TrackingWidget*> cards;
    for (int i = 0; i < 20; ++i) {
        auto* card = new BusyCard(stop);
        // Each card is registered with the progress tracker before its job starts.
        Gui::TrackJob(card);
        card->Start();
        cards.push_back(card);
    }
    // The sub-job rows arrive queued.
    QCoreApplication::processEvents();
    // A second pass after 20 ms also delivers sub-job rows queued after the first pass, so they
    // exist before timing starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QCoreApplication::processEvents();
    for (auto _ : state) {
        // Untimed 2 ms gap between ticks so the workers move progress between polls, as a real
        // tick would see.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
        for (Gui::TrackingWidget* card : cards) {
            // Calls the method by name on this thread right away; if it is renamed, invokeMethod
            // returns false and the loop then times no work.
            QMetaObject::invokeMethod(card, "onJobStatusPolled", Qt::DirectConnection);
        }
    }
    // The flag is set before CancelAndWait so the sub-job loops can leave; pending events are then
    // handled before the tracker drops the finished jobs.
    stop = true;
    for (Gui::TrackingWidget* card : cards) card->CancelAndWait();
    QCoreApplication::processEvents();
    Gui::ProgressTrackerInstance->DeleteFinishedJobs();
    state.counters["cards"] = 20;
}
BENCHMARK(BM_PollTickOf20Cards)->Unit(benchmark::kMicrosecond);

// n copies of the spot model (1 cm tall), placed on the tray by the loader.
void LoadSpots(int count) {
    // Deletes every child of the root in one commit, so each benchmark starts from an empty tray
    // instead of adding to the models a previous run loaded.
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    {
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        for (uint32_t id : snapshot.NodeById(snapshot.RootId())->Children()) edit.DeleteNode(id);
        master.Commit(edit);
    }
    const fs::path spot = fs::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj";
    for (int i = 0; i < count; ++i) {
        Controller::LoadModelOutput output;
        // Each load gets its own output and runs its job to the end before the next copy is
        // loaded.
        Base::Job load = ControllerSingleton.LoadModel({spot, Base::LengthUnitType::CM}, output, nullptr, nullptr, nullptr);
        load.Run();
    }
}

void BM_Sl1Thumbnails(benchmark::State& state) {
    EnsureApplication();
    const int objects = static_cast<int>(state.range(0));
    LoadSpots(objects);
    int printable = 0;
    // The first renderer of the process also starts the Vulkan context and builds the pipelines.
    static bool warm = false;
    if (!warm) {
        const auto start = std::chrono::steady_clock::now();
        Controller::ExportSlicesSettings settings = Gui::SettingsManager::Current().GetExportSlicesSettings();
        Gui::TrackingWidgetExportSlices::RenderPrusaThumbnails(settings);
        state.counters["first_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        warm = true;
    }
    for (auto _ : state) {
        Controller::ExportSlicesSettings settings = Gui::SettingsManager::Current().GetExportSlicesSettings();
        // Counted on every iteration; the value from the last one is reported beside the number
        // loaded.
        printable = static_cast<int>(Component::CollectPrintableTopLevelObjects(*settings.scene).size());
        Gui::TrackingWidgetExportSlices::RenderPrusaThumbnails(settings);
        benchmark::DoNotOptimize(settings.exporter.thumbnails.size());
    }
    state.counters["objects"] = objects;
    state.counters["printable"] = printable;
}
BENCHMARK(BM_Sl1Thumbnails)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(5);

// Where the thumbnails' time goes: creating and destroying the 400 x 400 renderer alone.
void BM_ThumbnailRendererCreation(benchmark::State& state) {
    EnsureApplication();
    for (auto _ : state) {
        // Both construction and destruction fall inside the timed loop.
        Viewport::VulkanRenderer renderer(400, 400);
        benchmark::DoNotOptimize(&renderer);
    }
}
BENCHMARK(BM_ThumbnailRendererCreation)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first frame of a new renderer against a later frame of the same renderer (50 objects).
void BM_ThumbnailFrames(benchmark::State& state) {
    EnsureApplication();
    LoadSpots(50);
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    const Base::BoundingBox<float, 3> box = Gui::PrintableObjectsBoundingBox(snapshot);
    // Orthographic camera looking at the box centre from the (-1, -1, 1) side, then fitted to the
    // box of the printable objects.
    Core::TrackballCamera camera(box.Center() + Eigen::Vector3f(-1, -1, 1), box.Center());
    camera.SetPerspective(false);
    camera.FitToBoundingBox(box);
    camera.Update();
    Viewport::VulkanRenderer::FrameParameters frame;
    frame.sceneGraph = &snapshot;
    frame.camera = &camera;
    // 400 × 400 pixels at 4 bytes each, 640,000 bytes; it has to match the renderer size below.
    std::vector<unsigned char> pixels(400 * 400 * 4);
    double first = 0.0;
    for (auto _ : state) {
        // Renderer construction is left out of the timing; the timed part is two frames, of which
        // only the first also goes into first.
        state.PauseTiming();
        Viewport::VulkanRenderer renderer(400, 400);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        renderer.Render(frame);
        renderer.ReadImage(pixels.data());
        first += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // The second frame on the same renderer is timed but not added to first, so the time per
        // iteration minus first_frame_ms is roughly a later frame.
        renderer.Render(frame);
        renderer.ReadImage(pixels.data());
    }
    // Mean first-frame time, e.g. 30, 20 and 25 ms over three iterations give 25.
    state.counters["first_frame_ms"] = first / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ThumbnailFrames)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc_, char** argv_) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Overwrite flag 0 keeps a Vulkan driver manifest the caller already set.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    std::string home = (fs::temp_directory_path() / "lumetra-jobs-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place in the string's buffer; on failure the run stops with
    // status 1 before anything writes to the home.
    if (mkdtemp(home.data()) == nullptr) return 1;
    setenv("HOME", home.c_str(), 1);
    Base::StaticInitialization({});
    benchmark::Initialize(&argc_, argv_);
    benchmark::RunSpecifiedBenchmarks();
    // Teardown runs in the reverse order of EnsureApplication: GUI first, then the controller.
    if (shared != nullptr) {
        Gui::TearDownGui(*shared);
        delete shared;
    }
    ControllerSingleton.Shutdown();
    fs::remove_all(home);
    return 0;
}
