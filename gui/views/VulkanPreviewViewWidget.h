// The 3D view of the preview workspace, where the user frames the scene before a path-traced
// preview: the base view without gizmo or selection outline, geometry drawn in full.
#pragma once

#include "gui/views/VulkanViewWidget.h"

namespace Gui {

class VulkanPreviewViewWidget : public VulkanViewWidget {
    Q_OBJECT

public:
    explicit VulkanPreviewViewWidget(QWidget* parent = nullptr, bool createRendererNow = false);
    ~VulkanPreviewViewWidget() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    Base::BoundingBox<float, 3> SelectionBoundingBox() override;
    Base::BoundingBox<float, 3> ModelsBoundingBox() override;
};

}  // namespace Gui
