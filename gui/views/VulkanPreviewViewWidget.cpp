/*
 * Preview view: the base view with its own object and compass names. It pushes nothing about the
 * gizmo to the renderer, and it frames the camera on the base view's boxes of the selected nodes
 * and of the printable objects.
 */
#include "gui/views/VulkanPreviewViewWidget.h"

#include "controller/Controller.h"
#include "gui/views/FocusBoxes.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

// Unlike the design view, it defaults to creating its renderer later.
VulkanPreviewViewWidget::VulkanPreviewViewWidget(QWidget* parent, bool createRendererNow)
    : VulkanViewWidget(parent, createRendererNow) {
    setObjectName(QStringLiteral("VulkanPreviewViewWidget"));
    if (CompassWidget() != nullptr)
        CompassWidget()->setObjectName(QStringLiteral("PreviewViewCompass"));
}

VulkanPreviewViewWidget::~VulkanPreviewViewWidget() = default;

void VulkanPreviewViewWidget::paintEvent(QPaintEvent*) {
    renderScene(false, false, true);
}

Base::BoundingBox<float, 3> VulkanPreviewViewWidget::SelectionBoundingBox() {
    return SelectedNodesBox();
}

Base::BoundingBox<float, 3> VulkanPreviewViewWidget::ModelsBoundingBox() {
    return PrintableObjectsBox();
}

}  // namespace Gui
