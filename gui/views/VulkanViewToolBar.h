// The small tool bar floating at the top centre of every 3D view: focus on the selection (or all
// models, or the tray), focus on the tray, reset the camera, and the perspective switch whose
// check state follows the view's camera. The view connects what the commands do.
#pragma once

#include <QToolBar>
#include <memory>

#include "gui/kit/InterfaceUiClass.h"

class QAction;

namespace Core {
class TrackballCamera;
}

namespace Gui {

class VulkanViewToolBar : public QToolBar, public InterfaceUiClass {
    Q_OBJECT

public:
    VulkanViewToolBar(std::shared_ptr<Core::TrackballCamera> camera, QWidget* parent = nullptr);
    ~VulkanViewToolBar() override;

    void SetCamera(std::shared_ptr<Core::TrackballCamera> newCamera);
    void SetTexts() override;

    QAction* FocusAction() const { return focusAction; }
    QAction* FocusTrayAction() const { return focusTrayAction; }
    QAction* ResetAction() const { return resetAction; }
    QAction* ProjectionAction() const { return projectionAction; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateProjectionToolTip();

    QAction* focusAction;
    QAction* focusTrayAction;
    QAction* resetAction;
    QAction* projectionAction;
    std::shared_ptr<Core::TrackballCamera> camera;
};

}  // namespace Gui
