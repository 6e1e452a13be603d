/*
 * Keeps one shared node map per snapshot. Every map reference a snapshot gives up, on assignment
 * or destruction, goes through DeferredRelease, so freeing a last copy happens off the calling
 * thread.
 */
#include "scenegraph/ImmutableSceneGraph.h"

#include "scenegraph/DeferredRelease.h"
#include "scenegraph/MutableSceneGraph.h"

namespace SceneGraph {

ImmutableSceneGraph::ImmutableSceneGraph(std::shared_ptr<const NodeMap> nodes, NodeId rootId,
                                         std::uint32_t version)
    : nodes(std::move(nodes)), rootId(rootId), version(version) {}

ImmutableSceneGraph& ImmutableSceneGraph::operator=(const ImmutableSceneGraph& other) {
    // Without this check, self-assignment would empty nodes before copying the now-null pointer
    // back, losing the map.
    if (this != &other) {
        std::shared_ptr<const NodeMap> previous = std::move(nodes);
        nodes = other.nodes;
        rootId = other.rootId;
        version = other.version;
        DeferredRelease::Release(std::move(previous));
    }
    return *this;
}

ImmutableSceneGraph::~ImmutableSceneGraph() { DeferredRelease::Release(std::move(nodes)); }

MutableSceneGraph ImmutableSceneGraph::Edit() const {
    return MutableSceneGraph(nodes, rootId, version);
}

const Node* ImmutableSceneGraph::NodeById(NodeId id) const {
    // A snapshot without a map finds nothing, and an unknown id also gives nullptr.
    if (!nodes) return nullptr;
    auto found = nodes->find(id);
    return found == nodes->end() ? nullptr : found->second.get();
}

const NodeMap& ImmutableSceneGraph::Nodes() const {
    // A static empty map lets callers iterate without a null check.
    static const NodeMap empty;
    return nodes ? *nodes : empty;
}

}  // namespace SceneGraph
