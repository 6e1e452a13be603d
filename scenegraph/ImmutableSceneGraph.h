// A read-only snapshot of the document: one version of the node map, shared with the master and
// with other snapshots. Readers (views, workers, exporters) take one with MasterSceneGraph::Read
// and look nodes up without locks; Edit starts a mutable graph layered over it.
#pragma once

#include <cstdint>
#include <memory>

#include "scenegraph/NodeMap.h"

namespace SceneGraph {

class MasterSceneGraph;
class MutableSceneGraph;

class ImmutableSceneGraph {
public:
    ImmutableSceneGraph(const ImmutableSceneGraph& other) = default;
    ImmutableSceneGraph& operator=(const ImmutableSceneGraph& other);
    ~ImmutableSceneGraph();

    MutableSceneGraph Edit() const;

    const Node* NodeById(NodeId id) const;
    std::uint64_t NodeCount() const { return nodes ? nodes->size() : 0; }
    NodeId RootId() const { return rootId; }
    std::uint32_t Version() const { return version; }
    // The node map itself, for walks over every node.
    const NodeMap& Nodes() const;

private:
    friend class MasterSceneGraph;

    ImmutableSceneGraph(std::shared_ptr<const NodeMap> nodes, NodeId rootId, std::uint32_t version);

    std::shared_ptr<const NodeMap> nodes;
    NodeId rootId;
    std::uint32_t version;
};

}  // namespace SceneGraph
