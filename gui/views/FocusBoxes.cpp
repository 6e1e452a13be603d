/*
 * Computes bounding boxes for view framing by growing an empty box with the BBoxComponent boxes of
 * chosen nodes. One function takes the printable top-level objects of a scene-graph snapshot, and
 * the other takes the nodes selected in the explorer, looked up by id.
 */
#include "gui/views/FocusBoxes.h"

#include "components/NodeQueries.h"
#include "controller/Controller.h"
#include "gui/views/ViewLinks.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

namespace {

// A null node, or a node without a BBoxComponent, leaves the box unchanged. Because of this,
// selected ids that no longer resolve in the snapshot are skipped quietly.
void ExtendByNodeBox(Base::BoundingBox<float, 3>& box, const SceneGraph::Node* node) {
    if (node == nullptr) return;
    if (const auto* bbox = node->GetComponent<Component::BBoxComponent>()) box.Extend(bbox->box);
}

}  // namespace

Base::BoundingBox<float, 3> PrintableObjectsBox() {
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    Base::BoundingBox<float, 3> box;
    for (const SceneGraph::Node* node : Component::CollectPrintableTopLevelObjects(snapshot))
        ExtendByNodeBox(box, node);
    return box;
}

Base::BoundingBox<float, 3> SelectedNodesBox() {
    const std::vector<uint32_t> selected = SelectedNodesOfExplorer();
    Base::BoundingBox<float, 3> box;
    // An empty selection returns the default box before any snapshot is read.
    if (selected.empty()) return box;
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    for (const uint32_t id : selected) ExtendByNodeBox(box, snapshot.NodeById(id));
    return box;
}

}  // namespace Gui
