#include "gui/views/ViewLinks.h"

#include <exception>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "components/NodeQueries.h"
#include "controller/Controller.h"
#include "core/Camera.h"
#include "printer/Profile.h"
#include "rendering/vulkan/ViewportProfile.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Gui {

namespace {

// Eye 30 % of the tray size out before its minimum corner and half the smaller side up, looking
// at the centre of the tray floor.
Core::TrackballCamera TrayCameraOf(const Base::BoundingBox<float, 3>& volume) {
    const float dx = volume.max.x() - volume.min.x();
    const float dy = volume.max.y() - volume.min.y();
    const float side = dy < dx ? dy : dx;
    const Eigen::Vector3f eye(volume.min.x() - 0.3f * dx, volume.min.y() - 0.3f * dy,
                              volume.min.z() + 0.5f * side);
    const Eigen::Vector3f target(volume.min.x() + 0.5f * dx, volume.min.y() + 0.5f * dy,
                                 volume.min.z());
    return Core::TrackballCamera(eye, target);
}

}  // namespace

ViewLinks& Links() {
    static ViewLinks links;
    return links;
}

Core::TrackballCamera DefaultViewCamera() {
    if (Links().defaultCamera) return Links().defaultCamera();
    return TrayCameraOf(ControllerSingleton.ActivePrinterProfile().Tray().BuildVolume());
}

std::vector<uint32_t> SelectedNodesOfExplorer() {
    return Links().selectedNodes ? Links().selectedNodes() : std::vector<uint32_t>{};
}

Eigen::Vector3f PrinterVoxelSize() {
    if (Links().voxelSize) return Links().voxelSize();
    return ControllerSingleton.ActivePrinterProfile().VoxelSize();
}

void UpdateTrayPlacementOf(SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                           SceneGraph::MutableSceneGraph& edit) {
    if (Links().updateTrayPlacement) {
        Links().updateTrayPlacement(node, snapshot, edit);
        return;
    }
    const SceneGraph::Node* topmost = Component::FindTopmostModelOrAssembly(&node, snapshot);
    if (topmost == nullptr) return;
    SceneGraph::Node& object = topmost->Id() == node.Id() ? node : edit.EditNode(topmost->Id());
    const Printer::Tray& tray = ControllerSingleton.ActivePrinterProfile().Tray();
    const auto* box = object.GetComponent<Component::BBoxComponent>();
    if (box != nullptr && box->box.min.z() < 0.0f) tray.FitVertically(object, snapshot, edit);
    tray.UpdateIsInTrayBounds(object);
}

void InstallViewportProfileSource() {
    Viewport::SetViewportProfileSource([] {
        try {
            return Viewport::ViewportProfileOf(ControllerSingleton.ActivePrinterProfile());
        } catch (const std::exception& exception) {
            BaseLogger.Log(
                Base::Logger::Severity::Error,
                Base::Format("No printer profile for the 3D views: %s", exception.what()), "", 0);
            return Viewport::ViewportProfile{};
        }
    });
}

}  // namespace Gui
