// An edit of the document: a layer over one snapshot's node map that holds private copies of the
// nodes it touches, the nodes it adds or duplicates and a null entry for every node it deletes.
// One thread edits it, then hands it to MasterSceneGraph::Commit, which merges it onto whatever
// has been committed meanwhile. Dropping it without a commit discards the edit.
#pragma once

#include <cstdint>
#include <memory>

#include "scenegraph/InvalidOperationException.h"
#include "scenegraph/NodeMap.h"

namespace SceneGraph {

class ImmutableSceneGraph;
class MasterSceneGraph;

class MutableSceneGraph {
public:
    MutableSceneGraph(MutableSceneGraph&& other) noexcept;
    MutableSceneGraph& operator=(MutableSceneGraph&& other) noexcept;
    MutableSceneGraph(const MutableSceneGraph&) = delete;
    MutableSceneGraph& operator=(const MutableSceneGraph&) = delete;
    ~MutableSceneGraph();

    // Takes the node over and lists it as the last child of the parent.
    Node& AddNode(Node&& node, NodeId parentId);
    Node& AddNode(Node&& node);
    // Deletes the node with its whole subtree.
    void DeleteNode(NodeId id);
    // Copies the subtree of the source under the parent; the copies take new ids.
    Node& DuplicateNode(NodeId sourceId, NodeId parentId);
    Node& DuplicateNode(NodeId sourceId);
    // The edit's private copy of the node, made on first use.
    Node& EditNode(NodeId id);
    // Moves the node under the new parent, before the child now standing at the index; returns
    // the index the node ended at.
    std::uint64_t MoveNode(NodeId id, NodeId newParentId, std::uint64_t index);

    NodeId RootId() const { return rootId; }
    std::uint32_t Version() const { return version; }

private:
    friend class MasterSceneGraph;
    friend class ImmutableSceneGraph;

    MutableSceneGraph(std::shared_ptr<const NodeMap> base, NodeId rootId, std::uint32_t version);

    void deleteSubtree(const Node& node);
    Node& duplicateSubtree(NodeId sourceId, NodeId parentId);
    const Node& findNode(NodeId id) const;
    // The current node (the edit's own one, else the snapshot's); null for a deleted or unknown id.
    const Node* currentNode(NodeId id) const;
    const Node* baseNode(NodeId id) const;

    std::shared_ptr<const NodeMap> base;
    NodeMap edits;
    NodeId rootId;
    std::uint32_t version;
};

}  // namespace SceneGraph
