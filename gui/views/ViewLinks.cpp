/*
 * Holds the process-wide hook table and the helpers that call an installed hook or, where none is
 * installed, fall back to the controller's active printer profile or the shell's own tray and
 * camera helpers. It also installs the renderer's profile source, which reads the active profile
 * on each call and turns a failure into a logged error.
 */
#include "gui/views/ViewLinks.h"

#include <exception>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "controller/Controller.h"
#include "core/Camera.h"
#include "gui/kit/GuiUtilities.h"
#include "printer/Profile.h"
#include "rendering/vulkan/ViewportProfile.h"

namespace Gui {

// A function-local static, built on the first call and kept for the whole process.
ViewLinks& Links() {
    static ViewLinks links;
    return links;
}

Core::TrackballCamera DefaultViewCamera() {
    if (Links().defaultCamera) return Links().defaultCamera();
    return DefaultTrayCamera();
}

std::vector<uint32_t> SelectedNodesOfExplorer() {
    // With no explorer hook the selection reads as empty.
    return Links().selectedNodes ? Links().selectedNodes() : std::vector<uint32_t>{};
}

Eigen::Vector3f PrinterVoxelSize() {
    if (Links().voxelSize) return Links().voxelSize();
    return ControllerSingleton.ActivePrinterProfile().VoxelSize();
}

void UpdateTrayPlacementOf(SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                           SceneGraph::MutableSceneGraph& edit) {
    if (Links().updateTrayPlacement)
        Links().updateTrayPlacement(node, snapshot, edit);
    else
        UpdateTrayPlacement(node, snapshot, edit);
}

void InstallViewportProfileSource() {
    Viewport::SetViewportProfileSource([] {
        // The exception is caught inside the source, so it never reaches the renderer; the
        // renderer gets a value-initialised profile instead.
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
