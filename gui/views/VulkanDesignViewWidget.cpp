/*
 * Design view: the base view's mouse handling decides first, and only events it leaves unaccepted
 * reach the gizmo. A right press starts a gizmo drag with the view's shared camera, right-button
 * moves step it, and the right release ends it. Before each render the gizmo's mode and pivot go
 * to the renderer.
 */
#include "gui/views/VulkanDesignViewWidget.h"

#include <QMouseEvent>

#include "controller/Controller.h"
#include "core/Camera.h"
#include "gui/views/FocusBoxes.h"
#include "gui/views/TransformationGizmo.h"
#include "gui/views/ViewLinks.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

VulkanDesignViewWidget::VulkanDesignViewWidget(QWidget* parent, bool createRendererNow)
    : VulkanViewWidget(parent, createRendererNow) {
    setObjectName(QStringLiteral("VulkanDesignViewWidget"));
    // The compass is null when no compass hook is installed.
    if (CompassWidget() != nullptr)
        CompassWidget()->setObjectName(QStringLiteral("DesignViewCompass"));
}

VulkanDesignViewWidget::~VulkanDesignViewWidget() = default;

TransformationGizmo* VulkanDesignViewWidget::gizmo() const {
    // Null without the design tab's hook; every caller checks for this.
    return Links().gizmo ? Links().gizmo() : nullptr;
}

QPointF VulkanDesignViewWidget::normalizedLastPosition() const {
    return toNormalizedDeviceCoordinates(static_cast<float>(LastPosition().x()),
                                         static_cast<float>(LastPosition().y()));
}

// While a handle is grabbed no camera drag can start; a right press goes to the gizmo.
void VulkanDesignViewWidget::mousePressEvent(QMouseEvent* event) {
    // Cleared first, so isAccepted() after the base call shows whether the base view took the
    // event.
    event->ignore();
    TransformationGizmo* handles = gizmo();
    // During a drag the base handler is skipped, so no camera drag or pick starts; only the cursor
    // position is recorded.
    if (handles != nullptr && handles->IsInteracting()) {
        SetLastPosition(event->localPos());
    } else {
        VulkanViewWidget::mousePressEvent(event);
        if (event->isAccepted()) return;
    }
    event->accept();
    // A right press does nothing while the base view is already dragging the camera.
    if (handles != nullptr && event->button() == Qt::RightButton && !CameraDragging())
        handles->MousePressed(SharedCamera(), LastPosition(), normalizedLastPosition());
}

void VulkanDesignViewWidget::mouseMoveEvent(QMouseEvent* event) {
    event->ignore();
    VulkanViewWidget::mouseMoveEvent(event);
    if (event->isAccepted()) return;
    event->accept();
    TransformationGizmo* handles = gizmo();
    // buttons() is the held-button mask; button() is always NoButton on a move event.
    if (handles != nullptr && (event->buttons() & Qt::RightButton))
        handles->MouseMoved(LastPosition(), normalizedLastPosition());
}

void VulkanDesignViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    event->ignore();
    VulkanViewWidget::mouseReleaseEvent(event);
    if (event->isAccepted()) return;
    event->accept();
    TransformationGizmo* handles = gizmo();
    // button() is the released button, so releasing another button leaves the drag running.
    if (handles != nullptr && event->button() == Qt::RightButton) handles->MouseReleased();
}

void VulkanDesignViewWidget::paintEvent(QPaintEvent*) {
    if (Viewport::VulkanRenderer* renderer = ViewRenderer()) {
        const TransformationGizmo* handles = gizmo();
        guarded("placing the gizmo", [&] {
            // Sent before every render, so the drawn gizmo follows its latest state; RenderMode()
            // is None while the gizmo is hidden.
            renderer->SetGizmoMode(handles != nullptr ? handles->RenderMode()
                                                      : TransformationGizmo::None);
            if (handles != nullptr) renderer->SetGizmoPosition(handles->Position());
        });
    }
    renderScene(true, false, true);
}

Base::BoundingBox<float, 3> VulkanDesignViewWidget::SelectionBoundingBox() {
    return SelectedNodesBox();
}

Base::BoundingBox<float, 3> VulkanDesignViewWidget::ModelsBoundingBox() {
    return PrintableObjectsBox();
}

}  // namespace Gui
