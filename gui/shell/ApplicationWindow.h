// The one top-level window: menu bar, workspace tabs and status bar; it runs the user-interface
// protocol over its tree, keeps its layout in the settings file and asks before closing. Also the
// process-wide instance pointers through which widgets reach one another.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QMenuBar>
#include <QTabWidget>

#include "core/Camera.h"
#include "gui/shell/InterfaceUiClass.h"

class QKeySequence;
class QNetworkAccessManager;
class QScreen;
class QShortcut;
class QStatusBar;

namespace Gui {

class ApplicationMenuBar;
class ApplicationTabWidget;
class DesignTab;
class SliceTab;
class PreviewTab;
class PrintTab;
class SpectrumMenu;
class SettingsManager;
class SceneExplorer;
class ProgressTracker;
class CommonActions;

class ApplicationWindow : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit ApplicationWindow(QWidget* parent = nullptr);
    ~ApplicationWindow() override;

    bool LongRunningActionsEnabled() const { return longRunningActionsEnabled; }
    void SetLongRunningActionsEnabled(bool enabled);

    bool RestoreLayout(const QString& group);
    void SaveLayout(const QString& group, bool overwrite);
    void ResetLayoutOnNextStart();
    bool LastLayoutRestored() const { return lastLayoutRestored; }

    void SetTexts() override;

    ApplicationMenuBar* MenuBar() const { return menuBarWidget; }
    ApplicationTabWidget* TabWidget() const { return tabWidget; }

    // Whether the next show of any window is the process's first (the layout start).
    static bool FirstShowPending;

signals:
    void LongRunningActionsEnabledChanged(bool enabled);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool HasWindowShortcut(const QKeySequence& keys) const;
    void FitIntoScreen();
    void ConnectScreenSignals();
    void OnScreenChanged(QScreen* screen);
    void RefreshVisibleWidgets();

    ApplicationMenuBar* menuBarWidget = nullptr;
    ApplicationTabWidget* tabWidget = nullptr;
    QStatusBar* statusBarWidget = nullptr;
    QScreen* watchedScreen = nullptr;
    bool resetLayoutRequested = false;
    bool lastLayoutRestored = false;
    bool longRunningActionsEnabled = true;
};

class ApplicationMenuBar : public QMenuBar, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit ApplicationMenuBar(QWidget* parent = nullptr);
    ~ApplicationMenuBar() override;
    void ConnectSignals() override;
    void SetTexts() override;
    static void OpenLogFolder();

private:
    SpectrumMenu* fileMenu;
    SpectrumMenu* modelMenu;
    SpectrumMenu* layoutMenu;
    SpectrumMenu* toolsMenu;
    SpectrumMenu* viewMenu;
    SpectrumMenu* userInterfaceMenu;
    SpectrumMenu* helpMenu;
};

class ApplicationTabWidget : public QTabWidget, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit ApplicationTabWidget(QWidget* parent = nullptr);
    ~ApplicationTabWidget() override;
    void ConnectSignals() override;
    void SetTexts() override;

    CommonActions* Actions() const { return commonActions; }
    // The camera view carried from one workspace to the next.
    const Core::TrackballCamera& SharedCamera() const { return sharedCamera; }
    void StoreSharedCamera(const Core::TrackballCamera& camera);
    void SetSharedCamera(const Core::TrackballCamera& camera) { StoreSharedCamera(camera); }

signals:
    void aboutToChange(QWidget* previousTab);
    void currentChanged(QWidget* newTab);

private:
    void OnCurrentChanged(int index);

    DesignTab* designTab;
    SliceTab* sliceTab;
    PreviewTab* previewTab;
    PrintTab* printTab;
    CommonActions* commonActions;
    QList<QShortcut*> tabShortcuts;
    QMainWindow* lastEntered = nullptr;
    Core::TrackballCamera sharedCamera;
};

extern ApplicationWindow* ApplicationWindowInstance;
extern ApplicationTabWidget* ApplicationTabWidgetInstance;
extern DesignTab* DesignTabInstance;
extern SliceTab* SliceTabInstance;
extern PreviewTab* PreviewTabInstance;
extern PrintTab* PrintTabInstance;
extern SettingsManager* SettingsManagerInstance;
extern SceneExplorer* SceneExplorerInstance;
extern ProgressTracker* ProgressTrackerInstance;
extern QNetworkAccessManager* NetworkAccessManagerInstance;

// Clears every instance pointer and the 3D views' hooks into the window (GUI teardown).
void ClearInstancePointers();

}  // namespace Gui
