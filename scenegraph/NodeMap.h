// The id-to-node map a scene graph version consists of. Maps are shared between snapshots and
// never changed once a snapshot can see them.
#pragma once

#include <memory>
#include <unordered_map>

#include "scenegraph/Node.h"

namespace SceneGraph {

using NodeMap = std::unordered_map<NodeId, std::shared_ptr<Node>>;

}  // namespace SceneGraph
