// The preview side panel: its settings and their round trip through the settings file, the
// preview scene list and the environment emitters built from the two map folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <variant>

#include "GuiTestSupport.h"
#include "JobsTestSupport.h"
#include "components/NameComponent.h"
#include "controller/Controller.h"
#include "gui/preview/EnvironmentMaps.h"
#include "gui/preview/PreviewSidePanel.h"
#include "gui/window/Application.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/StartUp.h"
#include "gui/window/Workspaces.h"
#include "rendering/PreviewRigComponents.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, then writes the single byte "x", so a file named like
// a map or a thumbnail exists but holds no readable image.
void Touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Uses the error_code overload so a folder that cannot be listed sets the error instead of
// throwing; true means opening the listing failed.
bool CannotOpen(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    return bool(error);
}

// A folder the scan cannot open: without permissions, or (as root, who reads everything) a
// link to a kernel folder that even root may not list.
fs::path MakeUnreadableFolder(const fs::path& parent) {
    // Tries two ways in order and returns the first one the scan really fails to open, or an empty
    // path when neither works; callers treat that empty path as "nothing here is unreadable".
    const fs::path folder = parent / "locked";
    fs::create_directories(folder);
    // For an ordinary user a folder with no permissions at all cannot be listed, but root still
    // opens it, so CannotOpen decides whether this attempt counts.
    fs::permissions(folder, fs::perms::none);
    if (CannotOpen(folder)) return folder;
    const fs::path link = parent / "kernel";
    // Only used when the locked folder still opened; the link is kept only if it resolves to a
    // folder and listing it still fails.
    fs::create_symlink("/proc/1/map_files", link);
    if (fs::is_directory(link) && CannotOpen(link)) return link;
    return {};
}

// The controller and the application, once per test program.
void EnsureController() {
    // The application object has to exist before the controller is started, so the order of these
    // two calls matters.
    GuiTest::SharedApplication();
    GuiTest::EnsureController();
}

// Two map folders of the test's own, registered under the names the panel reads.
class MapFolders {
public:
    // Saves the two registered folders before replacing them, so the destructor can put them back
    // and later tests in the same program see the original map folders again.
    MapFolders() {
        saved = {PathManager.AbsolutePath("data/envmaps"),
                 PathManager.AbsolutePath("appdata/envmaps")};
        root = GuiTest::MakeTemporaryDirectory();
        fs::create_directories(data());
        fs::create_directories(user());
        // The panel reads its maps through these two registered names, so after this each test
        // sees only the files it creates in its own temporary folders.
        PathManager.RegisterAbsolutePath("data/envmaps", data());
        PathManager.RegisterAbsolutePath("appdata/envmaps", user());
    }
    ~MapFolders() {
        PathManager.RegisterAbsolutePath("data/envmaps", saved[0]);
        PathManager.RegisterAbsolutePath("appdata/envmaps", saved[1]);
    }
    fs::path data() const { return root / "data"; }
    fs::path user() const { return root / "user"; }

private:
    fs::path root;
    std::array<fs::path, 2> saved;
};

// Item texts in combo-box order, so a test can compare the whole list, order included, in one
// expectation.
QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int index = 0; index < box->count(); ++index) items << box->itemText(index);
    return items;
}

const Rendering::EnvEmitterComponent* Emitter(uint32_t id) {
    // The snapshot is static so that the node, and with it the returned component pointer,
    // outlives this call; each call reads a fresh snapshot over the previous one, so a pointer
    // stays usable only until the next call.
    static SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    snapshot = ControllerSingleton.SceneGraph().Read();
    const SceneGraph::Node* node = snapshot.NodeById(id);
    return node ? node->GetComponent<Rendering::EnvEmitterComponent>() : nullptr;
}

struct Panel {
    Gui::PreviewSidePanel panel;
    // Signals are connected before any test changes a widget, so preset, emitter and scene changes
    // reach the panel's handlers and the scene graph.
    Panel() {
        panel.ConnectSignals();
        panel.SetTexts();
        panel.SetPanelWidth(300);
    }
};

TEST(PreviewSidePanel, StartsWithItsDefaults) {
    EnsureController();
    MapFolders folders;
    Panel fixture;
    Gui::PreviewSidePanel& panel = fixture.panel;
    EXPECT_EQ(panel.PresetsComboBox()->currentText(), "Custom");
    EXPECT_EQ(panel.WidthSpinBox()->value(), 512);
    EXPECT_EQ(panel.HeightSpinBox()->value(), 512);
    EXPECT_EQ(panel.FieldOfViewSpinBox()->text(), "45.00");
    EXPECT_EQ(panel.SampleCountSpinBox()->value(), 64);
    EXPECT_EQ(panel.BackendComboBox()->currentText(), "CPU");
    EXPECT_EQ(panel.BackendComboBox()->currentData().toString(), "scalar_rgb");
    EXPECT_FLOAT_EQ(panel.SurfaceRoughness(), 0.25f);
    EXPECT_NE(panel.CurrentPreviewRig(), 0u);

    // One step up from 1 lands on 17, so the sample count does not step by one.
    panel.SampleCountSpinBox()->setValue(1);
    panel.SampleCountSpinBox()->stepUp();
    EXPECT_EQ(panel.SampleCountSpinBox()->value(), 17);

    // A preset sets both sizes and stays; a hand edit switches to "Custom", which keeps them.
    panel.PresetsComboBox()->setCurrentText("1920x1080 (16:9)");
    EXPECT_EQ(panel.WidthSpinBox()->value(), 1920);
    EXPECT_EQ(panel.HeightSpinBox()->value(), 1080);
    EXPECT_EQ(panel.PresetsComboBox()->currentText(), "1920x1080 (16:9)");
    // Changing a single size by hand is enough to drop the preset, while the other size keeps the
    // value the preset gave it.
    panel.HeightSpinBox()->setValue(1000);
    EXPECT_EQ(panel.PresetsComboBox()->currentText(), "Custom");
    EXPECT_EQ(panel.WidthSpinBox()->value(), 1920);
}

TEST(PreviewSidePanel, SettingsComeBackFromTheSettingsFile) {
    EnsureController();
    MapFolders folders;
    const fs::path file = GuiTest::MakeTemporaryDirectory() / "settings.ini";
    {
        Panel fixture;
        Gui::PreviewSidePanel& panel = fixture.panel;
        // Index 5 of the preset list is the 1280x960 entry that the second panel is expected to
        // show after restoring.
        panel.PresetsComboBox()->setCurrentIndex(5);
        panel.FieldOfViewSpinBox()->setValue(60.5);
        panel.SampleCountSpinBox()->setValue(256);
        panel.RoughnessSpinBox()->setValue(0.5);
        QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
        // The QSettings object goes out of scope at the end of this block and writes the file
        // before the second panel reads it.
        panel.SaveUiState(settings);
    }
    {
        Panel fixture;
        Gui::PreviewSidePanel& panel = fixture.panel;
        QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
        panel.RestoreUiState(settings);
        EXPECT_EQ(panel.PresetsComboBox()->currentText(), "1280x960 (4:3)");
        EXPECT_EQ(panel.WidthSpinBox()->value(), 1280);
        EXPECT_EQ(panel.HeightSpinBox()->value(), 960);
        EXPECT_DOUBLE_EQ(panel.FieldOfViewSpinBox()->value(), 60.5);
        EXPECT_EQ(panel.SampleCountSpinBox()->value(), 256);
        EXPECT_DOUBLE_EQ(panel.RoughnessSpinBox()->value(), 0.5);
    }

    // Each case writes raw values under the keys the panel restores from; presetText, the expected
    // sizes and backendText are what the panel must show afterwards.
    struct Case {
        const char* what;
        QVariant preset, width, height, backend;
        QString presetText;
        int expectedWidth, expectedHeight;
        QString backendText;
    };
    // Preset 3 is kept only when the stored sizes match it (1024 x 1024); with 800 x 1024 it
    // becomes "Custom" and the stored sizes stay. Back-end index 2 is the greyed GPU row, and 9,
    // -3 and "fast" name no usable row, so all of these fall back to "CPU".
    const std::vector<Case> cases = {
        {"a preset with its sizes", 3, 1024, 1024, 0, "1024x1024 (1:1)", 1024, 1024, "CPU"},
        {"a preset with other sizes", 3, 800, 1024, 0, "Custom", 800, 1024, "CPU"},
        {"a greyed back-end", 0, 640, 480, 2, "Custom", 640, 480, "CPU"},
        {"indexes out of range", 42, 640, 480, 9, "Custom", 640, 480, "CPU"},
        {"negative indexes", -1, 640, 480, -3, "Custom", 640, 480, "CPU"},
        {"text that is no number", "wide", 640, 480, "fast", "Custom", 640, 480, "CPU"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case gets its own file, so no value written by an earlier case can be read back
        // here.
        const fs::path caseFile = GuiTest::MakeTemporaryDirectory() / "settings.ini";
        {
            // This QSettings object is closed at the end of the block, so the values are on disk
            // before the panel opens the file.
            QSettings settings(QString::fromStdString(caseFile.string()), QSettings::IniFormat);
            settings.setValue("Settings/previewResolutionPresetsComboBox", test.preset);
            settings.setValue("Settings/previewResolutionWidthSpinBox", test.width);
            settings.setValue("Settings/previewResolutionHeightSpinBox", test.height);
            settings.setValue("Settings/previewComputationModeComboBox", test.backend);
        }
        Panel fixture;
        Gui::PreviewSidePanel& panel = fixture.panel;
        QSettings settings(QString::fromStdString(caseFile.string()), QSettings::IniFormat);
        panel.RestoreUiState(settings);
        EXPECT_EQ(panel.PresetsComboBox()->currentText(), test.presetText);
        EXPECT_EQ(panel.WidthSpinBox()->value(), test.expectedWidth);
        EXPECT_EQ(panel.HeightSpinBox()->value(), test.expectedHeight);
        EXPECT_EQ(panel.BackendComboBox()->currentText(), test.backendText);
        // The field of view is never written in these files, so restoring must leave it at its
        // default of 45.
        EXPECT_DOUBLE_EQ(panel.FieldOfViewSpinBox()->value(), 45.0);  // absent: unchanged
    }
}

TEST(PreviewSidePanel, TheGpuBackendIsGreyedWithoutADevice) {
    EnsureController();
    MapFolders folders;
    Panel fixture;
    auto* model = qobject_cast<QStandardItemModel*>(fixture.panel.BackendComboBox()->model());
    ASSERT_NE(model, nullptr);
    // The model has three rows: CPU, the LLVM-based CPU row and the GPU row, in that order.
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->item(2)->text(), "GPU (NVIDIA CUDA)");
    EXPECT_FALSE(model->item(2)->isEnabled());
    EXPECT_TRUE(model->item(0)->isEnabled());
    // The second row is enabled exactly when the controller reports the LLVM back-end, so the test
    // holds on machines with or without it.
    EXPECT_EQ(model->item(1)->isEnabled(),
              ControllerSingleton.HasBackend(Rendering::RendererBackend::LLVM));
}

TEST(PreviewSidePanel, EnvironmentMapsFollowBothFolders) {
    EnsureController();
    MapFolders folders;
    // One map in the shipped folder and the rest in the user folder: the thumbnail is not offered
    // as a map, the map two folders down is found, and the upper-case extension is left out.
    Touch(folders.data() / "a.exr");
    Touch(folders.user() / "b.exr");
    Touch(folders.user() / "b_preview.png");
    Touch(folders.user() / "nested" / "deeper" / "d.exr");
    Touch(folders.user() / "upper.EXR");  // extensions compare exactly
    Panel fixture;
    Gui::PreviewSidePanel& panel = fixture.panel;
    QComboBox* emitters = panel.EmitterComboBox();
    // "Constant" comes first, then the maps from both folders by name, so the list reads Constant,
    // a, b, d.
    EXPECT_EQ(Items(emitters), (QStringList{"Constant", "a", "b", "d"}));
    EXPECT_EQ(emitters->currentText(), "Constant");
    // With the constant emitter current, the colour row is shown and the thumbnail row hidden;
    // choosing a map swaps the two.
    EXPECT_FALSE(panel.ColorRow()->isHidden());
    EXPECT_TRUE(panel.ThumbnailRow()->isHidden());
    EXPECT_EQ(panel.ColorButton()->Color(), QColor(255, 255, 255));

    emitters->setCurrentText("b");
    // The tooltip role of a map item holds the full path of its file.
    EXPECT_EQ(emitters->currentData(Qt::ToolTipRole).toString(),
              QString::fromStdString((folders.user() / "b.exr").string()));
    EXPECT_TRUE(panel.ColorRow()->isHidden());
    EXPECT_FALSE(panel.ThumbnailRow()->isHidden());
    // The placeholder thumbnail is no image: the label stays empty.
    EXPECT_TRUE(panel.ThumbnailLabel()->pixmap(Qt::ReturnByValue).isNull());

    // The current map is deleted: the smallest id ("Constant") becomes current.
    fs::remove(folders.user() / "b.exr");
    // Reloading after a file is gone drops its item; since that map was current, the current item
    // moves to "Constant".
    panel.reloadEnvironmentMaps();
    EXPECT_EQ(Items(emitters), (QStringList{"Constant", "a", "d"}));
    EXPECT_EQ(emitters->currentText(), "Constant");

    // A new map is added without changing the current emitter; a second reload changes nothing.
    emitters->setCurrentText("a");
    Touch(folders.data() / "c.exr");
    panel.reloadEnvironmentMaps();
    EXPECT_EQ(Items(emitters), (QStringList{"Constant", "a", "c", "d"}));
    EXPECT_EQ(emitters->currentText(), "a");
    // The data of each item is the id of its emitter node; reading it before a second reload lets
    // the test check that a reload keeps the existing node of a map instead of making a new one.
    const uint32_t cId = emitters->itemData(2).toUInt();
    panel.reloadEnvironmentMaps();
    EXPECT_EQ(Items(emitters), (QStringList{"Constant", "a", "c", "d"}));
    EXPECT_EQ(emitters->itemData(2).toUInt(), cId);

    // A folder that cannot be read costs only itself.
    const fs::path unreadable = MakeUnreadableFolder(folders.user());
    // Skipped rather than failed when neither the permission trick nor the kernel link gives a
    // folder the scan cannot list, as happens under some sandboxes.
    if (unreadable.empty()) GTEST_SKIP() << "no folder here is unreadable";
    const fs::path log = GuiTest::CaptureLog("unreadable-envmaps");
    panel.reloadEnvironmentMaps();
    // The unreadable folder inside the user folder is skipped, while the maps found elsewhere stay
    // in the list.
    EXPECT_EQ(Items(emitters), (QStringList{"Constant", "a", "c", "d"}));
    // The logger is shut down so that everything it wrote is in the captured file before the file
    // is read.
    BaseLogger.Shutdown(true);
    const std::string text = GuiTest::ReadFile(log);
    EXPECT_NE(text.find("Environment map folder " + unreadable.string() + " skipped"),
              std::string::npos)
        << text;
    std::error_code ignored;
    // Gives the locked folder its permissions back so it can be listed and removed again; any
    // error is ignored.
    fs::permissions(folders.user() / "locked", fs::perms::owner_all, ignored);
}

TEST(PreviewSidePanel, TheConstantColourIsStoredLinear) {
    EnsureController();
    MapFolders folders;
    Touch(folders.data() / "a.exr");
    Panel fixture;
    Gui::PreviewSidePanel& panel = fixture.panel;
    // Item 0 is "Constant", and its data is the id of the constant emitter node.
    const uint32_t constantId = panel.EmitterComboBox()->itemData(0).toUInt();
    QColor grey;
    // A colour of 0.5 per channel in the button's space; in linear light that is ((0.5 + 0.055) /
    // 1.055)^2.4, about 0.214, which is what the emitter must store.
    grey.setRgbF(0.5, 0.5, 0.5);
    panel.ColorButton()->SetColor(grey);
    const auto* emitter = Emitter(constantId);
    ASSERT_NE(emitter, nullptr);
    const auto& constant = std::get<Rendering::ConstantEmitterSettings>(emitter->settings);
    EXPECT_NEAR(constant.radiance.x(), 0.214, 0.001);
    EXPECT_NEAR(constant.radiance.z(), 0.214, 0.001);

    // Switching to the map and back makes the panel rebuild the button colour from the stored
    // linear value; 0.214 converted back gives 0.5 again, within rounding.
    panel.EmitterComboBox()->setCurrentIndex(1);
    panel.EmitterComboBox()->setCurrentIndex(0);
    EXPECT_NEAR(panel.ColorButton()->Color().redF(), 0.5, 0.003);
}

TEST(PreviewSidePanel, ScenesAreRenamedTrimmedAndDeleted) {
    EnsureController();
    MapFolders folders;
    Panel fixture;
    Gui::PreviewSidePanel& panel = fixture.panel;
    QComboBox* scenes = panel.SceneComboBox();
    ASSERT_EQ(scenes->count(), 1);
    const uint32_t rig = panel.CurrentPreviewRig();
    auto storedName = [rig] {
        const auto snapshot = ControllerSingleton.SceneGraph().Read();
        return snapshot.NodeById(rig)->GetComponent<Component::NameComponent>()->name;
    };
    EXPECT_EQ(storedName(), "Preview Scene");

    QString text = "  Studio  ";
    // The validator's fixup trims the surrounding spaces, "  Studio  " becoming "Studio", as it
    // would for typed text.
    scenes->lineEdit()->validator()->fixup(text);
    scenes->lineEdit()->setText(text);
    // Emitted by hand because nothing here moves focus; this is the signal on which the new name
    // is written to the rig's name component.
    emit scenes->lineEdit()->editingFinished();
    EXPECT_EQ(storedName(), "Studio");
    EXPECT_EQ(scenes->itemText(0), "Studio");

    QString blank = "   ";
    scenes->lineEdit()->validator()->fixup(blank);
    // A name that is only spaces is replaced by the current scene name rather than accepted as
    // empty.
    EXPECT_EQ(blank, "Studio");

    // Deleting the only scene empties the list; the render then builds a temporary rig.
    auto* deleteButton = panel.findChild<QAbstractButton*>("PreviewSidePanelDeleteSceneButton");
    ASSERT_NE(deleteButton, nullptr);
    deleteButton->click();
    // Deleting the only scene leaves no rig: the id drops to 0, the list is disabled, the
    // environment group is hidden and the node is gone from the scene graph.
    EXPECT_EQ(scenes->count(), 0);
    EXPECT_EQ(panel.CurrentPreviewRig(), 0u);
    EXPECT_FALSE(scenes->isEnabled());
    EXPECT_TRUE(panel.EnvironmentGroup()->isHidden());
    EXPECT_EQ(ControllerSingleton.SceneGraph().Read().NodeById(rig), nullptr);

    // A new scene makes a rig again and shows the environment group.
    panel.NewSceneAction()->trigger();
    EXPECT_EQ(scenes->count(), 1);
    EXPECT_NE(panel.CurrentPreviewRig(), 0u);
    EXPECT_FALSE(panel.EnvironmentGroup()->isHidden());
}

TEST(PreviewEnvironmentMaps, FindsEachMapOnceAndThumbnailsBesideIt) {
    EnsureController();
    const fs::path root = GuiTest::MakeTemporaryDirectory();
    Touch(root / "one.exr");
    Touch(root / "sub" / "two.exr");
    Touch(root / "sub" / "two.exr.txt");
    fs::create_directories(root / "folder.exr");
    const auto maps = Gui::FindEnvironmentMaps({root, root, root / "missing"});
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(Gui::EnvironmentMapThumbnail(root / "sub" / "two.exr"),
              root / "sub" / "two_preview.png");
}

// One run of the program in a process of its own, started by PreviewRestart below on a per-user
// folder that outlives the process: the phase sets or checks the preview panel, then the window
// closes through the exit box (which saves the layout) and the program shuts down.
TEST(PreviewRestartRun, Phase) {
    // Without this variable the test is skipped, so it does nothing in an ordinary run of the test
    // program.
    const char* phaseVariable = std::getenv("LUMETRA_PREVIEW_RESTART");
    if (phaseVariable == nullptr) GTEST_SKIP() << "runs as a child of PreviewRestart";
    const std::string phase = phaseVariable;
    // Keeps the Vulkan driver loaded for the life of the process; see the renderer shutdown in the
    // shared support for why an unloaded driver matters.
    GuiTest::KeepVulkanDriverLoaded();
    Gui::InitResources();
    std::string program = "lumetra";
    // StartUp takes a mutable argv, so the program name lives in a local string whose buffer stays
    // valid for the whole run.
    char* argv[] = {program.data(), nullptr};
    int argc = 1;
    Gui::Application holder;
    StartUp(holder, argc, argv);
    ASSERT_NE(Gui::PreviewTabInstance, nullptr);
    Gui::PreviewSidePanel& panel = *Gui::PreviewTabInstance->SidePanel();
    // Whether the second back-end row can be chosen on this machine; the set phase chooses it only
    // when it can, and the check phase expects the same row.
    const bool wavefront = ControllerSingleton.HasBackend(Rendering::RendererBackend::LLVM);
    if (phase == "set") {
        panel.PresetsComboBox()->setCurrentText("1280x960 (4:3)");
        panel.FieldOfViewSpinBox()->setValue(60.5);
        panel.SampleCountSpinBox()->setValue(256);
        panel.BackendComboBox()->setCurrentIndex(wavefront ? 1 : 0);
        panel.RoughnessSpinBox()->setValue(0.5);
        // Only "Constant" and the three shipped maps are offered, because the user's map folder is
        // still empty on the first run.
        EXPECT_EQ(Items(panel.EmitterComboBox()),
                  (QStringList{"Constant", "neutral_grey", "sky", "studio"}));
    } else if (phase == "check") {
        EXPECT_EQ(panel.PresetsComboBox()->currentText(), "1280x960 (4:3)");
        EXPECT_EQ(panel.WidthSpinBox()->value(), 1280);
        EXPECT_EQ(panel.HeightSpinBox()->value(), 960);
        EXPECT_DOUBLE_EQ(panel.FieldOfViewSpinBox()->value(), 60.5);
        EXPECT_EQ(panel.SampleCountSpinBox()->value(), 256);
        EXPECT_EQ(panel.BackendComboBox()->currentText(), wavefront ? "CPU (Wavefront)" : "CPU");
        EXPECT_DOUBLE_EQ(panel.RoughnessSpinBox()->value(), 0.5);
        // The user's map and the nested one are now offered, and the unreadable folder added by
        // the parent test did not stop the start.
        EXPECT_EQ(Items(panel.EmitterComboBox()),
                  (QStringList{"Constant", "deeper", "mine", "neutral_grey", "sky", "studio"}));
        EXPECT_EQ(panel.EmitterComboBox()->currentText(), "Constant");
    } else if (phase == "custom") {
        // A preset stored with other sizes, and a back-end this machine greys out.
        EXPECT_EQ(panel.PresetsComboBox()->currentText(), "Custom");
        // The parent stored preset 3 with 800 x 1024, so the preset shows "Custom" while the sizes
        // are kept; back-end row 2 is greyed, so "CPU" is shown.
        EXPECT_EQ(panel.WidthSpinBox()->value(), 800);
        EXPECT_EQ(panel.HeightSpinBox()->value(), 1024);
        EXPECT_EQ(panel.BackendComboBox()->currentText(), "CPU");
        // The field of view was not rewritten by the parent, so the value saved by the previous
        // run comes back.
        EXPECT_DOUBLE_EQ(panel.FieldOfViewSpinBox()->value(), 60.5);
        EXPECT_EQ(Items(panel.EmitterComboBox()),
                  (QStringList{"Constant", "deeper", "neutral_grey", "sky", "studio"}));
    } else {
        ADD_FAILURE() << "unknown phase " << phase;
    }
    // Closing the window shows the exit box; answering Ok ahead of time lets the close go on, and
    // with it the saving of the layout.
    GuiTest::AnswerNextMessageBox(QMessageBox::Ok);
    holder.window->close();
    ShutDown(holder);
}

// Three starts of the program on one per-user folder: what the preview panel showed when a run
// closed comes back in the next, and the environment list is built at start from the shipped
// maps and the user's folder (with a nested map, an unreadable folder and a map removed).
TEST(PreviewRestart, ThePanelAndTheMapsComeBack) {
    GuiTest::SharedApplication();
    // One HOME shared by all three runs, so what one run saves is what the next reads.
    const fs::path home = GuiTest::MakeTemporaryDirectory();
    // The child is this same test binary, found through the link to the running executable.
    const QString self = QString::fromStdString(fs::read_symlink("/proc/self/exe").string());
    auto run = [&](const char* phase) {
        SCOPED_TRACE(phase);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home.string()));
        // The XDG variables are removed so that the child's data and config folders come from the
        // temporary HOME and not from the caller's environment.
        environment.remove("XDG_DATA_HOME");
        environment.remove("XDG_CONFIG_HOME");
        environment.insert("LUMETRA_PREVIEW_RESTART", phase);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The filter runs only the phase test in the child; the variable set above tells it which
        // phase.
        child.start(self, {"--gtest_filter=PreviewRestartRun.Phase"});
        // Waits at most 300000 ms, five minutes, for the child to exit.
        ASSERT_TRUE(child.waitForFinished(300000));
        const std::string output = child.readAll().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output;
        // The child's exit code alone does not show the phase ran, since a skipped test also exits
        // with 0; this line appears only when its single test passed.
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    };

    run("set");
    fs::path appdata;
    // The per-user folder is wherever the first run put its settings file, so it is found by
    // searching the whole temporary HOME.
    for (const auto& entry : fs::recursive_directory_iterator(home))
        if (entry.path().filename() == "settings.ini") appdata = entry.path().parent_path();
    ASSERT_FALSE(appdata.empty()) << "the first run saved no settings file";
    const fs::path userMaps = appdata / "envmaps";
    // Added between runs, so the check phase must find both maps at start: one in the user folder
    // and one nested two folders down.
    Touch(userMaps / "mine.exr");
    Touch(userMaps / "nested" / "deeper.exr");
    MakeUnreadableFolder(userMaps);  // skipped with a warning; the program starts all the same
    run("check");

    {
        // The program keeps its panel values under the "last" group; this QSettings object writes
        // them to disk when the block ends, before the third run starts.
        QSettings settings(QString::fromStdString((appdata / "settings.ini").string()),
                           QSettings::IniFormat);
        settings.setValue("last/Settings/previewResolutionPresetsComboBox", 3);
        settings.setValue("last/Settings/previewResolutionWidthSpinBox", 800);
        settings.setValue("last/Settings/previewResolutionHeightSpinBox", 1024);
        settings.setValue("last/Settings/previewComputationModeComboBox", 2);
    }
    // With this map removed, the third run's list must lose it.
    fs::remove(userMaps / "mine.exr");
    run("custom");
    std::error_code ignored;
    // Gives the locked folder its permissions back so it can be listed and removed again; the
    // error is ignored because the folder may not exist.
    fs::permissions(userMaps / "locked", fs::perms::owner_all, ignored);
}

}  // namespace
