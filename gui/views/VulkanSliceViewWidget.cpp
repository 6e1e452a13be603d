/*
 * Slice view: a slice provider built from one scene snapshot at the tray's voxel resolution gives
 * the bitmap of the chosen layer. Paint shows that bitmap as a plane at the layer's height. Layer
 * numbers start at 1 and 0 means no layer. StartSliceRendering must run before a nonzero layer is
 * chosen. sliceImageDirty defers the upload to the next paint that has a renderer. The framing
 * boxes are cut at the shown layer on whichever sides are hidden.
 */
#include "gui/views/VulkanSliceViewWidget.h"

#include <algorithm>
#include <cmath>

#include "base/Logger.h"
#include "components/NodeQueries.h"
#include "controller/Controller.h"
#include "gui/views/ViewLinks.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/SliceViewOffset.h"
#include "voxelization/SliceViewProvider.h"

namespace Gui {

VulkanSliceViewWidget::VulkanSliceViewWidget(QWidget* parent, bool createRendererNow)
    : VulkanViewWidget(parent, createRendererNow) {
    setObjectName(QStringLiteral("VulkanSliceViewWidget"));
    if (CompassWidget() != nullptr)
        CompassWidget()->setObjectName(QStringLiteral("SliceViewCompass"));
}

VulkanSliceViewWidget::~VulkanSliceViewWidget() = default;

std::size_t VulkanSliceViewWidget::StartSliceRendering() {
    // Kept, because paint and the framing boxes reuse it for heights and plane sizes.
    voxelSize = PrinterVoxelSize();
    const Eigen::Vector3f traySize = ControllerSingleton.ActivePrinterProfile().Tray().Size();
    // Whole voxels only: for example, a 120 mm tray at 0.05 mm voxels gives 2400 columns.
    const auto width = static_cast<std::size_t>(std::floor(traySize.x() / voxelSize.x()));
    const auto height = static_cast<std::size_t>(std::floor(traySize.y() / voxelSize.y()));
    // The stack reflects the scene as it is now; later edits need a new start.
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    sliceProvider = std::make_unique<Voxelization::SliceViewProvider>(snapshot, width, height);
    updateIfRendererExists();
    // The layer count, so the caller can set the range of SetSliceNumber.
    return sliceProvider->SliceCount();
}

void VulkanSliceViewWidget::SetSliceNumber(std::size_t number) {
    sliceNumber = number;
    if (number != 0) {
        if (sliceProvider) {
            // Layer n is provider index n - 1.
            sliceProvider->Update(number - 1);
        } else {
            BaseLogger.Log(Base::Logger::Severity::Warning,
                           "Slice view: a layer was chosen before a slice stack was started.", "",
                           0);
        }
    }
    // Set even for layer 0 or without a stack, so the next paint takes the plane away.
    sliceImageDirty = true;
    updateIfRendererExists();
}

void VulkanSliceViewWidget::StopSliceRendering() {
    sliceProvider.reset();
    updateIfRendererExists();
}

void VulkanSliceViewWidget::SetShowGeometryAboveSlice(bool show) {
    showGeometryAbove = show;
    updateIfRendererExists();
}

void VulkanSliceViewWidget::SetShowGeometryBelowSlice(bool show) {
    showGeometryBelow = show;
    updateIfRendererExists();
}

VulkanSliceViewWidget::Histogram VulkanSliceViewWidget::VoxelHistogram() const {
    return sliceProvider ? sliceProvider->VoxelHistogram() : Histogram();
}

void VulkanSliceViewWidget::paintEvent(QPaintEvent*) {
    Viewport::VulkanRenderer* renderer = ViewRenderer();
    if (sliceImageDirty && renderer != nullptr) {
        // The plane keeps the bitmap's pixels; a layer without a stack shows no plane.
        if (sliceNumber != 0 && sliceProvider) {
            const auto& bitmap = sliceProvider->Bitmap();
            // The plane sits at the layer's top: layer 10 at 0.05 mm voxels gives z = 0.5 mm.
            const float z = static_cast<float>(sliceNumber) * voxelSize.z();
            // Origin at the tray corner (0, 0), then width and height in millimetres; 2400 pixels
            // at 0.05 mm give 120 mm.
            const std::array<float, 5> plane = {
                0.0f, 0.0f, z, static_cast<float>(bitmap.Width()) * voxelSize.x(),
                static_cast<float>(bitmap.Height()) * voxelSize.y()};
            guarded("showing the slice", [&] { renderer->SetSliceImage(&bitmap, plane); });
        } else {
            guarded("removing the slice", [&] { renderer->SetSliceImage(nullptr, {}); });
        }
        // Cleared only when a renderer exists, so a layer chosen before one exists is shown at the
        // first paint that has one.
        sliceImageDirty = false;
    }
    renderScene(false, showGeometryAbove, showGeometryBelow);
}

Base::BoundingBox<float, 3> VulkanSliceViewWidget::ModelsBoundingBox() {
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    return boundingBoxOfNodes(Component::CollectPrintableTopLevelObjects(snapshot), snapshot);
}

Base::BoundingBox<float, 3> VulkanSliceViewWidget::SelectionBoundingBox() {
    // Only models and assemblies count; ids missing from the snapshot are skipped.
    const std::vector<uint32_t> selected = SelectedNodesOfExplorer();
    if (selected.empty()) return {};
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    std::vector<const SceneGraph::Node*> nodes;
    for (const uint32_t id : selected) {
        const SceneGraph::Node* node = snapshot.NodeById(id);
        if (node != nullptr && Component::IsModelOrAssembly(*node)) nodes.push_back(node);
    }
    return boundingBoxOfNodes(nodes, snapshot);
}

// From the tray floor to the tallest object lifted by the largest slice-view offset, cut at the
// shown layer on the hidden sides, and at least one voxel thick.
Base::BoundingBox<float, 3> VulkanSliceViewWidget::boundingBoxOfNodes(
    const std::vector<const SceneGraph::Node*>& nodes,
    const SceneGraph::ImmutableSceneGraph& snapshot) const {
    Base::BoundingBox<float, 3> box;
    if (nodes.empty()) return box;
    float tallest = 0.0f;
    for (const SceneGraph::Node* node : nodes) {
        const auto* bbox = node->GetComponent<Component::BBoxComponent>();
        // A node without a box adds nothing, neither to the union nor to the height.
        if (bbox == nullptr) continue;
        box.Extend(bbox->box);
        tallest = std::max(tallest, bbox->box.max.z() - bbox->box.min.z());
    }
    // Without a layer, the box is the plain union of the nodes' boxes.
    if (sliceNumber == 0) return box;
    float offset = 0.0f;
    for (const SceneGraph::Node* node : nodes) {
        const SceneGraph::Node* topmost = Component::FindTopmostModelOrAssembly(node, snapshot);
        if (topmost != nullptr)
            offset = std::max(offset, Voxelization::NodeSliceViewOffsetZ(*topmost));
    }
    // The x and y extents of the union are kept. For example, tallest 30 mm and offset 5 mm give a
    // z range of 0 to 35 mm.
    box.max.z() = offset + tallest;
    box.min.z() = 0.0f;
    const float slice = static_cast<float>(sliceNumber) * voxelSize.z();
    if (!showGeometryAbove) box.max.z() = slice;
    if (!showGeometryBelow) box.min.z() = slice;
    // With both sides hidden both ends equal the slice height, for example 5 mm, so min becomes
    // 4.95 mm at 0.05 mm voxels.
    if (box.min.z() == box.max.z()) box.min.z() -= voxelSize.z();
    return box;
}

}  // namespace Gui
