/*
 * Tests the main application window: its tabs, menus and status bar, the shortcuts that switch
 * tabs and the order of the tab-change signals, the long-running-actions flag, and how layouts are
 * written to and read back from the settings file in the groups default, last and saved. Each test
 * starts with the settings file removed and the static first-show flag set, and clears the global
 * instance pointers afterwards so the next window registers its own. The last test checks the walk
 * that serves InterfaceUiClass objects in a QObject tree, children before parents.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "gui/kit/InterfaceUiClass.h"
#include "gui/printer/PrintTab.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/Workspaces.h"

namespace {

class ApplicationWindowTest : public testing::Test {
protected:
    // The shared application must exist before any widget is built. Removing the settings file
    // makes every test a first run. FirstShowPending is static, so it outlives each window and is
    // set true again here.
    void SetUp() override {
        GuiTest::SharedApplication();
        std::filesystem::remove(GuiTest::SettingsFile());
        Gui::ApplicationWindow::FirstShowPending = true;
    }
    // The window fills global pointers such as ApplicationWindowInstance and the tab instances.
    // Clearing them stops a later test from seeing pointers into a destroyed window. The
    // first-show flag is reset for the same reason.
    void TearDown() override {
        Gui::ClearInstancePointers();
        Gui::ApplicationWindow::FirstShowPending = true;
    }

    // Each call builds a fresh QSettings over the test file in INI format, so every read looks at
    // what the window has written to that file.
    static QSettings Settings() {
        return QSettings(QString::fromStdString(GuiTest::SettingsFile().string()), QSettings::IniFormat);
    }

    // Closes the window through its exit box, answered with the button.
    static void CloseAnswering(Gui::ApplicationWindow& window, QMessageBox::StandardButton button) {
        // The answer is armed before close() because the exit box opens inside close() and would
        // otherwise wait for a user.
        GuiTest::AnswerNextMessageBox(button);
        window.close();
    }
};

// Checks the fixed start state: a 1600x900 window with the Design, Preview and Print tabs in that
// order, and Design current. The slice tab exists inside the tab widget but has no tab of its own
// (indexOf gives -1) and stays hidden.
TEST_F(ApplicationWindowTest, HasThreeTabsSixMenusAndAStatusBar) {
    Gui::ApplicationWindow window;
    EXPECT_EQ(Gui::ApplicationWindowInstance, &window);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Korvane Lumetra (v1.5.0)"));
    EXPECT_EQ(window.size(), QSize(1600, 900));
    EXPECT_FALSE(window.windowIcon().isNull());
    Gui::ApplicationTabWidget* tabs = window.TabWidget();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Design"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Preview"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Print"));
    EXPECT_EQ(tabs->currentWidget(), Gui::DesignTabInstance);
    EXPECT_EQ(tabs->widget(1), Gui::PreviewTabInstance);
    EXPECT_EQ(tabs->widget(2), Gui::PrintTabInstance);
    ASSERT_NE(Gui::SliceTabInstance, nullptr);
    EXPECT_TRUE(tabs->isAncestorOf(Gui::SliceTabInstance));
    EXPECT_FALSE(Gui::SliceTabInstance->isVisible());
    EXPECT_EQ(tabs->indexOf(Gui::SliceTabInstance), -1);
    // The Preview tab's tooltip names Ctrl+2, the shortcut the next test fires by index.
    EXPECT_TRUE(tabs->tabToolTip(1).contains(QStringLiteral("Ctrl+2")));
    EXPECT_NE(Gui::NetworkAccessManagerInstance, nullptr);

    std::vector<std::string> titles;
    for (QAction* action : window.menuBar()->actions()) titles.push_back(action->text().toStdString());
    // text() keeps the & mnemonic markers, so the titles are compared with them in place.
    EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Model", "T&ools", "&View", "User &interface", "&Help"}));
    auto* help = window.findChild<QMenu*>(QStringLiteral("ApplicationMenuHelp"));
    ASSERT_NE(help, nullptr);
    ASSERT_EQ(help->actions().size(), 1);
    EXPECT_EQ(help->actions()[0]->text(), QStringLiteral("&Log files"));
    EXPECT_EQ(help->actions()[0]->objectName(), QStringLiteral("ActionLogFiles"));
    EXPECT_EQ(window.findChild<QMenu*>(QStringLiteral("ApplicationMenuLayout"))->title(), QStringLiteral("&Layout"));
    EXPECT_EQ(window.statusBar()->objectName(), QStringLiteral("ApplicationStatusBar"));
}

// The tab widget owns three direct shortcuts. Emitting activated runs a shortcut's handler without
// a key event. Each switch must emit aboutToChange with the tab being left before currentChanged
// with the tab entered.
TEST_F(ApplicationWindowTest, ShortcutsSwitchTabsAndSignalTheChangeInOrder) {
    Gui::ApplicationWindow window;
    Gui::ApplicationTabWidget* tabs = window.TabWidget();
    std::vector<std::pair<std::string, QWidget*>> events;
    QObject::connect(tabs, &Gui::ApplicationTabWidget::aboutToChange, [&](QWidget* tab) { events.emplace_back("leave", tab); });
    QObject::connect(tabs, qOverload<QWidget*>(&Gui::ApplicationTabWidget::currentChanged),
                     [&](QWidget* tab) { events.emplace_back("enter", tab); });
    // The tab widget's own; the views' compasses below it have theirs.
    const QList<QShortcut*> shortcuts = tabs->findChildren<QShortcut*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(shortcuts.size(), 3);
    EXPECT_EQ(shortcuts[2]->key(), QKeySequence(QStringLiteral("Ctrl+3")));
    // Shortcut 1 is the second one, so it selects Preview; shortcut 2 then selects Print.
    emit shortcuts[1]->activated();
    EXPECT_EQ(tabs->currentWidget(), Gui::PreviewTabInstance);
    emit shortcuts[2]->activated();
    EXPECT_EQ(tabs->currentWidget(), Gui::PrintTabInstance);
    const std::vector<std::pair<std::string, QWidget*>> expected = {
        {"leave", Gui::DesignTabInstance}, {"enter", Gui::PreviewTabInstance},
        {"leave", Gui::PreviewTabInstance}, {"enter", Gui::PrintTabInstance}};
    EXPECT_EQ(events, expected);
}

// The flag starts true. Setting false twice gives one signal and setting true gives a second, so
// the spy holds two entries, the first carrying false.
TEST_F(ApplicationWindowTest, LongRunningFlagSignalsOnlyChanges) {
    Gui::ApplicationWindow window;
    QSignalSpy spy(&window, &Gui::ApplicationWindow::LongRunningActionsEnabledChanged);
    EXPECT_TRUE(window.LongRunningActionsEnabled());
    window.SetLongRunningActionsEnabled(false);
    window.SetLongRunningActionsEnabled(false);
    window.SetLongRunningActionsEnabled(true);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_FALSE(spy[0][0].toBool());
}

// On a first run no settings file exists until show, which writes a valid default group. Closing
// with Ok writes the last group with its geometry and window state. A second window over the same
// file restores last at 900x600 both before and after show, and its show leaves the default
// geometry as the first show wrote it.
TEST_F(ApplicationWindowTest, FirstRunWritesDefaultAtShowAndLastOnExit) {
    {
        Gui::ApplicationWindow window;
        EXPECT_FALSE(window.LastLayoutRestored());
        EXPECT_FALSE(std::filesystem::exists(GuiTest::SettingsFile()));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(Settings().value(QStringLiteral("default/valid")).toBool());
        EXPECT_FALSE(Settings().contains(QStringLiteral("last/valid")));
        window.setGeometry(40, 50, 900, 600);
        CloseAnswering(window, QMessageBox::Ok);
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(Settings().value(QStringLiteral("last/valid")).toBool());
        EXPECT_FALSE(Settings().value(QStringLiteral("last/geometry")).toByteArray().isEmpty());
        EXPECT_FALSE(Settings().value(QStringLiteral("last/windowState")).toByteArray().isEmpty());
    }
    Gui::ClearInstancePointers();
    const QByteArray defaultGeometry = Settings().value(QStringLiteral("default/geometry")).toByteArray();
    // Setting the flag again lets the second window go through a first show, as it would at a new
    // start; the default geometry must still stay unchanged.
    Gui::ApplicationWindow::FirstShowPending = true;
    Gui::ApplicationWindow second;
    EXPECT_TRUE(second.LastLayoutRestored());
    EXPECT_EQ(second.size(), QSize(900, 600));
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    EXPECT_EQ(second.size(), QSize(900, 600));
    EXPECT_EQ(Settings().value(QStringLiteral("default/geometry")).toByteArray(), defaultGeometry);
    CloseAnswering(second, QMessageBox::Ok);
}

// Answering Cancel keeps the window visible and leaves the settings file's content byte for byte
// as it was. A final Ok closes the window so it does not stay open.
TEST_F(ApplicationWindowTest, CancelKeepsTheWindowAndWritesNothing) {
    Gui::ApplicationWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::string before = GuiTest::ReadFile(GuiTest::SettingsFile());
    CloseAnswering(window, QMessageBox::Cancel);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(GuiTest::ReadFile(GuiTest::SettingsFile()), before);
    EXPECT_FALSE(Settings().contains(QStringLiteral("last/valid")));
    CloseAnswering(window, QMessageBox::Ok);
}

// A last group holding a real 700x500 geometry and state but marked valid=false must be ignored in
// full. The new window keeps 1600x900 and reports no restore. RestoreLayout of saved fails because
// no saved group was ever written.
TEST_F(ApplicationWindowTest, InvalidLastGroupIsIgnoredWhole) {
    {
        // QSettings and the source window live in the inner scope, so both are destroyed before
        // the tested window reads the file.
        QSettings settings = Settings();
        Gui::ApplicationWindow source;
        // 700x500 differs from the 1600x900 default, so a geometry applied despite the false flag
        // would show in the size check.
        source.resize(700, 500);
        settings.setValue(QStringLiteral("last/geometry"), source.saveGeometry());
        settings.setValue(QStringLiteral("last/windowState"), source.saveState(0));
        settings.setValue(QStringLiteral("last/valid"), false);
    }
    Gui::ClearInstancePointers();
    Gui::ApplicationWindow window;
    EXPECT_FALSE(window.LastLayoutRestored());
    EXPECT_EQ(window.size(), QSize(1600, 900));
    EXPECT_FALSE(window.RestoreLayout(QStringLiteral("saved")));
}

// After ResetLayoutOnNextStart the default group is gone and cannot be restored, and closing with
// Ok writes no last group. The saved group written before the reset remains valid.
TEST_F(ApplicationWindowTest, AfterAResetNeitherDefaultNorLastIsWritten) {
    Gui::ApplicationWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.SaveLayout(QStringLiteral("saved"), true);
    window.ResetLayoutOnNextStart();
    EXPECT_FALSE(Settings().contains(QStringLiteral("default/valid")));
    EXPECT_FALSE(window.RestoreLayout(QStringLiteral("default")));
    CloseAnswering(window, QMessageBox::Ok);
    EXPECT_FALSE(Settings().contains(QStringLiteral("last/valid")));
    EXPECT_TRUE(Settings().value(QStringLiteral("saved/valid")).toBool());
}

// Without overwrite, SaveLayout leaves an existing valid group as it is; with overwrite it
// replaces it. The resize from 800x600 to 640x480 makes the two geometries differ, so a kept or
// replaced group shows in the comparison.
TEST_F(ApplicationWindowTest, SaveWithoutOverwriteKeepsAValidGroup) {
    Gui::ApplicationWindow window;
    window.resize(800, 600);
    window.SaveLayout(QStringLiteral("saved"), false);
    const QByteArray first = Settings().value(QStringLiteral("saved/geometry")).toByteArray();
    window.resize(640, 480);
    window.SaveLayout(QStringLiteral("saved"), false);
    EXPECT_EQ(Settings().value(QStringLiteral("saved/geometry")).toByteArray(), first);
    window.SaveLayout(QStringLiteral("saved"), true);
    EXPECT_NE(Settings().value(QStringLiteral("saved/geometry")).toByteArray(), first);
}

// A plain QObject tree with participants that record the order in which they are served.
class Recorder : public QObject, public Gui::InterfaceUiClass {
public:
    // name must outlive the recorder; the tests pass string literals. log is held by reference and
    // shared by every recorder in a tree.
    Recorder(const char* name, QObject* parent, std::vector<std::string>& log)
        : QObject(parent), name(name), log(log) {}
    // Logs only its name, so the log order is the order in which the walk serves objects.
    void ConnectSignals() override { log.push_back(name); }
    // Stores how many objects were served before this one: for a it is 2, because a1 and a2 are
    // served first.
    void SaveUiState(QSettings& settings) override {
        settings.setValue(QString::fromLatin1(name), int(log.size()));
        log.push_back(name);
    }

private:
    const char* name;
    std::vector<std::string>& log;
};

// The tree is root with children a and plain, a with a1 and a2, and plain with b. The walk serves
// children before their parent in creation order, and reaches b through plain, which is not logged
// because it is not an InterfaceUiClass. SaveAllUiStates started at a covers only a's subtree. The
// walk is finally given a null root, which it must accept without crashing.
TEST(UserInterfaceProtocol, WalksChildrenBeforeParentsInQtOrder) {
    std::vector<std::string> log;
    Recorder root("root", nullptr, log);
    Recorder a("a", &root, log);
    QObject plain(&root);
    Recorder a1("a1", &a, log);
    Recorder a2("a2", &a, log);
    Recorder b("b", &plain, log);
    Gui::ConnectAllSignals(root);
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "a", "b", "root"}));
    log.clear();
    QSettings settings(QString::fromStdString((GuiTest::MakeTemporaryDirectory() / "walk.ini").string()),
                       QSettings::IniFormat);
    Gui::SaveAllUiStates(a, settings);
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "a"}));
    EXPECT_EQ(settings.value(QStringLiteral("a")).toInt(), 2);
    Gui::ForEachUiObject(nullptr, &Gui::InterfaceUiClass::SetTexts);
}

}  // namespace
