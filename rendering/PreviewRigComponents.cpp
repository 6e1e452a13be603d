/*
 * Implements the copy-on-write helpers for the rig's shared id containers and the member
 * duplication used when a whole rig is copied.
 */
#include "rendering/PreviewRigComponents.h"

#include "scenegraph/MutableSceneGraph.h"
#include "scenegraph/Node.h"

namespace Rendering {

// Each container starts as its own empty object, so a new rig shares none with any other
// component.
PreviewRigComponent::PreviewRigComponent()
    : cameras(std::make_shared<IdSet>()),
      envEmitters(std::make_shared<IdSet>()),
      areaEmitters(std::make_shared<IdSet>()),
      designObjects(std::make_shared<IdMap>()),
      rigObjects(std::make_shared<IdSet>()) {}

void copyIdSetOnWrite(bool& copied, std::shared_ptr<IdSet>& set) {
    if (copied) {
        return;
    }
    copied = true;
    // Components still holding the old pointer, such as those of a committed graph, keep the
    // unchanged container.
    set = std::make_shared<IdSet>(*set);
}

void copyIdMapOnWrite(bool& copied, std::shared_ptr<IdMap>& map) {
    if (copied) {
        return;
    }
    copied = true;
    map = std::make_shared<IdMap>(*map);
}

void duplicateIdSetMembers(SceneGraph::MutableSceneGraph& edit, const SceneGraph::Node& newRig,
                           const IdSet& source, IdSet& destination) {
    for (SceneGraph::NodeId id : source) {
        // Each copy goes directly under the new rig, whatever the source's parent was.
        destination.insert(edit.DuplicateNode(id, newRig.Id()).Id());
    }
}

void duplicateIdSetMembers(SceneGraph::MutableSceneGraph& edit, const SceneGraph::Node& newRig,
                           const IdSet& source, IdSet& destination, SceneGraph::NodeId current,
                           SceneGraph::NodeId& newCurrent) {
    for (SceneGraph::NodeId id : source) {
        const SceneGraph::NodeId copy = edit.DuplicateNode(id, newRig.Id()).Id();
        destination.insert(copy);
        if (id == current) {
            newCurrent = copy;
        }
    }
}

}  // namespace Rendering
