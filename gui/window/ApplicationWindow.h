// The one top-level window: menu bar, workspace tabs and status bar; it composes the workspaces,
// runs the user-interface protocol over its tree, keeps its layout in the settings file and asks
// before closing. What the kit and the workspaces use of it is its base in gui/kit.
#pragma once

#include <QList>
#include <QMenuBar>

#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/InterfaceUiClass.h"

class QKeySequence;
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
class CommonActions;

class ApplicationWindow : public ApplicationWindowBase {
    Q_OBJECT

public:
    explicit ApplicationWindow(QWidget* parent = nullptr);
    ~ApplicationWindow() override;

    bool RestoreLayout(const QString& group);
    void SaveLayout(const QString& group, bool overwrite);
    void ResetLayoutOnNextStart();
    bool LastLayoutRestored() const { return lastLayoutRestored; }

    void SetTexts() override;

    ApplicationMenuBar* MenuBar() const { return menuBarWidget; }
    ApplicationTabWidget* TabWidget() const { return tabWidget; }

    // Whether the next show of any window is the process's first (the layout start).
    static bool FirstShowPending;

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

class ApplicationTabWidget : public ApplicationTabWidgetBase {
    Q_OBJECT

public:
    explicit ApplicationTabWidget(QWidget* parent = nullptr);
    ~ApplicationTabWidget() override;
    void ConnectSignals() override;
    void SetTexts() override;

    CommonActions* Actions() const { return commonActions; }

private:
    void OnCurrentChanged(int index);

    DesignTab* designTab;
    SliceTab* sliceTab;
    PreviewTab* previewTab;
    PrintTab* printTab;
    CommonActions* commonActions;
    QList<QShortcut*> tabShortcuts;
    QMainWindow* lastEntered = nullptr;
};

// Clears every instance pointer and the 3D views' hooks into the window (GUI teardown).
void ClearInstancePointers();

}  // namespace Gui
