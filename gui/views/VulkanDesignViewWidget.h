// The 3D view of the design workspace: the base view plus the transformation gizmo. It draws the
// design tab's gizmo, shows the selection outline and routes the right mouse button to the
// gizmo, while the left button and the wheel drive the camera and pick objects as in every
// view. The design layouts create it with the renderer at once and name it for their place.
#pragma once

#include "gui/views/VulkanViewWidget.h"

namespace Gui {

class TransformationGizmo;

class VulkanDesignViewWidget : public VulkanViewWidget {
    Q_OBJECT

public:
    explicit VulkanDesignViewWidget(QWidget* parent = nullptr, bool createRendererNow = true);
    ~VulkanDesignViewWidget() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    Base::BoundingBox<float, 3> SelectionBoundingBox() override;
    Base::BoundingBox<float, 3> ModelsBoundingBox() override;

private:
    TransformationGizmo* gizmo() const;
    QPointF normalizedLastPosition() const;
};

}  // namespace Gui
