// The 3D view of the slice workspace: the scene plus one layer of the sliced tray, an 8-bit
// material-label image drawn by the viewport renderer as a horizontal plane at the layer's
// height, with switches for the geometry above and below that layer. The slice tab drives it:
// start a slice stack, pick the layer, read the stack's voxel histogram.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/views/VulkanViewWidget.h"

namespace SceneGraph {
class Node;
}
namespace Voxelization {
class SliceViewProvider;
}

namespace Gui {

class VulkanSliceViewWidget : public VulkanViewWidget {
    Q_OBJECT

public:
    using Histogram = Eigen::Matrix<std::uint64_t, Eigen::Dynamic, 1>;

    explicit VulkanSliceViewWidget(QWidget* parent = nullptr, bool createRendererNow = false);
    ~VulkanSliceViewWidget() override;

    // Voxels per material label over all objects of the stack; empty without a stack.
    Histogram VoxelHistogram() const;
    std::size_t SliceNumber() const { return sliceNumber; }

public slots:
    // Builds a new stack from the current scene; returns its number of layers.
    std::size_t StartSliceRendering();
    // Layer n counted from 1; 0 shows no layer.
    void SetSliceNumber(std::size_t sliceNumber);
    void StopSliceRendering();
    void SetShowGeometryAboveSlice(bool show);
    void SetShowGeometryBelowSlice(bool show);

protected:
    void paintEvent(QPaintEvent* event) override;
    Base::BoundingBox<float, 3> SelectionBoundingBox() override;
    Base::BoundingBox<float, 3> ModelsBoundingBox() override;

private:
    Base::BoundingBox<float, 3> boundingBoxOfNodes(
        const std::vector<const SceneGraph::Node*>& nodes,
        const SceneGraph::ImmutableSceneGraph& snapshot) const;

    std::unique_ptr<Voxelization::SliceViewProvider> sliceProvider;
    Eigen::Vector3f voxelSize = Eigen::Vector3f::Zero();
    std::size_t sliceNumber = 0;
    bool showGeometryAbove = false;
    bool showGeometryBelow = true;
    bool sliceImageDirty = false;
};

}  // namespace Gui
