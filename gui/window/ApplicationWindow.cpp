/*
 * Builds the main window and runs its life cycle: the shared managers and instance pointers, the
 * menu bar, the workspace tab widget, saved layouts and the exit confirmation. Layouts live in two
 * settings groups: "default" stores the first-shown layout once, "last" stores the layout at each
 * accepted close, and a stored "last" is applied on start-up. An application-wide event filter
 * makes window shortcuts win over text fields for Ctrl and Alt keys. Screen changes and DPI
 * changes are logged and answered by re-showing the visible widgets. The tab widget moves the
 * single progress tracker dock into whichever tab is entered.
 */
#include "gui/window/ApplicationWindow.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QUrl>
#include <QWindow>
#include <algorithm>

#include "base/Logger.h"
#include "base/PathManager.h"
#include "base/StringUtils.h"
#include "controller/Controller.h"
#include "gui/design/SceneExplorer.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/printer/PrintTab.h"
#include "gui/views/ViewLinks.h"
#include "gui/window/CommonActions.h"
#include "gui/window/Workspaces.h"

namespace Gui {

// Static, so only the first window of the process runs the first-show layout steps.
bool ApplicationWindow::FirstShowPending = true;

// Resets every global instance pointer and the view links to empty, so nothing keeps pointing into
// a destroyed window.
void ClearInstancePointers() {
    ApplicationWindowInstance = nullptr;
    ApplicationTabWidgetInstance = nullptr;
    DesignTabInstance = nullptr;
    SliceTabInstance = nullptr;
    PreviewTabInstance = nullptr;
    PrintTabInstance = nullptr;
    SettingsManagerInstance = nullptr;
    SceneExplorerInstance = nullptr;
    ProgressTrackerInstance = nullptr;
    NetworkAccessManagerInstance = nullptr;
    Links() = ViewLinks{};
}

namespace {

void LogMessage(const std::string& text) {
    BaseLogger.Log(Base::Logger::Severity::Message, text, "", 0);
}

// Editing keys a text field keeps even when a window shortcut uses them.
bool IsTextEditingKey(const QKeyEvent& key) {
    // A key that matches any of these standard editing sequences stays with the field even when a
    // window shortcut uses the same keys.
    for (QKeySequence::StandardKey editing :
         {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Cut, QKeySequence::Copy,
          QKeySequence::Paste, QKeySequence::SelectAll, QKeySequence::Delete,
          QKeySequence::Backspace, QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
          QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord,
          QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord}) {
        if (key.matches(editing)) return true;
    }
    return false;
}

bool IsTextField(QObject* object) {
    // Line edits and spin boxes are the fields whose key handling can swallow window shortcuts.
    return qobject_cast<QLineEdit*>(object) != nullptr ||
           qobject_cast<QAbstractSpinBox*>(object) != nullptr;
}

void LogScreen(const char* event, QScreen* screen) {
    // A null screen is skipped, as a removed or not-yet-known screen can arrive here.
    if (screen == nullptr) return;
    LogMessage(Base::Format("%s: %s pDPI: %f lDPI: %f", event, screen->name().toUtf8().constData(),
                            screen->physicalDotsPerInch(), screen->logicalDotsPerInch()));
}

}  // namespace

ApplicationWindow::ApplicationWindow(QWidget* parent) : ApplicationWindowBase(parent) {
    setObjectName(QStringLiteral("ApplicationWindow"));
    ApplicationWindowInstance = this;
    setFocusPolicy(Qt::ClickFocus);
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    resize(1600, 900);
    setWindowIcon(GetIcon(QStringLiteral("application")));

    // The 3D views and the export thumbnails draw the active printer's tray and material colours.
    InstallViewportProfileSource();
    SettingsManagerInstance = new SettingsManager(this);
    ProgressTrackerInstance = new ProgressTracker(this);
    NetworkAccessManagerInstance = new QNetworkAccessManager(this);

    menuBarWidget = new ApplicationMenuBar(this);
    setMenuBar(menuBarWidget);
    tabWidget = new ApplicationTabWidget(this);
    setCentralWidget(tabWidget);
    statusBarWidget = new QStatusBar(this);
    statusBarWidget->setObjectName(QStringLiteral("ApplicationStatusBar"));
    setStatusBar(statusBarWidget);

    // Connections run before texts and layout, since SetAllTexts and RestoreLayout touch widgets
    // that those connections wire up.
    ConnectAllSignals(*this);
    ConnectScreenSignals();
    // Installed on the application, the filter sees events for every object, including text fields
    // nested deep in docks.
    qApp->installEventFilter(this);
    SetAllTexts(*this);
    // Whether a "last" layout was applied decides what showEvent does on the first show.
    lastLayoutRestored = RestoreLayout(QStringLiteral("last"));
}

ApplicationWindow::~ApplicationWindow() = default;

// A text field claims the shortcuts that are navigation keys to it (Ctrl+E moves to the end of
// the line): with the focus in a field, the window's own shortcut would do nothing. Left
// unclaimed, the key goes to the window's shortcut when one is active, else to the field.
bool ApplicationWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only shortcut overrides for text fields inside this window are looked at; other events and
    // fields pass through untouched.
    if (event->type() == QEvent::ShortcutOverride && IsTextField(watched) &&
        isAncestorOf(static_cast<QWidget*>(watched))) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // The keypad modifier is removed so that a keypad digit matches a shortcut defined on the
        // main keyboard's digit; returning true eats the override, so the field does not claim the
        // key and the window shortcut fires.
        if ((key.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && !IsTextEditingKey(key) &&
            HasWindowShortcut(QKeySequence(int(key.modifiers() & ~Qt::KeypadModifier) | key.key())))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool ApplicationWindow::HasWindowShortcut(const QKeySequence& keys) const {
    for (const QAction* action : findChildren<QAction*>()) {
        // Disabled actions and widget-scoped actions, which fire only while their own widget has
        // focus, are not counted as window shortcuts.
        if (action->isEnabled() && action->shortcutContext() != Qt::WidgetShortcut &&
            action->shortcuts().contains(keys))
            return true;
    }
    return false;
}

void ApplicationWindow::SetTexts() { setWindowTitle(tr("Korvane Lumetra (v1.5.0)")); }

bool ApplicationWindow::RestoreLayout(const QString& group) {
    const std::unique_ptr<QSettings> settings = OpenUiSettings();
    settings->beginGroup(group);
    // The "valid" key is written last by SaveLayout, so a missing or partly written group counts
    // as no layout.
    if (!settings->value(QStringLiteral("valid"), false).toBool()) return false;
    restoreGeometry(settings->value(QStringLiteral("geometry")).toByteArray());
    // Version 0 matches the version used by saveState in SaveLayout; a different number would make
    // restoreState reject the data.
    restoreState(settings->value(QStringLiteral("windowState")).toByteArray(), 0);
    RestoreAllUiStates(*this, *settings);
    settings->endGroup();
    return true;
}

void ApplicationWindow::SaveLayout(const QString& group, bool overwrite) {
    const std::unique_ptr<QSettings> settings = OpenUiSettings();
    settings->beginGroup(group);
    // Without overwrite an existing valid group is kept, so "default" keeps the layout of the
    // first run.
    if (!overwrite && settings->value(QStringLiteral("valid"), false).toBool()) return;
    settings->setValue(QStringLiteral("geometry"), saveGeometry());
    settings->setValue(QStringLiteral("windowState"), saveState(0));
    SaveAllUiStates(*this, *settings);
    settings->setValue(QStringLiteral("valid"), true);
    settings->endGroup();
}

void ApplicationWindow::ResetLayoutOnNextStart() {
    for (const char* group : {"default", "last"}) {
        const std::unique_ptr<QSettings> settings = OpenUiSettings();
        settings->beginGroup(QString::fromLatin1(group));
        // Removing the empty key inside a group deletes every key of that group.
        settings->remove(QString());
        settings->endGroup();
    }
    // Keeps closeEvent from writing "last" again, so the next start begins from the built-in
    // layout.
    resetLayoutRequested = true;
}

void ApplicationWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!FirstShowPending) return;
    FirstShowPending = false;
    // Without a stored "last" layout the window is fitted to the screen and the design docks are
    // sized before this layout is stored as "default".
    if (!lastLayoutRestored) FitIntoScreen();
    if (!lastLayoutRestored && DesignTabInstance != nullptr) DesignTabInstance->ResizeDocks();
    SaveLayout(QStringLiteral("default"), false);
    // A "default" from an earlier run survives the save above and is applied here, so a run
    // without "last" still starts from the first layout ever stored.
    if (!lastLayoutRestored) RestoreLayout(QStringLiteral("default"));
}

// The first window of a run (no stored layout) takes at most the screen's available area and
// lies inside it, frame included.
void ApplicationWindow::FitIntoScreen() {
    const QScreen* shown = screen();
    if (shown == nullptr) return;
    const QRect available = shown->availableGeometry();
    // The frame size is the decoration around the client area, taken from the gap between frame
    // and client sizes.
    const QSize frame = frameGeometry().size() - size();
    resize(size().boundedTo(available.size() - frame));
    const QRect placed = frameGeometry();
    // The frame is moved the least distance needed to lie inside the available area; the inner max
    // keeps the clamp's lower bound at or below its upper bound when the frame is wider or taller
    // than the area, which pins it to the left or top edge. Example: area x 0..1919, frame width
    // 1602 at x 500, limit 1920 − 1602 = 318, so x becomes 318.
    move(std::clamp(placed.x(), available.left(),
                    std::max(available.left(), available.right() + 1 - placed.width())),
         std::clamp(placed.y(), available.top(),
                    std::max(available.top(), available.bottom() + 1 - placed.height())));
}

void ApplicationWindow::closeEvent(QCloseEvent* event) {
    QMessageBox box(this);
    box.setWindowIcon(GetIcon(QStringLiteral("application")));
    box.setWindowTitle(tr("Application exit"));
    box.setText(tr("You are about to exit the application and your current session will be lost."));
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    // Cancel is both default and escape button, so Enter, Escape or closing the box keeps the
    // application open.
    if (box.exec() != QMessageBox::Ok) {
        event->ignore();
        return;
    }
    event->accept();
    // The layout is saved before hide, while the window's geometry and dock state still describe
    // what was on screen.
    if (!resetLayoutRequested) SaveLayout(QStringLiteral("last"), true);
    hide();
    // The progress tracker is told before the tabs.
    NotifyApplicationClosure(ProgressTrackerInstance);
    NotifyApplicationClosure(tabWidget);
}

void ApplicationWindow::ConnectScreenSignals() {
    OnScreenChanged(screen());
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* added) {
        LogScreen("screenAdded", added);
        if (isVisible()) {
            // Hiding and showing the window makes it lay out again for the changed set of screens.
            hide();
            show();
        }
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this](QScreen* removed) {
        LogScreen("screenRemoved", removed);
        // The stored pointer is cleared so OnScreenChanged never disconnects from a screen that no
        // longer exists.
        if (removed == watchedScreen) watchedScreen = nullptr;
    });
    // winId forces a native window, so windowHandle below returns a window whose screenChanged can
    // be connected.
    winId();
    if (QWindow* window = windowHandle()) {
        connect(window, &QWindow::screenChanged, this, &ApplicationWindow::OnScreenChanged);
    }
}

void ApplicationWindow::OnScreenChanged(QScreen* newScreen) {
    LogScreen("screenChanged", newScreen);
    // All connections from the previous screen to this window are dropped first, so the DPI
    // handlers of an old screen cannot fire alongside the new ones.
    if (watchedScreen != nullptr) disconnect(watchedScreen, nullptr, this, nullptr);
    if (newScreen == nullptr) {
        watchedScreen = nullptr;
        return;
    }
    connect(newScreen, &QScreen::physicalDotsPerInchChanged, this, [this](qreal dpi) {
        LogMessage(Base::Format("physicalDotsPerInchChanged: %f", dpi));
        RefreshVisibleWidgets();
    });
    connect(newScreen, &QScreen::logicalDotsPerInchChanged, this, [this](qreal dpi) {
        LogMessage(Base::Format("logicalDotsPerInchChanged: %f", dpi));
        RefreshVisibleWidgets();
    });
    RefreshVisibleWidgets();
    watchedScreen = newScreen;
}

// Every visible descendant is hidden and shown again, so sizes and styles depending on DPI are
// recomputed.
void ApplicationWindow::RefreshVisibleWidgets() {
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (widget->isVisible()) {
            widget->hide();
            widget->show();
        }
    }
}

ApplicationMenuBar::ApplicationMenuBar(QWidget* parent)
    : QMenuBar(parent),
      fileMenu(new SpectrumMenu(this)),
      modelMenu(new SpectrumMenu(this)),
      layoutMenu(new SpectrumMenu(this)),
      toolsMenu(new SpectrumMenu(this)),
      viewMenu(new SpectrumMenu(this)),
      userInterfaceMenu(new SpectrumMenu(this)),
      helpMenu(new SpectrumMenu(this)) {
    setObjectName(QStringLiteral("ApplicationMenuBar"));
    fileMenu->setObjectName(QStringLiteral("ApplicationMenuFile"));
    modelMenu->setObjectName(QStringLiteral("ApplicationMenuModel"));
    layoutMenu->setObjectName(QStringLiteral("ApplicationMenuLayout"));
    toolsMenu->setObjectName(QStringLiteral("ApplicationMenuTools"));
    viewMenu->setObjectName(QStringLiteral("ApplicationMenuView"));
    userInterfaceMenu->setObjectName(QStringLiteral("ApplicationMenuUserInterface"));
    helpMenu->setObjectName(QStringLiteral("ApplicationMenuHelp"));
    // Each menu is added to the bar in this order; the layout menu is not among them.
    for (SpectrumMenu* menu :
         {fileMenu, modelMenu, toolsMenu, viewMenu, userInterfaceMenu, helpMenu}) {
        addMenu(menu);
    }
}

ApplicationMenuBar::~ApplicationMenuBar() = default;

void ApplicationMenuBar::ConnectSignals() {
    // The actions belong to the workspaces and common actions; those not built yet are left out.
    const auto place = [](QMenu* menu, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            // Actions are looked up by object name among the main window's children, so this must
            // run after the workspaces and common actions have created theirs; without a window
            // every lookup yields null.
            QAction* action =
                ApplicationWindowInstance == nullptr
                    ? nullptr
                    : ApplicationWindowInstance->findChild<QAction*>(QString::fromLatin1(name));
            if (action != nullptr) menu->addAction(action);
        }
    };
    place(fileMenu, {"ActionOpenProject", "ActionSaveProject"});
    place(modelMenu,
          {"ActionLoadModels", "ActionImportSlices", "ActionRender", "ActionExportSlices"});
    place(layoutMenu,
          {"ActionLayoutSingle", "ActionLayoutColumns", "ActionLayoutThree", "ActionLayoutGrid"});
    place(toolsMenu,
          {"ActionCursor", "ActionMove", "ActionRotate", "ActionScale", "ActionArrange"});
    place(viewMenu, {"ActionViewProgressTracker"});
    place(userInterfaceMenu,
          {"ActionUiResetOnNextStart", "ActionUiDefault", "ActionUiSave", "ActionUiLoad"});
    QAction* logFiles = helpMenu->addAction(QStringLiteral("&Log files"));
    // An empty key sequence gives the entry no shortcut.
    logFiles->setShortcut(QKeySequence());
    logFiles->setObjectName(QStringLiteral("ActionLogFiles"));
    connect(logFiles, &QAction::triggered, this, [] { OpenLogFolder(); });
}

void ApplicationMenuBar::SetTexts() {
    fileMenu->setTitle(tr("&File"));
    modelMenu->setTitle(tr("&Model"));
    layoutMenu->setTitle(tr("&Layout"));
    toolsMenu->setTitle(tr("T&ools"));
    viewMenu->setTitle(tr("&View"));
    userInterfaceMenu->setTitle(tr("User &interface"));
    helpMenu->setTitle(tr("&Help"));
}

void ApplicationMenuBar::OpenLogFolder() {
    // The log folder is resolved through the path manager and opened with the desktop's default
    // handler for local folders.
    const QString folder = QString::fromStdString(PathManager.AbsolutePath("log").string());
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

ApplicationTabWidget::ApplicationTabWidget(QWidget* parent) : ApplicationTabWidgetBase(parent) {
    setObjectName(QStringLiteral("ApplicationTabWidget"));
    ApplicationTabWidgetInstance = this;
    setProperty("InHeader", true);
    setFocusPolicy(Qt::ClickFocus);

    designTab = new DesignTab(this);
    sliceTab = new SliceTab(this);
    printTab = new PrintTab(this);
    commonActions = new CommonActions(this);
    // Tabs are added in the order design, slice, print, and each is made current once in turn.
    for (QMainWindow* tab : std::initializer_list<QMainWindow*>{designTab, sliceTab, printTab}) {
        addTab(tab, QString());
    }
    for (QMainWindow* tab : std::initializer_list<QMainWindow*>{designTab, sliceTab, printTab}) {
        setCurrentWidget(tab);
    }
    previewTab = new PreviewTab(this);
    // The preview tab goes right after the slice tab's position, then the slice tab is taken out
    // of the bar; SetTexts skips any tab whose index is negative.
    insertTab(indexOf(sliceTab) + 1, previewTab, QString());
    setCurrentWidget(previewTab);
    removeTab(indexOf(sliceTab));
    setCurrentWidget(designTab);

    // lastEntered starts at the design tab, so the first aboutToChange reports it as the tab being
    // left.
    lastEntered = designTab;
    // The tracker dock starts in the design tab; OnCurrentChanged moves it to each tab entered
    // later.
    if (ProgressTrackerInstance != nullptr)
        designTab->addDockWidget(Qt::LeftDockWidgetArea, ProgressTrackerInstance);
    designTab->setFocus(Qt::OtherFocusReason);
}

ApplicationTabWidget::~ApplicationTabWidget() = default;

void ApplicationTabWidget::ConnectSignals() {
    for (int i = 0; i < count(); ++i) {
        // Ctrl+1, Ctrl+2 and so on, one per tab in the bar when this runs; tabs added later get no
        // shortcut.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | (Qt::Key_1 + i)), this);
        connect(shortcut, &QShortcut::activated, this, [this, i] { setCurrentIndex(i); });
        tabShortcuts.append(shortcut);
    }
    connect(this, qOverload<int>(&QTabWidget::currentChanged), this,
            &ApplicationTabWidget::OnCurrentChanged);
}

void ApplicationTabWidget::SetTexts() {
    const std::pair<QWidget*, QString> texts[] = {{designTab, tr("Design")},
                                                  {sliceTab, tr("Slice")},
                                                  {previewTab, tr("Preview")},
                                                  {printTab, tr("Print")}};
    for (const auto& [tab, text] : texts) {
        const int index = indexOf(tab);
        // A tab not in the bar has index −1 and gets no text.
        if (index >= 0) setTabText(index, text);
    }
    for (int i = 0; i < tabShortcuts.size(); ++i) {
        // Tool tips are matched to shortcuts by index, which holds because shortcut i was made for
        // tab i.
        setTabToolTip(
            i, WrapToolTipText(AppendShortcutToToolTip(tabShortcuts[i]->key(), tabText(i)), false));
    }
}

void ApplicationTabWidget::OnCurrentChanged(int index) {
    auto* entered = qobject_cast<QMainWindow*>(widget(index));
    if (entered == nullptr) return;
    if (ProgressTracker* tracker = ProgressTrackerInstance) {
        // The tracker's visibility and width are taken before the move, so the dock looks the same
        // in the entered tab.
        const bool visible = commonActions->ViewProgressTrackerAction()->isChecked();
        const int width = tracker->width();
        for (QMainWindow* tab :
             std::initializer_list<QMainWindow*>{designTab, sliceTab, previewTab, printTab}) {
            // The single dock is taken out of every tab before it is added to the entered one; a
            // QWidget can have only one parent.
            tab->removeDockWidget(tracker);
        }
        entered->addDockWidget(Qt::LeftDockWidgetArea, tracker);
        entered->resizeDocks({tracker}, {width}, Qt::Horizontal);
        tracker->setVisible(visible);
    }
    entered->setFocus(Qt::OtherFocusReason);
    // Listeners get the tab being left first, then the entered one, and only then does lastEntered
    // move on.
    emit aboutToChange(lastEntered);
    emit currentChanged(entered);
    lastEntered = entered;
}

}  // namespace Gui
