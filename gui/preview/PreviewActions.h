// The preview workspace's one action, "&Render preview": checks that the tray can be rendered,
// holds the application's other long operations and starts the preview render card; and the
// workspace's tool bars (the Preview tool bar with the render button, the progress tracker).
#pragma once

#include <QObject>

#include "gui/kit/InterfaceUiClass.h"

class QAction;
class QMainWindow;
class QToolBar;

namespace Gui {

class ToolBarProgressTracker;

class PreviewActions : public QObject, public InterfaceUiClass {
    Q_OBJECT

public:
    // The parent is the preview workspace, which also parents the action.
    explicit PreviewActions(QWidget* parent);
    QAction* RenderAction() const { return renderAction; }
    void ConnectSignals() override;
    void SetTexts() override;

public slots:
    void onRender();

private:
    void UpdateEnabled();
    QAction* renderAction;
};

class PreviewToolBars : public QObject, public InterfaceUiClass {
    Q_OBJECT

public:
    // Both tool bars go into the window's left tool bar area.
    explicit PreviewToolBars(QMainWindow* window);
    QToolBar* PreviewToolBar() const { return previewToolBar; }
    void ConnectSignals() override;
    void SetTexts() override;

private:
    QMainWindow* window;
    QToolBar* previewToolBar;
    ToolBarProgressTracker* progressTracker;
};

}  // namespace Gui
