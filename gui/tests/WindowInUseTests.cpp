// The main window as a new user meets it, on an X server with the real controller: the locks an
// imported slice stack puts on the printer settings, the scene frozen while a preview renders,
// the materials dialog behind the paint-bucket, the progress tracker at start, the first window
// on the screen, window shortcuts in text fields, an export target that cannot be written, files
// the loader does not read, and the gradient stop's transform editor.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "DesignTestSupport.h"
#include "JobsTestSupport.h"
#include "base/PathManager.h"
#include "components/NodeQueries.h"
#include "components/TransformComponent.h"
#include "gui/design/DesignActions.h"
#include "gui/design/DesignTab.h"
#include "gui/design/DesignViews.h"
#include "gui/design/LoadDialog.h"
#include "gui/design/ModelProperties.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/design/SurfaceAppearance.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/kit/FileDialogs.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/preview/PreviewSidePanel.h"
#include "gui/printer/MaterialMixtureConfig.h"
#include "gui/printer/PrintTab.h"
#include "gui/printer/PrinterProfileSelector.h"
#include "gui/printer/PrinterProfileSettings.h"
#include "gui/slice/MaterialRatiosComponentWidget.h"
#include "gui/slice/SliceActions.h"
#include "gui/slice/SliceTab.h"
#include "gui/views/TransformationGizmo.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/CommonActions.h"
#include "gui/window/Workspaces.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/tests/GcvfStackWriter.h"

namespace {

namespace fs = std::filesystem;
using NodeId = SceneGraph::NodeId;

// Creates the shared application before asking for the platform name, which needs a
// QGuiApplication. "xcb" is Qt's X11 platform plugin, so on any other platform, such as offscreen,
// SetUp skips the test.
bool OnXServer() {
    GuiTest::SharedApplication();
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Returns the path of a PNG under the build folder's "screenshots", creating that folder on every
// call; mkpath also succeeds when it already exists. Nothing is written here: callers save a grab
// to the returned path, so ShotPath("x.png") gives ".../screenshots/x.png".
QString ShotPath(const char* name) {
    const QString shots = QStringLiteral(LUMETRA_BINARY_DIR "/screenshots");
    QDir().mkpath(shots);
    return shots + QLatin1Char('/') + QLatin1String(name);
}

// Clicks the box's default button (accepts it when it has none).
void Answer(QMessageBox* box) {
    if (QPushButton* button = box->defaultButton())
        button->click();
    else
        box->accept();
}

// Records the modal widgets shown, in order (class and title), and answers each with the given
// handler once it is shown; without a handler, message boxes get their default button.
class ModalLog {
public:
    // Polls every 10 ms instead of waiting for a signal, because a modal dialog runs its own event
    // loop inside exec(). The call that opened the dialog does not return until it closes, but
    // this timer still fires inside that nested loop, so the handler runs there and can close the
    // dialog. The log must therefore exist before the action is triggered.
    explicit ModalLog(std::function<void(QWidget*)> handler = {}) : handler(std::move(handler)) {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // A dialog stays the active modal widget over many ticks, so comparing with the last
            // one seen records and answers each dialog once. Because last is a QPointer, it turns
            // null when that dialog is destroyed, so a later dialog at the same address still
            // counts as new.
            if (modal == nullptr || modal == last) return;
            last = modal;
            shown.append(QString::fromLatin1(modal->metaObject()->className()) + QLatin1Char(' ') +
                         modal->windowTitle());
            // Only message boxes add to texts, so texts and shown line up only while every modal
            // is a message box; with a load dialog in between, texts has fewer entries.
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                texts.append(box->text() + QLatin1Char('\n') + box->informativeText());
            // A given handler replaces the default answer entirely, so it has to close every modal
            // it gets, or the triggering call stays blocked.
            if (this->handler)
                this->handler(modal);
            else if (auto* box = qobject_cast<QMessageBox*>(modal))
                Answer(box);
        });
        // The timer is a member, so polling ends when the log goes out of scope, and each test
        // scope gets its own log.
        timer.start(10);
    }
    // Entries read as class name, space, window title, e.g. "QMessageBox Export failure".
    QStringList shown;
    // Each entry is a message box's text and informative text joined by a newline.
    QStringList texts;

private:
    std::function<void(QWidget*)> handler;
    QPointer<QWidget> last;
    QTimer timer;
};

class WindowInUse : public testing::Test {
protected:
    // Each test starts from the SL1 template profile, an empty scene and no settings file, so
    // window state stored by an earlier test does not carry over. The load dialog's static choices
    // persist across tests in this process, so they are reset to unit index 1 and separate models.
    void SetUp() override {
        if (!OnXServer()) GTEST_SKIP() << "runs under xvfb-run (gui.WindowInUseUnderXvfb)";
        GuiTest::EnsureController();
        GuiTest::SelectTemplateProfile(GuiTest::SL1Template);
        GuiTest::ClearScene();
        fs::remove(GuiTest::SettingsFile());
        folder = GuiTest::MakeTemporaryDirectory();
        Gui::LoadDialog::lengthUnitIndex_ = 1;
        Gui::LoadDialog::loadAsAssembly_ = false;
    }
    void TearDown() override {
        if (folder.empty()) return;  // skipped
        // The dialog handler is cleared and the window destroyed first, then the instance pointers
        // into that window are cleared; only after that are the scene emptied and the folder
        // removed.
        Gui::SetFileDialogHandler({});
        window.reset();
        Gui::ClearInstancePointers();
        GuiTest::ClearScene();
        fs::remove_all(folder);
    }

    // Waits until the window is exposed, failing the test if it never is, then asks for
    // activation. The explorer pointer can only be read once the window has built the design tab.
    void Open() {
        window = std::make_unique<Gui::ApplicationWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        // Activation is waited for but not required, and the result is discarded explicitly; tests
        // that rely on keyboard shortcuts fail on their own checks if the window never became
        // active.
        static_cast<void>(QTest::qWaitForWindowActive(window.get()));
        explorer = Gui::DesignTabInstance->Explorer();
    }

    // A box model loaded as the load action does, shown in the explorer.
    NodeId LoadBox(const char* name, float size = 20) {
        // Writes a cube with edges of size (20 by default) into the test folder, loads it, and
        // adds the new node to the explorer tree explicitly, so the tree shows it as after the
        // load action.
        const fs::path file = folder / name;
        DesignTest::WriteBoxStl(file, size, size, size);
        const NodeId id = DesignTest::LoadModelFile(file);
        explorer->AddTopLevelNode(id);
        return id;
    }

    // A slice stack imported through "Import slices"; returns once the job has ended.
    void ImportStack() {
        // The stack has 6 slices of 40 by 40 pixels and one material. The colour function paints
        // an orange disc of radius 15 around pixel (20, 20) on white: column 30, row 20 gives x =
        // 10, y = 0 and 100 <= 225, so orange; column 0, row 0 gives 400 + 400 = 800 > 225, so
        // white.
        GcvfTest::StackDescription d;
        d.xDpi = d.yDpi = "537.566162";
        d.thicknessNm = "50000";
        d.width = d.height = 40;
        d.sliceCount = 6;
        const GcvfTest::Color orange{250, 107, 12, 255};
        d.materials = {{"Prusament Resin Tough Prusa Orange", orange, {}, {}}};
        const fs::path config = GcvfTest::WriteStack(
            folder / "stack", d, [&](std::uint64_t, std::uint64_t column, std::uint64_t row) {
                const double x = double(column) - 20, y = double(row) - 20;
                return x * x + y * y <= 15 * 15 ? orange : GcvfTest::Color{255, 255, 255, 255};
            });
        const QString path = QString::fromStdString(config.string());
        // The handler answers the file dialog with the stack's configuration file, so the import
        // runs without a real dialog.
        Gui::SetFileDialogHandler(
            [path](const Gui::FileDialogRequest&) { return QStringList{path}; });
        Gui::DesignTabInstance->Actions()->ImportSlicesAction()->trigger();
        // The import has ended once the explorer holds imported items and the long-running actions
        // are enabled again; the wait allows 300000 ms, five minutes.
        ASSERT_TRUE(GuiTest::WaitUntil(
            [&] { return explorer->HasImportedItems() && window->LongRunningActionsEnabled(); },
            300000));
    }

    // Looks the action up by object name among the window's children and returns null when none
    // has that name.
    QAction* Action(const char* name) const {
        return window->findChild<QAction*>(QString::fromLatin1(name));
    }

    fs::path folder;
    std::unique_ptr<Gui::ApplicationWindow> window;
    Gui::SceneExplorer* explorer = nullptr;
};

// The state of the materials dialog that the lock decides.
struct DialogState {
    // All flags start false, so a modal that is not the materials dialog reports opened as false.
    bool opened = false;
    bool confirm = false;
    bool add = false;
    bool load = false;
    bool save = false;
    QString toolTip;
};

// Pending events run first, so the dialog's enabled states and tooltip are read as they are once
// shown. A button the dialog lacks counts as disabled. The screenshot is taken before Cancel,
// whose click closes the dialog and lets the opening call return.
DialogState ReadAndCancel(QWidget* modal, const char* shot = nullptr) {
    DialogState state;
    auto* dialog = qobject_cast<Gui::MaterialMixtureConfig*>(modal);
    if (dialog == nullptr) return state;
    QApplication::processEvents();
    auto enabled = [dialog](const char* name) {
        auto* button = dialog->findChild<QAbstractButton*>(QString::fromLatin1(name));
        return button != nullptr && button->isEnabled();
    };
    state.opened = true;
    state.confirm = enabled("MaterialMixtureConfigConfirmButton");
    state.add = enabled("MaterialMixtureConfigAddButton");
    state.load = enabled("MaterialMixtureConfigLoadButton");
    state.save = enabled("MaterialMixtureConfigSaveButton");
    state.toolTip = dialog->toolTip();
    if (shot != nullptr) dialog->grab().save(ShotPath(shot));
    dialog->findChild<QAbstractButton*>(QStringLiteral("MaterialMixtureConfigCancelButton"))
        ->click();
    return state;
}

TEST_F(WindowInUse, ThePaintBucketAndThePrintTabOpenTheMaterialsDialogLockedWhileAStackIsImported) {
    Open();
    Gui::PrintTab* print = Gui::PrintTabInstance;
    auto* settings = print->findChild<Gui::PrinterProfileSettings*>();
    auto* selector = print->findChild<Gui::PrinterProfileSelector*>();
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(selector, nullptr);
    auto* bucket =
        window->findChild<QAbstractButton*>(QStringLiteral("SurfaceAppearanceConfigure"));
    ASSERT_NE(bucket, nullptr);
    auto* settingsTabs = settings->findChild<QTabWidget*>();
    ASSERT_NE(settingsTabs, nullptr);
    // The last tab whose text contains "materials", in any case, is taken. If none does, -1
    // remains and the assertion stops the test.
    int materialsTab = -1;
    for (int i = 0; i < settingsTabs->count(); ++i)
        if (settingsTabs->tabText(i).contains(QStringLiteral("materials"), Qt::CaseInsensitive))
            materialsTab = i;
    ASSERT_GE(materialsTab, 0);

    // Each way in, as a user clicks it; the dialog's state is read and it is cancelled.
    auto openFromBucket = [&](const char* shot) {
        DialogState state;
        ModalLog modals([&](QWidget* modal) { state = ReadAndCancel(modal, shot); });
        bucket->click();
        return state;
    };
    // The print tab is made current first, so the settings tab bar has real geometry for a click
    // at the centre of the materials tab. The design tab is restored afterwards, so each way in
    // starts from the same place.
    auto openFromPrintTab = [&] {
        DialogState state;
        ModalLog modals([&](QWidget* modal) { state = ReadAndCancel(modal); });
        window->TabWidget()->setCurrentWidget(print);
        QApplication::processEvents();
        QTabBar* bar = settingsTabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(materialsTab).center());
        window->TabWidget()->setCurrentWidget(Gui::DesignTabInstance);
        return state;
    };

    // Before any import nothing is locked: all four buttons work, the dialog has no tooltip, and
    // the profile can be changed and duplicated.
    const DialogState free = openFromBucket("materials-dialog-from-paint-bucket.png");
    EXPECT_TRUE(free.opened);
    EXPECT_TRUE(free.confirm && free.add && free.load && free.save);
    EXPECT_TRUE(free.toolTip.isEmpty());
    EXPECT_TRUE(selector->isEnabled());
    EXPECT_TRUE(settings->DuplicateButton()->isEnabled());

    ImportStack();
    // A braced initializer list is evaluated left to right, so the bucket's dialog is opened and
    // read before the print tab's.
    for (const auto& [way, state] : {std::pair{"paint-bucket", openFromBucket(nullptr)},
                                     std::pair{"print tab", openFromPrintTab()}}) {
        SCOPED_TRACE(way);
        EXPECT_TRUE(state.opened);
        // While the stack is in the scene, saving the mixture is the only action left; the tooltip
        // explains the lock.
        EXPECT_FALSE(state.confirm || state.add || state.load);
        EXPECT_TRUE(state.save);
        EXPECT_TRUE(state.toolTip.contains(QStringLiteral("Not modifiable with imported models")));
    }
    window->TabWidget()->setCurrentWidget(print);
    QApplication::processEvents();
    EXPECT_FALSE(selector->isEnabled());
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(settings->DuplicateButton()),
                                    static_cast<QAbstractButton*>(settings->SaveAsTemplateButton()),
                                    static_cast<QAbstractButton*>(settings->DeleteButton())})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    // Every numeric field and every mode combo box in the printer settings is locked too, not only
    // the profile buttons.
    for (QWidget* field : settings->findChildren<QDoubleSpinBox*>())
        EXPECT_FALSE(field->isEnabled());
    for (QComboBox* mode : settings->findChildren<QComboBox*>()) EXPECT_FALSE(mode->isEnabled());
    window->grab().save(ShotPath("print-tab-locked-by-imported-stack.png"));

    // With the stack gone, everything is open again.
    explorer->Tree()->clearSelection();
    // SetUp emptied the scene and only the stack was added, so the first top-level item is the
    // stack; deleting it must lift every lock.
    explorer->Tree()->topLevelItem(0)->setSelected(true);
    window->TabWidget()->setCurrentWidget(Gui::DesignTabInstance);
    // No handler is given, so a question shown for the deletion gets its default button.
    ModalLog question;
    explorer->findChild<QAction*>(QStringLiteral("SceneExplorerActionDeleteSelection"))->trigger();
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return !explorer->HasImportedItems(); }, 5000));
    EXPECT_TRUE(selector->isEnabled());
    EXPECT_TRUE(settings->DuplicateButton()->isEnabled());
}

TEST_F(WindowInUse, ARenderFreezesTheExplorersItemsUntilItEnds) {
    // The Quantica template replaces the SL1 one chosen in SetUp, before the window is built.
    GuiTest::SelectTemplateProfile(GuiTest::QuanticaTemplate);  // materials the renderer knows
    Open();
    ModalLog boxes;  // the viewer is missing here: its failure box is answered
    const fs::path savedBin = PathManager.AbsolutePath("bin");
    // "bin" is pointed at the empty test folder, so the viewer cannot be found there; the saved
    // value is put back at the end.
    PathManager.RegisterAbsolutePath("bin", folder);
    LoadBox("Cube.stl");
    explorer->Tree()->topLevelItem(0)->setSelected(true);
    Gui::PreviewSidePanel* panel = Gui::PreviewTabInstance->SidePanel();
    // A 160 x 120 image with 64 samples keeps the render short.
    panel->WidthSpinBox()->setValue(160);
    panel->HeightSpinBox()->setValue(120);
    panel->SampleCountSpinBox()->setValue(64);
    QAction* remove =
        explorer->findChild<QAction*>(QStringLiteral("SceneExplorerActionDeleteSelection"));
    QAction* duplicate =
        explorer->findChild<QAction*>(QStringLiteral("SceneExplorerActionDuplicateSelection"));
    ASSERT_TRUE(remove->isEnabled());

    bool ended = false;
    // The end signal is connected before the render starts, so it cannot be missed. With
    // window.get() as context, the connection is dropped when the window is destroyed.
    QObject::connect(Gui::ProgressTrackerInstance, &Gui::ProgressTracker::AllJobsEnded,
                     window.get(), [&] { ended = true; });
    Gui::PreviewTabInstance->findChild<QAction*>(QStringLiteral("ActionRender"))->trigger();
    // The freeze is checked as soon as trigger() returns, before the event loop runs again, so it
    // must already be in place by then.
    EXPECT_TRUE(explorer->HasFrozenItems());
    EXPECT_FALSE(window->LongRunningActionsEnabled());
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(duplicate->isEnabled());
    window->grab().save(ShotPath("explorer-frozen-during-render.png"));

    ASSERT_TRUE(GuiTest::WaitUntil([&] { return ended; }, 300000));
    QApplication::processEvents();
    // A box with this title would mean the render itself failed; the collected texts are printed
    // to show why.
    EXPECT_TRUE(boxes.shown.filter(QStringLiteral("Preview rendering failure")).isEmpty())
        << boxes.texts.join('|').toStdString();
    EXPECT_FALSE(explorer->HasFrozenItems());
    EXPECT_TRUE(window->LongRunningActionsEnabled());
    EXPECT_TRUE(remove->isEnabled());
    PathManager.RegisterAbsolutePath("bin", savedBin);
}

TEST_F(WindowInUse, TheProgressTrackerStartsHiddenAndOnlyItsToggleShowsIt) {
    Open();
    Gui::ProgressTracker* tracker = Gui::ProgressTrackerInstance;
    // With no dock features the user cannot close, move or float the tracker, so the view action
    // is the only way to show or hide it.
    EXPECT_EQ(tracker->features(), QDockWidget::NoDockWidgetFeatures);
    EXPECT_FALSE(tracker->isVisible());
    QAction* toggle = Action("ActionViewProgressTracker");
    ASSERT_NE(toggle, nullptr);
    // The action starts unchecked, matching the hidden tracker, and two triggers show the tracker
    // and hide it again.
    EXPECT_FALSE(toggle->isChecked());
    toggle->trigger();
    EXPECT_TRUE(tracker->isVisible());
    toggle->trigger();
    EXPECT_FALSE(tracker->isVisible());
}

TEST_F(WindowInUse, TheFirstWindowFitsIntoTheScreen) {
    // Set before the window is built, so it is shown as on the program's first start.
    Gui::ApplicationWindow::FirstShowPending = true;
    Open();
    QApplication::processEvents();
    const QRect available = window->screen()->availableGeometry();
    // The frame geometry includes the window decorations. It must lie inside the available
    // geometry, which leaves out the panels the desktop reserves.
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << "frame " << window->frameGeometry().width() << "x" << window->frameGeometry().height()
        << "+" << window->frameGeometry().x() << "+" << window->frameGeometry().y() << " on "
        << available.width() << "x" << available.height();
    // grabWindow(0) grabs the whole screen, so the picture shows where the window sits.
    window->screen()->grabWindow(0).save(ShotPath("first-window-on-screen.png"));
}

TEST_F(WindowInUse, WindowShortcutsWinOverATextField) {
    Open();
    Gui::SliceTab* slice = Gui::SliceTabInstance;
    Gui::ApplicationTabWidget* tabs = window->TabWidget();
    // The slice tab may be off the tab bar; it is put back at index 1, where the window shows it.
    if (tabs->indexOf(slice) < 0) tabs->insertTab(1, slice, QStringLiteral("Slice"));
    tabs->setCurrentWidget(slice);
    QApplication::processEvents();
    int asked = 0;
    // The handler counts requests and returns no files, as a cancelled dialog does, so the export
    // goes no further.
    Gui::SetFileDialogHandler([&](const Gui::FileDialogRequest&) {
        ++asked;
        return QStringList{};
    });
    auto* layer = slice->findChild<QSpinBox*>(QStringLiteral("SliceSliderCurrentSpinBox"));
    ASSERT_NE(layer, nullptr);
    layer->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(layer->hasFocus());
    // Ctrl+E is pressed while the layer spin box has focus; the window's export shortcut must
    // still fire and ask once for its target.
    QTest::keyClick(layer, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);  // the export asked for its target
    // Editing keys stay the field's: Ctrl+A selects its text.
    QTest::keyClick(layer, Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A must not reach any window action that asks for a file, so the count stays 1.
    EXPECT_EQ(asked, 1);
}

TEST_F(WindowInUse, AnExportTargetThatCannotBeWrittenIsRefusedBeforeSlicing) {
    Open();
    LoadBox("Cube.stl");
    const fs::path file = folder / "notes.txt";
    std::ofstream(file) << "a file";
    const fs::path existing = folder / "tray.sl1";
    std::ofstream(existing) << "a file of the same name";
    struct Case {
        const char* name;
        fs::path target;
        QString problem;
    };
    // The three refused targets lie below a regular file, are an existing regular file, or lie
    // under /proc, which cannot be written to. fs::canonical needs its path to exist, which holds
    // here, and the expected message names that resolved path.
    const Case cases[] = {
        {"under a file", file / "out" / "tray.sl1",
         QStringLiteral("%1 is a file, not a folder.").arg(QString::fromStdString(file.string()))},
        {"an existing file", existing,
         QStringLiteral("\"%1\" is not the folder of an earlier slice export")
             .arg(QString::fromStdString(fs::canonical(existing).string()))},
        {"in a folder nobody may write to", "/proc/lumetra-export/tray.sl1",
         QStringLiteral("The folder /proc cannot be written to")},
    };
    Gui::SliceActions* actions = Gui::SliceTabInstance->Actions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = QString::fromStdString(c.target.string());
        Gui::SetFileDialogHandler(
            [target](const Gui::FileDialogRequest&) { return QStringList{target}; });
        // A fresh log per case keeps texts to this case's boxes, and its default answers close
        // each failure box.
        ModalLog boxes;
        actions->ExportAction()->trigger();
        // Exactly one box, the refusal, is expected. No job card, enabled actions and nothing
        // frozen then show the target was refused before any slicing started.
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.shown[0], QStringLiteral("QMessageBox Export failure"));
        EXPECT_TRUE(boxes.texts[0].contains(target)) << boxes.texts[0].toStdString();
        EXPECT_TRUE(boxes.texts[0].contains(c.problem)) << boxes.texts[0].toStdString();
        EXPECT_TRUE(Gui::ProgressTrackerInstance->JobList()->Cards().isEmpty());
        EXPECT_TRUE(window->LongRunningActionsEnabled());
        EXPECT_FALSE(explorer->HasFrozenItems());
    }
    // The refused export must leave the existing file alone: its content is still the text written
    // above.
    std::ifstream kept(existing);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "a file of the same name");
}

TEST_F(WindowInUse, FilesTheLoaderDoesNotReadAreRefusedBeforeTheUnitQuestion) {
    Open();
    // The extensions are upper case; the picture is refused by type while the cube is still read
    // as STL.
    const fs::path picture = folder / "photo.PNG";
    std::ofstream(picture) << "not a model";
    const fs::path cube = folder / "Cube.STL";
    DesignTest::WriteBoxStl(cube, 10, 10, 10);
    struct Case {
        const char* name;
        QStringList files;
        QStringList modals;
        int loaded;
    };
    const QString pictureName = QString::fromStdString(picture.string());
    const QString cubeName = QString::fromStdString(cube.string());
    // The first case loads nothing, the second loads one model after the refusal box; the load
    // dialog comes after the box, so the unsupported file is reported before the unit question.
    const Case cases[] = {
        {"only a picture", {pictureName}, {"QMessageBox Unsupported file type"}, 0},
        {"a picture and a model",
         {pictureName, cubeName},
         {"QMessageBox Unsupported file type", "Gui::LoadDialog Load configuration"},
         1},
    };
    // A running total, since the scene is not cleared between cases: 0 after the first case and 1
    // after the second.
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList files = c.files;
        Gui::SetFileDialogHandler([files](const Gui::FileDialogRequest&) { return files; });
        QStringList boxTexts;
        ModalLog modals([](QWidget* modal) {
            // Message boxes get their default button, and the load dialog is confirmed with OK so
            // the model load proceeds.
            if (auto* box = qobject_cast<QMessageBox*>(modal)) Answer(box);
            if (auto* dialog = qobject_cast<Gui::LoadDialog*>(modal))
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        Action("ActionLoadModels")->trigger();
        expected += c.loaded;
        EXPECT_TRUE(GuiTest::WaitUntil(
            [&] {
                return explorer->Tree()->topLevelItemCount() == expected &&
                       window->LongRunningActionsEnabled();
            },
            30000));
        ASSERT_EQ(modals.shown.size(), c.modals.size())
            << modals.shown.join(QLatin1Char('|')).toStdString();
        for (int i = 0; i < c.modals.size(); ++i) EXPECT_EQ(modals.shown[i], c.modals[i]);
        // texts[0] is the refusal box's text in both cases, because the load dialog adds nothing
        // to texts.
        EXPECT_TRUE(modals.texts[0].contains(pictureName)) << modals.texts[0].toStdString();
    }
}

// A point cloud (vertices, no faces) fails, and the message says which file it was.
TEST_F(WindowInUse, ALoadThatFailsNamesTheFile) {
    Open();
    const fs::path cloud = folder / "cloud.obj";
    // Four vertex lines and no face lines.
    std::ofstream(cloud) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n";
    const QString name = QString::fromStdString(cloud.string());
    Gui::SetFileDialogHandler([name](const Gui::FileDialogRequest&) { return QStringList{name}; });
    ModalLog modals([](QWidget* modal) {
        // Here the box is closed with accept() rather than its default button.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) box->accept();
        if (auto* dialog = qobject_cast<Gui::LoadDialog*>(modal))
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    Action("ActionLoadModels")->trigger();
    // Waits up to 30 s for the first message box; its text must name the file and must not show an
    // empty mesh-node name.
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return !modals.texts.isEmpty(); }, 30000));
    EXPECT_TRUE(modals.texts[0].contains(QStringLiteral("cloud.obj")))
        << modals.texts[0].toStdString();
    EXPECT_FALSE(modals.texts[0].contains(QStringLiteral("MeshNode \"\"")))
        << modals.texts[0].toStdString();
}

// Edits made elsewhere reach the gradient stop's transform editor as they reach the model's.
TEST_F(WindowInUse, TheGradientStopsTransformEditorReloadsLikeTheModelsEditor) {
    Open();
    const NodeId model = LoadBox("Cube.stl");
    explorer->Tree()->topLevelItem(0)->setSelected(true);
    QApplication::processEvents();
    auto* ratios = qobject_cast<Gui::MaterialRatiosComponentWidget*>(
        Gui::DesignTabInstance->Properties()->SurfaceAppearanceEditor()->MaterialRatiosEditor());
    ASSERT_NE(ratios, nullptr);
    // After the click the stop is found among the model's children by the name "Plane 1". 0 stays
    // as the not-found value, and if several children had that name, the last would be taken.
    ratios->GradientButton()->click();
    const SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
    const std::vector<NodeId> children = snapshot.NodeById(model)->Children();
    NodeId stop = 0;
    for (NodeId child : children)
        if (Component::Name(*snapshot.NodeById(child)) == "Plane 1") stop = child;
    ASSERT_NE(stop, 0u);
    ratios->TrySelectGradientStop(stop);
    auto* editor = ratios->StopTransformEditor();
    // The editor must show the selected stop, so its X location field reflects that stop's
    // translation.
    ASSERT_EQ(editor->NodeId(), stop);
    auto* locationX = editor->findChild<QDoubleSpinBox*>(
        QStringLiteral("TransformComponentWidgetXLocationSpinBox"));
    ASSERT_NE(locationX, nullptr);

    Gui::DesignActions* actions = Gui::DesignTabInstance->Actions();
    Gui::TransformationGizmo* gizmo = Gui::DesignTabInstance->CentralWidget()->Gizmo();
    // Each signal stands for an edit made elsewhere in the window; the test emits each one
    // directly after changing the scene graph behind the editor.
    const std::pair<const char*, std::function<void()>> triggers[] = {
        {"ArrangeExecuted", [&] { emit actions->ArrangeExecuted(); }},
        {"VisibilityChanged", [&] { emit explorer->VisibilityChanged(); }},
        {"SelectionUnitTypeChanged", [&] { emit explorer->SelectionUnitTypeChanged(); }},
        {"GizmoManipulated", [&] { emit gizmo->GizmoManipulated(); }},
        {"GizmoReleased", [&] { emit gizmo->GizmoReleased(); }},
    };
    for (const auto& [name, trigger] : triggers) {
        SCOPED_TRACE(name);
        // The shown value is read afresh each round, so the edits add up: for example 0, then 3,
        // then 6, with each check comparing against the value before its own edit.
        const double shown = locationX->value();
        SceneGraph::MasterSceneGraph& master = DesignTest::Master();
        const SceneGraph::ImmutableSceneGraph before = master.Read();
        SceneGraph::MutableSceneGraph edit = before.Edit();
        // The translation is changed in the master scene graph directly, not through the editor,
        // so only the emitted signal can make the editor reload.
        edit.EditNode(stop).EditComponent<Component::TransformComponent>().translation.x() += 3.0f;
        master.Commit(edit);
        trigger();
        // The 1e-3 tolerance covers a float translation shown through a double spin box.
        EXPECT_NEAR(locationX->value(), shown + 3.0, 1e-3);
    }
}

}  // namespace
