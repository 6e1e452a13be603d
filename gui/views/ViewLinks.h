// What the 3D views and the transformation gizmo need of the parts of the window built around
// them: the scene explorer's selection and click slot, the settings manager's signals, the
// compass overlay, the design tab's gizmo, tool actions and uniform-scale toggle, and the shared
// tray helpers. Those parts install their hooks when they are built; a hook that is not installed
// is skipped (or, where a view cannot work without it, answered by the fallback named below).
#pragma once

#include <Eigen/Core>
#include <QVector>
#include <Qt>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QObject;
class QWidget;

namespace Core {
class TrackballCamera;
}
namespace SceneGraph {
class Node;
class ImmutableSceneGraph;
class MutableSceneGraph;
}  // namespace SceneGraph

namespace Gui {

class TransformationGizmo;

struct ViewLinks {
    // The views' start and reset camera. Fallback: the shell's default tray camera.
    std::function<Core::TrackballCamera()> defaultCamera;
    // The axis compass laid over a view, built on the view's shared camera (no parent); it has
    // the signal CameraUpdated(). Its SetCamera takes the view's new camera. No compass without.
    std::function<QWidget*(std::shared_ptr<Core::TrackballCamera>)> createCompass;
    std::function<void(QWidget*, std::shared_ptr<Core::TrackballCamera>)> setCompassCamera;

    // The scene explorer: selection from a click in a view (0 = empty space), the selection in
    // order, the focused node (0 = none) and the two selection flags the gizmo reads.
    std::function<void(uint32_t, Qt::KeyboardModifiers)> objectClickedOn;
    std::function<std::vector<uint32_t>()> selectedNodes;
    std::function<uint32_t()> focusedNode;
    std::function<bool()> selectionHasFrozenItems;
    std::function<bool()> selectionHasImportedNodes;

    // The settings manager, a QObject with the signals ActivePrinterProfileChanged() and
    // ViewportUpdateRequired(), and its printer voxel size in millimetres. Fallback for the voxel
    // size: the active profile's.
    std::function<QObject*()> settingsManager;
    std::function<Eigen::Vector3f()> voxelSize;

    // The design tab: its gizmo, the uniform-scale toggle that applies to the gizmo's nodes, the
    // exclusive tool group (cursor, translate, rotate, scale) and its translate, rotate and
    // scale actions by gizmo type (0, 1, 2).
    std::function<TransformationGizmo*()> gizmo;
    std::function<bool(const QVector<uint32_t>&)> isUniformScaling;
    std::function<QActionGroup*()> toolActionGroup;
    std::function<QAction*(int)> toolAction;

    // After a transform edit of the node: its topmost model or assembly back onto the tray floor
    // and its in-tray flag. Fallback: the shell's UpdateTrayPlacement.
    std::function<void(SceneGraph::Node&, const SceneGraph::ImmutableSceneGraph&,
                       SceneGraph::MutableSceneGraph&)>
        updateTrayPlacement;
};

// The one set of hooks of the process (GUI thread).
ViewLinks& Links();

Core::TrackballCamera DefaultViewCamera();
std::vector<uint32_t> SelectedNodesOfExplorer();
Eigen::Vector3f PrinterVoxelSize();
void UpdateTrayPlacementOf(SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                           SceneGraph::MutableSceneGraph& edit);

// The viewport renderer reads the tray and material colours of the controller's active profile.
void InstallViewportProfileSource();

}  // namespace Gui
