/*
 * Holds the current node map, root id and version under a mutex; Read and Edit copy them out under
 * the lock. Commit is optimistic: it rebases the edit onto the latest snapshot, and then installs
 * the merged map only if no other commit advanced the version meanwhile. Otherwise it rebases and
 * tries again. Maps that are replaced or discarded are released through DeferredRelease.
 */
#include "scenegraph/MasterSceneGraph.h"

#include "scenegraph/DeferredRelease.h"

namespace SceneGraph {

MasterSceneGraph::MasterSceneGraph() {
    // A new master holds a single root node, and every commit must carry this root id.
    auto root = std::make_shared<Node>();
    rootId = root->Id();
    auto map = std::make_shared<NodeMap>();
    map->emplace(rootId, std::move(root));
    nodes = std::move(map);
}

MasterSceneGraph::~MasterSceneGraph() { DeferredRelease::Release(std::move(nodes)); }

ImmutableSceneGraph MasterSceneGraph::Read() const {
    std::lock_guard<std::mutex> lock(mutex);
    return ImmutableSceneGraph(nodes, rootId, version);
}

MutableSceneGraph MasterSceneGraph::Edit() const {
    std::lock_guard<std::mutex> lock(mutex);
    return MutableSceneGraph(nodes, rootId, version);
}

ImmutableSceneGraph MasterSceneGraph::Commit(MutableSceneGraph& edit) {
    // Edits from another document are refused before any work is done.
    if (edit.rootId != rootId) {
        throw InvalidOperationException("Commit to a SG with a different root id");
    }
    while (true) {
        ImmutableSceneGraph snapshot = Read();
        rebaseMutable(snapshot, edit);
        std::shared_ptr<const NodeMap> superseded;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // rebaseMutable set edit.version to the snapshot's version plus one, so a match means
            // no commit landed since Read. With the snapshot at 4, edit.version is 5, which
            // matches only while the master is still at 4.
            if (edit.version == version + 1) {
                superseded = std::move(nodes);
                nodes = std::move(edit.base);
                version = edit.version;
            }
        }
        if (superseded) {
            // The snapshot still holds the superseded map; it goes to the release thread when
            // the caller drops the snapshot. The committed nodes now belong to the master.
            superseded.reset();
            edit.edits.clear();
            // The returned snapshot is the version this commit just replaced.
            return snapshot;
        }
    }
}

void MasterSceneGraph::rebaseMutable(const ImmutableSceneGraph& snapshot,
                                     MutableSceneGraph& edit) const {
    // Copies the snapshot's map of node pointers and lays the edits over it. A null edit deletes
    // the node, and an edit of an existing node is rebased on the snapshot's node and replaces it.
    // A new node is added, and a null edit for an id the snapshot lacks is ignored.
    auto merged = std::make_shared<NodeMap>(snapshot.Nodes());
    for (const auto& [id, editedNode] : edit.edits) {
        auto found = merged->find(id);
        if (found != merged->end()) {
            if (editedNode) {
                editedNode->rebaseOnImmutable(*found->second);
                found->second = editedNode;
            } else {
                merged->erase(found);
            }
        } else if (editedNode) {
            merged->emplace(id, editedNode);
        }
    }
    // The previous base goes to the release thread. The edit now points at the merged map, with
    // the version set to the snapshot's version plus one.
    DeferredRelease::Release(std::move(edit.base));
    edit.base = std::move(merged);
    edit.version = snapshot.Version() + 1;
}

}  // namespace SceneGraph
