// The preview render card and the preview workspace: the rig it prepares and removes, its texts,
// the image pairs it opens in our viewer, and the render action's enable rule.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QSpinBox>
#include <filesystem>
#include <fstream>
#include <functional>

#include "GuiTestSupport.h"
#include "JobsTestSupport.h"
#include "components/BoundingBoxes.h"
#include "components/NameComponent.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/VoxelGridStatus.h"
#include "core/Bitmap.h"
#include "core/Camera.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/preview/PreviewActions.h"
#include "gui/preview/PreviewSidePanel.h"
#include "gui/preview/TevIpc.h"
#include "gui/preview/TrackingWidgetPreview.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/Workspaces.h"
#include "rendering/PreviewRigComponents.h"

namespace {

namespace fs = std::filesystem;

// Nodes named name under the root, with the rig component's camera and emitter counts.
struct RigCount {
    // Number of matching rig nodes; cameras and emitters come from the last match only, so they
    // mean something when exactly one rig matches.
    int rigs = 0;
    size_t cameras = 0;
    size_t emitters = 0;
};

RigCount CountRigs(const std::string& name) {
    const auto snapshot = ControllerSingleton.SceneGraph().Read();
    RigCount count;
    // Only direct children of the root are looked at; nodes without a name or without a rig
    // component are passed over.
    for (uint32_t id : snapshot.NodeById(snapshot.RootId())->Children()) {
        const SceneGraph::Node* node = snapshot.NodeById(id);
        const auto* nodeName = node->GetComponent<Component::NameComponent>();
        const auto* rig = node->GetComponent<Rendering::PreviewRigComponent>();
        if (nodeName == nullptr || rig == nullptr || nodeName->name != name) continue;
        ++count.rigs;
        count.cameras = rig->cameras->size();
        count.emitters = rig->envEmitters->size();
    }
    return count;
}

// A small render read from a side panel, with our viewer started from a "bin" of the test's own.
class PreviewCard : public ::testing::Test {
protected:
    void SetUp() override {
        GuiTest::SharedApplication();
        GuiTest::EnsureController();
        // Empties the scene so nodes left by an earlier test cannot be counted as rigs or rendered
        // here.
        GuiTest::ClearScene();
        panel = std::make_unique<Gui::PreviewSidePanel>();
        panel->WidthSpinBox()->setValue(16);
        panel->HeightSpinBox()->setValue(12);
        panel->SampleCountSpinBox()->setValue(4);
        panel->FieldOfViewSpinBox()->setValue(45.0);
        // The card reads its render settings through the settings manager, so registering the
        // panel's widgets makes these small values (16 x 12 pixels, 4 samples, 45 degrees) the
        // ones it renders with.
        Gui::SettingsManager::Current().SetPreviewSettingsWidgets(
            {panel->WidthSpinBox(), panel->HeightSpinBox(), panel->SampleCountSpinBox(),
             panel->FieldOfViewSpinBox(), panel->BackendComboBox()});
        savedBin = PathManager.AbsolutePath("bin");
        const fs::path bin = GuiTest::MakeTemporaryDirectory();
        const fs::path script = bin / Gui::ViewerExecutableName;
        // A shell script in the test's own bin folder that runs the real viewer from the original
        // bin with every argument passed on unchanged.
        std::ofstream(script) << "#!/bin/sh\nexec '"
                              << (savedBin / Gui::ViewerExecutableName).string() << "' \"$@\"\n";
        // Sets owner read, write and execute, so the script can be run.
        fs::permissions(script, fs::perms::owner_all);
        PathManager.RegisterAbsolutePath("bin", bin);
    }
    void TearDown() override {
        // Stops the viewer link first, then unregisters the widgets so the settings manager holds
        // no pointers to the panel that is destroyed afterwards, and finally puts the original bin
        // folder back.
        link.Stop();
        Gui::SettingsManager::Current().SetPreviewSettingsWidgets({});
        PathManager.RegisterAbsolutePath("bin", savedBin);
    }
    std::string ViewerLog() const {
        // Read again on every call, so polling sees lines the viewer has written since.
        return GuiTest::ReadFile(PathManager.AbsolutePath("log") / "tev.log");
    }
    bool ViewerLogged(const std::string& text, int milliseconds = 20000) {
        // Polls the viewer's log until the text appears or the time runs out, 20000 ms unless
        // given.
        return GuiTest::WaitUntil([&] { return ViewerLog().find(text) != std::string::npos; },
                                  milliseconds);
    }

    std::unique_ptr<Gui::PreviewSidePanel> panel;
    Gui::TevIpc link;
    fs::path savedBin;
};

TEST_F(PreviewCard, ATemporaryRigLivesAsLongAsTheRenderAndTheImagesReachTheViewer) {
    Core::TrackballCamera camera;
    // Rig id 0 names no scene, so the card builds a temporary rig with one camera and one emitter
    // for this render.
    auto* card = new Gui::TrackingWidgetPreview(camera, 0.5f, 0, &link);
    EXPECT_TRUE(card->TemporaryRig());
    const RigCount during = CountRigs("TemporaryPreviewRig");
    EXPECT_EQ(during.rigs, 1);
    EXPECT_EQ(during.cameras, 1u);
    EXPECT_EQ(during.emitters, 1u);
    // The description is built from the registered widgets: 16 x 12 pixels and 4 samples on the
    // CPU back-end.
    EXPECT_EQ(card->JobState().description, "16x12 4 spp on CPU");
    EXPECT_NE(
        card->JobState().detail.indexOf("<b>Surface roughness</b></td><td align=\"left\">0.5</td>"),
        -1)
        << card->JobState().detail.toStdString();
    EXPECT_NE(card->JobState().detail.indexOf("<td align=\"left\">45</td>"), -1);

    bool finished = false;
    QObject::connect(card, &Gui::TrackingWidget::JobFinished, card, [&] { finished = true; });
    card->Start();
    // Names carry a pair number; the first pair ends in " (00)".
    const auto [denoised, raw] = card->ImageNames();
    EXPECT_TRUE(raw.startsWith("Raw ") && raw.endsWith(" (00)")) << raw.toStdString();
    EXPECT_TRUE(denoised.startsWith("Denoised ") && denoised.endsWith(" (00)"));
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return finished; }, 120000));
    EXPECT_EQ(card->JobState().status, Base::JobStatus::Completed);
    // The temporary rig is removed once the render has finished.
    EXPECT_EQ(CountRigs("TemporaryPreviewRig").rigs, 0);
    EXPECT_TRUE(ViewerLogged("create \"" + raw.toStdString() + "\" 16x12 R,G,B,A focus"))
        << ViewerLog();
    EXPECT_TRUE(ViewerLogged("update \"" + denoised.toStdString() + "\" 0,0 16x12 R,G,B,A focus"))
        << ViewerLog();

    // "Open image" opens the next pair and refreshes it.
    ASSERT_NE(card->OpenImageButton(), nullptr);
    // Each click opens a new pair, so its names end in " (01)".
    card->OpenImageButton()->click();
    const auto [denoised1, raw1] = card->ImageNames();
    EXPECT_TRUE(raw1.endsWith(" (01)"));
    EXPECT_TRUE(ViewerLogged("update \"" + raw1.toStdString() + "\" 0,0 16x12 R,G,B,A focus"))
        << ViewerLog();
    delete card;
}

TEST_F(PreviewCard, AChosenSceneGetsACameraForTheRenderOnly) {
    panel->ConnectSignals();
    const uint32_t rig = panel->CurrentPreviewRig();
    ASSERT_NE(rig, 0u);
    Core::TrackballCamera camera;
    // An existing rig is used as it is; the card only adds a camera to it for the render.
    auto* card = new Gui::TrackingWidgetPreview(camera, 0.25f, rig, &link);
    EXPECT_FALSE(card->TemporaryRig());
    EXPECT_EQ(CountRigs("Preview Scene").cameras, 1u);
    bool finished = false;
    QObject::connect(card, &Gui::TrackingWidget::JobFinished, card, [&] { finished = true; });
    card->Start();
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return finished; }, 120000));
    const RigCount after = CountRigs("Preview Scene");
    EXPECT_EQ(after.rigs, 1);
    // After the render the rig is still there but its camera is gone, so the scene ends as it was.
    EXPECT_EQ(after.cameras, 0u);
    delete card;
}

TEST_F(PreviewCard, ARigIdThatNamesNoRigRendersATemporaryOne) {
    Core::TrackballCamera camera;
    // An id that names no node falls back to a temporary rig, as with id 0.
    auto* card = new Gui::TrackingWidgetPreview(camera, 0.25f, 999999, &link);
    EXPECT_TRUE(card->TemporaryRig());
    EXPECT_EQ(CountRigs("TemporaryPreviewRig").rigs, 1);
    bool finished = false;
    QObject::connect(card, &Gui::TrackingWidget::JobFinished, card, [&] { finished = true; });
    card->Start();
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return finished; }, 120000));
    EXPECT_EQ(CountRigs("TemporaryPreviewRig").rigs, 0);
    delete card;
}

// Deleting the card while its render runs, as closing the window does: the render is stopped
// before the card's members go (its progress reports write into them), and is not waited for.
TEST_F(PreviewCard, DeletingTheCardStopsItsRender) {
    panel->WidthSpinBox()->setValue(128);
    panel->HeightSpinBox()->setValue(96);
    // Large enough, 10000 samples at 128 x 96, that the render is certainly still running when the
    // card is deleted.
    panel->SampleCountSpinBox()->setValue(10000);
    Core::TrackballCamera camera;
    auto* card = new Gui::TrackingWidgetPreview(camera, 0.5f, 0, &link);
    int passes = 0;
    QObject::connect(card, &Gui::TrackingWidget::JobSubjob, card, [&] { ++passes; });
    card->Start();
    // Passes whose reports read and denoise the film have run; thousands of samples are to come.
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return passes >= 6; }, 120000));
    ASSERT_TRUE(card->HasJob());
    QElapsedTimer deleting;
    deleting.start();
    delete card;
    // The delete must return within 10 s, far below the time the full render would take, so it
    // cannot have waited for the render to finish.
    EXPECT_LT(deleting.elapsed(), 10000);
    // The temporary rig is removed even though the render was stopped.
    EXPECT_EQ(CountRigs("TemporaryPreviewRig").rigs, 0);
}

TEST(PreviewWorkspace, TheRenderActionFollowsTheLongRunningFlag) {
    GuiTest::SharedApplication();
    GuiTest::EnsureController();
    Gui::ApplicationWindow window;
    ASSERT_NE(Gui::PreviewTabInstance, nullptr);
    QAction* render = Gui::PreviewTabInstance->findChild<QAction*>("ActionRender");
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->text(), "&Render preview");
    EXPECT_TRUE(render->isEnabled());
    // The action follows the window's long-running flag in both directions.
    window.SetLongRunningActionsEnabled(false);
    EXPECT_FALSE(render->isEnabled());
    window.SetLongRunningActionsEnabled(true);
    EXPECT_TRUE(render->isEnabled());
    // The side panel's Render button shows the action; a preview scene exists from the start.
    Gui::PreviewSidePanel* panel = Gui::PreviewTabInstance->SidePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(panel->CurrentPreviewRig(), 0u);
    auto* button = panel->findChild<Gui::SpectrumActionButton*>("PreviewSidePanelRenderButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->defaultAction(), render);
}

// The spot model in a 70/30 mix of two resins, sliced, then rendered at 256 x 256 and 64 samples
// through the card into our viewer; on an X server the screen is saved during and after the render
// (in "preview-screens" of the build folder).
TEST_F(PreviewCard, SpotRendersIntoTheViewer) {
    Controller::Controller& controller = GuiTest::EnsureController();
    // The active profile gets its materials back afterwards, for the tests that follow.
    struct MaterialsRestorer {
        // Declared before saved, so the reference is bound before saved's initializer reads the
        // profile's material config.
        Printer::Profile& profile;
        Materials::MaterialConfig saved = profile.MaterialConfig();
        // Runs when the test leaves its body, also when an ASSERT returns early, so later tests
        // get the original materials back.
        ~MaterialsRestorer() { profile.SetMaterialConfig(saved); }
    } restorer{controller.ActivePrinterProfile()};
    Materials::MaterialConfig config;
    for (const char* name : {"Alabaster White", "Bright Magenta"}) {
        Materials::Material resin;
        resin.manufacturer = "Prusa Polymers";
        resin.name = std::string("Prusament Resin Model ") + name;
        resin.friendlyName = name;
        config.materials.push_back(resin);
    }
    controller.ActivePrinterProfile().SetMaterialConfig(config);
    Controller::LoadModelOutput loaded;
    Base::Job load = controller.LoadModel(
        {fs::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj", Base::LengthUnitType::MM}, loaded,
        nullptr, nullptr, nullptr);
    load.RunAsync();
    load.Wait();
    ASSERT_EQ(load.GetStatus(), Base::JobStatus::Completed) << load.GetMessage();
    Eigen::Vector3f centre;
    float extent = 0.0f;
    {
        SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
        SceneGraph::MutableSceneGraph edit = master.Edit();
        SceneGraph::Node& model = edit.EditNode(loaded.nodeId);
        Component::TransformHandler(model).SetScale(Eigen::Vector3f::Constant(15.0f));
        // A 0.7/0.3 mix of the two resins set above.
        model.EditComponent<Component::MaterialRatiosComponent>().value = Eigen::Vector2d(0.7, 0.3);
        Component::SetMaterialSource(model, 0);
        // Centre and diagonal length of the world box after scaling by 15; the camera is placed
        // from these.
        const Component::Box box = Component::ComputeWorldBoundingBox(model, edit);
        centre = 0.5f * (box.min + box.max);
        extent = (box.max - box.min).norm();
        master.Commit(edit);
    }
    // Sliced first: the render shows the halftoned object.
    Base::Job slice = controller.Slice(Gui::SettingsManager::Current().GetSliceSettings(), nullptr,
                                       nullptr, nullptr);
    slice.RunAsync();
    slice.Wait();
    ASSERT_EQ(slice.GetStatus(), Base::JobStatus::Completed) << slice.GetMessage();
    ASSERT_TRUE(Component::IsVoxelized(*controller.SceneGraph().Read().NodeById(loaded.nodeId)));

    panel->WidthSpinBox()->setValue(256);
    panel->HeightSpinBox()->setValue(256);
    panel->SampleCountSpinBox()->setValue(64);
    panel->FieldOfViewSpinBox()->setValue(35.0);
    const Core::TrackballCamera camera(
        centre + Eigen::Vector3f(0.9f, -1.4f, 0.6f).normalized() * extent * 1.5f, centre);

    const fs::path screens = fs::path(LUMETRA_BINARY_DIR) / "preview-screens";
    // Screens are grabbed only when Qt runs on the X11 platform.
    const bool onScreen = qgetenv("QT_QPA_PLATFORM") == "xcb";
    auto grab = [&](const std::string& name) {
        if (!onScreen) return;
        fs::create_directories(screens);
        // The grab program is taken from the original bin folder, not from the wrapper folder of
        // this test.
        QProcess::execute(QString::fromStdString((savedBin / "viewer_screen_grab").string()),
                          {QString::fromStdString((screens / name).string())});
    };

    auto* card = new Gui::TrackingWidgetPreview(camera, 0.1f, 0, &link);
    bool finished = false;
    QObject::connect(card, &Gui::TrackingWidget::JobFinished, card, [&] { finished = true; });
    card->Start();
    const auto [denoised, raw] = card->ImageNames();
    EXPECT_TRUE(ViewerLogged("update \"" + raw.toStdString() + "\""));
    // Waits up to 3 s, whatever the result, so the grab below shows the render still under way.
    GuiTest::WaitUntil([&] { return finished; }, 3000);
    grab("spot-during.png");
    // The full render may take up to 850000 ms.
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return finished; }, 850000));
    EXPECT_EQ(card->JobState().status, Base::JobStatus::Completed)
        << card->JobState().failureMessage.toStdString();
    EXPECT_TRUE(ViewerLogged("update \"" + denoised.toStdString() + "\" 0,0 256x256 R,G,B,A focus"))
        << ViewerLog();
    // A pause of 1.5 s with no condition, leaving the viewer time to draw the last image before
    // the grab.
    GuiTest::WaitUntil([] { return false; }, 1500);
    grab("spot-after-denoised.png");
    EXPECT_EQ(CountRigs("TemporaryPreviewRig").rigs, 0);
    card->OpenImageButton()->click();
    EXPECT_TRUE(ViewerLogged(" (01)\" 0,0 256x256 R,G,B,A focus")) << ViewerLog();
    delete card;
}

// The shipped maps light the render: a camera looking straight up (or down) sees the map's sky (or
// ground) in the render of the preview scene with the map chosen in the side panel.
TEST_F(PreviewCard, AShippedMapLightsTheRender) {
    panel->ConnectSignals();
    QComboBox* emitters = panel->EmitterComboBox();
    panel->WidthSpinBox()->setValue(24);
    panel->HeightSpinBox()->setValue(24);
    panel->SampleCountSpinBox()->setValue(4);
    // Straight up, or straight down.
    auto cameraLooking = [](float z) {
        // At the origin looking at a point 10 units along +z or -z; only the sign of z decides
        // whether it looks up or down.
        Core::TrackballCamera camera(Eigen::Vector3f::Zero(), Eigen::Vector3f(0.0f, 0.0f, z));
        // Y is set as the up direction because looking along z leaves any up vector along z
        // undefined.
        camera.SetUp(Eigen::Vector3f::UnitY());
        return camera;
    };

    struct Case {
        const char* emitter;
        bool up;
        // Checks the mean linear colour of the raw image.
        std::function<void(const Eigen::Array3d&)> check;
    };
    const std::vector<Case> cases = {
        {"Constant", true,
         [](const Eigen::Array3d& mean) {
             // The constant emitter is white by default, so every channel's mean is 1 within 2%.
             EXPECT_TRUE(mean.isApprox(Eigen::Array3d::Ones(), 0.02));
         }},
        // Grey, brightest at the zenith: 0.6 there, evenly in every channel.
        {"neutral_grey", true,
         [](const Eigen::Array3d& mean) {
             EXPECT_NEAR(mean.x(), 0.595, 0.015);
             EXPECT_NEAR(mean.y(), mean.x(), 0.005);
             EXPECT_NEAR(mean.z(), mean.x(), 0.005);
         }},
        // A blue sky away from the sun above, a dim brownish ground below.
        {"sky", true,
         [](const Eigen::Array3d& mean) {
             EXPECT_GT(mean.z(), 1.5 * mean.x());
             EXPECT_GT(mean.z(), mean.y());
             EXPECT_LT(mean.z(), 1.0);
         }},
        {"sky", false,
         [](const Eigen::Array3d& mean) {
             EXPECT_GT(mean.x(), mean.y());
             EXPECT_GT(mean.y(), mean.z());
             EXPECT_LT(mean.maxCoeff(), 0.2);
         }},
        // A dark studio whose soft boxes stand lower than the camera looks.
        {"studio", true, [](const Eigen::Array3d& mean) { EXPECT_LT(mean.maxCoeff(), 0.1); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message()
                     << test.emitter << (test.up ? " looking up" : " looking down"));
        const int index = emitters->findText(test.emitter);
        ASSERT_GE(index, 0) << "not offered";
        emitters->setCurrentIndex(index);
        auto* card = new Gui::TrackingWidgetPreview(cameraLooking(test.up ? 10.0f : -10.0f), 0.25f,
                                                    panel->CurrentPreviewRig(), &link);
        bool finished = false;
        QObject::connect(card, &Gui::TrackingWidget::JobFinished, card, [&] { finished = true; });
        card->Start();
        ASSERT_TRUE(GuiTest::WaitUntil([&] { return finished; }, 120000));
        EXPECT_EQ(card->JobState().status, Base::JobStatus::Completed)
            << card->JobState().failureMessage.toStdString();
        const auto image = card->RawImage();
        ASSERT_NE(image, nullptr);
        // 24 x 24 gives 576 pixels.
        ASSERT_EQ(image->PixelCount(), 24u * 24u);
        Eigen::Array3d sum = Eigen::Array3d::Zero();
        for (size_t pixel = 0; pixel < image->PixelCount(); ++pixel)
            sum += (*image)(pixel).head<3>().cast<double>();
        const Eigen::Array3d mean = sum / double(image->PixelCount());
        SCOPED_TRACE(testing::Message() << "mean " << mean.transpose());
        test.check(mean);
        delete card;
    }
}

}  // namespace
