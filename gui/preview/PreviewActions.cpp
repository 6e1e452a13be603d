/*
 * Builds the preview workspace's render action and its tool bars. PreviewActions owns the action
 * and keeps it enabled only while the application window allows long operations, or always when
 * there is no window. When triggered, it checks that the tray can be rendered, holds the other
 * long operations, freezes the scene explorer items and starts a render card. PreviewToolBars puts
 * the Preview tool bar and the progress tracker into the window's left area. Its ConnectSignals
 * finds the action by the object name "ActionRender", so the action must already be a descendant
 * of the window at that point, or no button is added.
 */
#include "gui/preview/PreviewActions.h"

#include <QAction>
#include <QMainWindow>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include "gui/design/DesignActions.h"
#include "gui/design/SceneExplorer.h"
#include "gui/jobs/LongRunningJobs.h"
#include "gui/jobs/ToolBarProgress.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"

namespace Gui {

PreviewActions::PreviewActions(QWidget* parent)
    : QObject(parent), renderAction(new QAction(GetIcon("actionRenderMenu"), QString(), parent)) {
    setObjectName("PreviewActions");
    renderAction->setObjectName("ActionRender");
}

void PreviewActions::ConnectSignals() {
    connect(renderAction, &QAction::triggered, this, &PreviewActions::onRender);
    // Without an application window there is nothing to follow, and the action stays enabled.
    if (ApplicationWindowInstance != nullptr) {
        connect(ApplicationWindowInstance, &ApplicationWindowBase::LongRunningActionsEnabledChanged,
                this, [this] { UpdateEnabled(); });
    }
    // Sets the starting state, because the connected signal reports only later changes.
    UpdateEnabled();
}

void PreviewActions::UpdateEnabled() {
    renderAction->setEnabled(ApplicationWindowInstance == nullptr ||
                             ApplicationWindowInstance->LongRunningActionsEnabled());
}

void PreviewActions::SetTexts() {
    renderAction->setText(tr("&Render preview"));
    SetActionToolTip(
        renderAction,
        tr("Render preview: Renders preview image of the visible objects placed on the "
           "print tray based on the current orientation of the camera in the viewport."));
}

void PreviewActions::onRender() {
    // When the tray cannot be rendered, nothing below runs and nothing is changed.
    if (!CheckPreviewRenderable(true)) return;
    ApplicationWindowBase* window = ApplicationWindowInstance;
    if (window != nullptr) {
        window->statusBar()->showMessage(tr("Preview rendering..."));
        // If the window then signals the change, the connection made in ConnectSignals disables
        // this action as well, so a second render cannot start.
        window->SetLongRunningActionsEnabled(false);
    }
    // The objects in the tray are what the render shows: they stay as they are until it ends.
    if (SceneExplorerInstance != nullptr) SceneExplorerInstance->FreezeItemsForJob(false);
    TrackingWidget* card = LongRunningJobs::RenderPreview();
    // No card means no job will ever report its end, so the long action is ended here; otherwise
    // long operations would stay disabled.
    if (card == nullptr) {
        EndLongRunningAction();
        return;
    }
    // Connected before Start, so a job that finishes while it is being started still ends the long
    // action.
    connect(card, &TrackingWidget::JobFinished, this, [] { EndLongRunningAction(); });
    card->Start();
}

PreviewToolBars::PreviewToolBars(QMainWindow* window)
    : QObject(window),
      window(window),
      previewToolBar(new QToolBar(window)),
      progressTracker(new ToolBarProgressTracker(window)) {
    setObjectName("PreviewToolBars");
    previewToolBar->setObjectName("ToolBarPreview");
    previewToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    previewToolBar->setIconSize(QSize(18, 18));
    previewToolBar->setMovable(false);
    // The order of these calls sets the order of the two bars in the left area.
    window->addToolBar(Qt::LeftToolBarArea, previewToolBar);
    window->addToolBar(Qt::LeftToolBarArea, progressTracker);
}

void PreviewToolBars::ConnectSignals() {
    auto* render = window->findChild<QAction*>("ActionRender");
    // If no action with that name exists under the window, the tool bar stays without buttons.
    if (render == nullptr) return;
    QToolButton* button = AddToolBarButton(previewToolBar, render, "actionRender", false);
    // The LastItem property is set before MarkToolBarButtons goes over the bar's buttons.
    if (button != nullptr) button->setProperty("LastItem", true);
    MarkToolBarButtons(previewToolBar);
}

void PreviewToolBars::SetTexts() { previewToolBar->setWindowTitle(tr("Toolbar - Preview")); }

}  // namespace Gui
