/*
 * Builds the four camera actions of a 3D view's tool bar, each with an object name and a one-key
 * shortcut, and turns them into icon buttons. It keeps the projection action's check state and
 * tool tip in step with the shared trackball camera. The actions do nothing by themselves: the
 * owning view connects their triggered and toggled signals to its camera commands. The camera is
 * only read here, to sync the check state at construction, on SetCamera and on every show.
 */
#include "gui/views/VulkanViewToolBar.h"

#include <QAction>
#include <QKeySequence>
#include <QToolButton>

#include "core/Camera.h"
#include "gui/jobs/ToolBarProgress.h"
#include "gui/kit/GuiUtilities.h"

namespace Gui {

VulkanViewToolBar::VulkanViewToolBar(std::shared_ptr<Core::TrackballCamera> camera, QWidget* parent)
    : QToolBar(parent), camera(std::move(camera)) {
    setObjectName(QStringLiteral("VulkanViewToolBar"));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(18, 18));
    setMovable(false);

    // Object names let other code find these actions among the window's children by name; the
    // shortcut letters go through tr with a disambiguation so translators can change them.
    focusAction = new QAction(this);
    focusAction->setObjectName(QStringLiteral("ActionCameraFocusOnSelection"));
    focusAction->setShortcut(QKeySequence(tr("F", "Focus")));
    focusTrayAction = new QAction(this);
    focusTrayAction->setObjectName(QStringLiteral("ActionCameraFocusOnTray"));
    focusTrayAction->setShortcut(QKeySequence(tr("T", "Focus tray")));
    resetAction = new QAction(this);
    resetAction->setObjectName(QStringLiteral("ActionCameraReset"));
    resetAction->setShortcut(QKeySequence(tr("D", "Reset to default camera")));
    projectionAction = new QAction(this);
    projectionAction->setObjectName(QStringLiteral("ActionCameraProjectionPerspective"));
    projectionAction->setCheckable(true);
    projectionAction->setShortcut(QKeySequence(tr("P", "Switch perspective")));

    AddToolBarButton(this, focusAction, QStringLiteral("cameraFocusOnSelection"), false);
    AddToolBarButton(this, focusTrayAction, QStringLiteral("cameraFocusOnTray"), false);
    AddToolBarButton(this, resetAction, QStringLiteral("cameraReset"), false);
    AddToolBarButton(this, projectionAction, QStringLiteral("cameraPerspective"), false)
        ->setProperty("LastItem", true);
    MarkToolBarButtons(this);

    // The check state comes from the camera before the toggled connection exists, so this first
    // sync leaves the tool tip alone; SetTexts sets it.
    projectionAction->setChecked(this->camera->IsPerspective());
    connect(projectionAction, &QAction::toggled, this, [this] { updateProjectionToolTip(); });
}

VulkanViewToolBar::~VulkanViewToolBar() = default;

void VulkanViewToolBar::SetCamera(std::shared_ptr<Core::TrackballCamera> newCamera) {
    camera = std::move(newCamera);
    // setChecked emits toggled only when the state really changes, which refreshes the tool tip
    // and lets the view's own toggled handler apply the same projection to the camera.
    projectionAction->setChecked(camera->IsPerspective());
}

void VulkanViewToolBar::SetTexts() {
    setWindowTitle(tr("Toolbar - Vulkan view"));
    SetActionToolTip(focusAction, tr("Focus on selection, all models, or tray"));
    SetActionToolTip(focusTrayAction, tr("Focus on tray"));
    SetActionToolTip(resetAction, tr("Reset camera"));
    updateProjectionToolTip();
}

void VulkanViewToolBar::updateProjectionToolTip() {
    SetActionToolTip(projectionAction,
               projectionAction->isChecked() ? tr("Perspective") : tr("Orthographic"));
}

// The camera's projection can change while the bar is hidden, for example through a view's
// SetCamera, so the check box is read again from the camera each time the bar appears.
void VulkanViewToolBar::showEvent(QShowEvent* event) {
    QToolBar::showEvent(event);
    projectionAction->setChecked(camera->IsPerspective());
}

}  // namespace Gui
