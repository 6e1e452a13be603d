// What the kit and the workspaces use of the main window and of its workspace tabs, without the
// workspaces themselves: the flag that allows long-running actions, and the camera carried from
// one workspace tab to the next with the signals of a tab change. The window (gui/window) derives
// from these and composes the workspaces; the pointers reach the one window, its tab widget and
// its network access manager from anywhere.
#pragma once

#include <QMainWindow>
#include <QTabWidget>

#include "core/Camera.h"
#include "gui/kit/InterfaceUiClass.h"

class QNetworkAccessManager;

namespace Gui {

class ApplicationWindowBase : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    using QMainWindow::QMainWindow;

    bool LongRunningActionsEnabled() const { return longRunningActionsEnabled; }
    void SetLongRunningActionsEnabled(bool enabled);

signals:
    void LongRunningActionsEnabledChanged(bool enabled);

private:
    bool longRunningActionsEnabled = true;
};

class ApplicationTabWidgetBase : public QTabWidget, public InterfaceUiClass {
    Q_OBJECT

public:
    using QTabWidget::QTabWidget;

    // The camera view carried from one workspace to the next.
    const Core::TrackballCamera& SharedCamera() const { return sharedCamera; }
    void StoreSharedCamera(const Core::TrackballCamera& camera) { sharedCamera = camera; }
    void SetSharedCamera(const Core::TrackballCamera& camera) { StoreSharedCamera(camera); }

signals:
    void aboutToChange(QWidget* previousTab);
    void currentChanged(QWidget* newTab);

private:
    Core::TrackballCamera sharedCamera;
};

extern ApplicationWindowBase* ApplicationWindowInstance;
extern ApplicationTabWidgetBase* ApplicationTabWidgetInstance;
extern QNetworkAccessManager* NetworkAccessManagerInstance;

}  // namespace Gui
