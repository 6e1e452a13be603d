/*
 * Tests the controller's life cycle: start-up, shutdown, destruction while still running, the
 * thread cap, and the refusal of jobs once stopped. Each test builds its own ProgramFolders first,
 * so the controller reads the shipped templates and writes its profiles into a temporary appdata
 * folder that outlives it. A controller must be initialized before its document, profiles or jobs
 * are used, and shut down before it is destroyed. The tests check the outcome three ways: through
 * the log lines a LogCapture collects, through the files left in the printer folder, and through
 * accessors that throw outside the running span.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "controller/Controller.h"
#include "controller/ThreadLimit.h"
#include "controller/tests/ControllerTestSupport.h"
#include "printer/ProfileJson.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

using namespace ControllerTest;

// Counts lines that contain the text anywhere, not lines equal to it, so a prefix such as "Error:
// " counts every error line whatever follows it.
std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
    return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// Builds the request as the interface would: voxel size and material configuration come from the
// active profile, and the scene is a snapshot taken now, so edits made after this call do not
// reach the slice. It needs a running controller, since ActivePrinterProfile throws otherwise.
Controller::SliceSettings SliceRequestFor(Controller::Controller& controller) {
    const Printer::Profile& profile = controller.ActivePrinterProfile();
    Controller::SliceSettings settings;
    settings.slicing.voxelizer.voxelSize = profile.VoxelSize();
    settings.slicing.halftoning.voxelSize = profile.VoxelSize();
    settings.slicing.halftoning.materialConfig = profile.MaterialConfig();
    settings.scene =
        std::make_shared<SceneGraph::ImmutableSceneGraph>(controller.SceneGraph().Read());
    return settings;
}

TEST(ControllerTests, InitializeRunsOnceAndShutdownReleasesOnce) {
    ProgramFolders folders;
    LogCapture log;
    {
        Controller::Controller controller;
        controller.Shutdown();  // not running yet: nothing to do
        controller.Initialize();
        SceneGraph::MasterSceneGraph* graph = &controller.SceneGraph();
        // A second Initialize must do nothing: the document object stays the same, and each
        // start-up message below is counted exactly once.
        controller.Initialize();
        EXPECT_EQ(&controller.SceneGraph(), graph);
        EXPECT_EQ(controller.MaxThreadCount(),
                  Controller::ThreadLimitForHardware(std::thread::hardware_concurrency()));
        controller.Shutdown();
        // The save message below is expected once, so this second Shutdown must not save again.
        controller.Shutdown();
    }
    const auto lines = log.Lines();
    EXPECT_EQ(CountLines(lines, "Message: Available hardware concurrency: " +
                                    std::to_string(std::thread::hardware_concurrency())),
              1u);
    EXPECT_EQ(CountLines(lines, "Message: Setting maximal allowed concurrency to: "), 1u);
    EXPECT_EQ(CountLines(lines, "Message: Loading printer profiles and templates"), 1u);
    EXPECT_EQ(CountLines(lines, "Message: Saving printer profiles and templates"), 1u);
    EXPECT_EQ(CountLines(lines, "Error: "), 0u);
    // Shutdown writes the profiles into appdata/printers, the folder ProgramFolders registered.
    EXPECT_TRUE(fs::exists(folders.printers() / "profiles.json"));
}

TEST(ControllerTests, TheDocumentAndTheProfilesExistOnlyWhileRunning) {
    ProgramFolders folders;
    Controller::Controller controller;
    // Before Initialize and after Shutdown, both the document and the profile accessors throw
    // std::logic_error.
    EXPECT_THROW(controller.SceneGraph(), std::logic_error);
    EXPECT_THROW(controller.ActivePrinterProfile(), std::logic_error);
    controller.Initialize();
    EXPECT_NO_THROW(controller.SceneGraph());
    controller.Shutdown();
    EXPECT_THROW(controller.GetPrinterProfiles(), std::logic_error);
    EXPECT_THROW(controller.ColorTableAvailable(), std::logic_error);
}

TEST(ControllerTests, DestructionWithoutShutdownComplainsAndStillSavesTheProfiles) {
    ProgramFolders folders;
    LogCapture log;
    {
        Controller::Controller controller;
        // The controller leaves its scope while still running, so only its destructor runs.
        controller.Initialize();
    }
    const auto lines = log.Lines();
    // The destructor logs the complaint once and still writes both the profiles and the templates
    // file.
    EXPECT_EQ(CountLines(lines,
                         "Error: Controller::Shutdown() needs to be called before the "
                         "destructor"),
              1u);
    EXPECT_TRUE(fs::exists(folders.printers() / "profiles.json"));
    EXPECT_TRUE(fs::exists(folders.printers() / "templates.json"));
}

TEST(ControllerTests, ThreadLimitAndBackEnds) {
    ProgramFolders folders;
    Controller::Controller controller;
    controller.Initialize();
    controller.SetMaxThreadCount(4);
    EXPECT_EQ(controller.MaxThreadCount(), 4u);
    controller.SetMaxThreadCount(0);  // taken as 1: the thread library refuses 0
    EXPECT_EQ(controller.MaxThreadCount(), 1u);
    // In this build the scalar and LLVM renderers are present and CUDA is not. After Shutdown no
    // back end is reported at all.
    EXPECT_TRUE(controller.HasBackend(Rendering::RendererBackend::Scalar));
    EXPECT_FALSE(controller.HasBackend(Rendering::RendererBackend::CUDA));
    EXPECT_TRUE(controller.HasBackend(Rendering::RendererBackend::LLVM));
    controller.Shutdown();
    EXPECT_FALSE(controller.HasBackend(Rendering::RendererBackend::Scalar));
}

TEST(ControllerTests, MissingDefaultTemplateFailsInitializeUntilTheFileIsFixed) {
    ProgramFolders folders;
    const fs::path templates = folders.data() / "printers" / "templates.json";
    std::vector<Printer::ProfileTemplate> all = Printer::LoadProfileTemplates(templates);
    std::vector<Printer::ProfileTemplate> withoutDefault;
    for (const auto& entry : all) {
        // Drops only the entry with this UUID and writes the rest back over the copy in the
        // temporary data folder; the shipped file is untouched.
        if (entry.UUID() != "9b35e1a4-e3a0-4829-935e-88a09db20568") withoutDefault.push_back(entry);
    }
    ASSERT_TRUE(Printer::SaveProfileTemplates(withoutDefault, templates));

    LogCapture log;
    Controller::Controller controller;
    // Start-up throws std::runtime_error and logs two fatal lines, the first naming the templates
    // file by its full path.
    EXPECT_THROW(controller.Initialize(), std::runtime_error);
    const auto lines = log.Lines();
    EXPECT_EQ(
        CountLines(lines, "Fatal: Failed to load built-in templates from " + templates.string()),
        1u);
    EXPECT_EQ(CountLines(lines, "Fatal: Your installation may be corrupted."), 1u);

    // With the full list restored, Initialize on the same object succeeds.
    ASSERT_TRUE(Printer::SaveProfileTemplates(all, templates));
    controller.Initialize();  // the failed attempt left the once-only start-up unspent
    EXPECT_EQ(controller.ActivePrinterProfile().UUID(), "110cc0c0-d87b-414d-9efe-5a1b67429117");
    controller.Shutdown();
}

TEST(ControllerTests, ShutdownCancelsARunningSliceAndLaterJobsFailAtOnce) {
    ProgramFolders folders;
    Controller::Controller controller;
    controller.Initialize();
    const fs::path cube = WriteCubeObj(folders.path() / "models", "cube", 40.0f);
    Controller::LoadModelOutput loaded;
    Base::Job load =
        controller.LoadModel({cube, Base::LengthUnitType::MM}, loaded, nullptr, nullptr, nullptr);
    RunToEnd(load);
    ASSERT_EQ(load.GetStatus(), Base::JobStatus::Completed) << load.GetMessage();

    // The busy wait ends only after the slice's own worker has reported progress above zero, so
    // Shutdown meets a slice that is already running.
    std::atomic<bool> started{false};
    Base::Job slice = controller.Slice(
        SliceRequestFor(controller), nullptr,
        [&](float value) {
            if (value > 0.0f) started = true;  // the worker itself reports: it is running
        },
        nullptr);
    slice.RunAsync();
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Shutdown cancels the running slice and returns only after it ended, so the status is
    // Canceled at once.
    controller.Shutdown();
    EXPECT_TRUE(slice.IsFinished());  // Shutdown waited for it
    EXPECT_EQ(slice.GetStatus(), Base::JobStatus::Canceled);
    slice.Wait();

    Controller::LoadModelOutput late;
    // A job created after Shutdown still runs to its end, but it fails at once with a message
    // containing "not running" and leaves the output's node id at 0.
    Base::Job refused =
        controller.LoadModel({cube, Base::LengthUnitType::MM}, late, nullptr, nullptr, nullptr);
    RunToEnd(refused);
    EXPECT_EQ(refused.GetStatus(), Base::JobStatus::Failed);
    EXPECT_NE(refused.GetMessage().find("not running"), std::string::npos) << refused.GetMessage();
    EXPECT_EQ(late.nodeId, 0u);
}

}  // namespace
