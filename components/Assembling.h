// Structural edits of the design workspace that move no object in the world: grouping selected
// objects into a new assembly and dissolving an assembly into its parent, plus the rebuild of a
// model's adjusted texture images after the texture panel changed its settings. Like the other
// free functions of this library they read the snapshot the edit started from, change nodes only
// through the edit, and leave the commit to the caller.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Component {

// Creates an assembly under the parent holding the selected objects in selection order, at the
// place of the first of them in the parent's child order, with its origin at the centre of their
// union box; every object keeps its world placement. Returns the new assembly's id, or 0 (and
// leaves the edit untouched) when the selection is empty, holds an id twice, or names a node
// that is not a model or assembly child of the parent in the snapshot.
std::uint32_t AssembleNodes(const std::vector<std::uint32_t>& selected, std::uint32_t parentId,
                            std::string_view name, const SceneGraph::ImmutableSceneGraph& snapshot,
                            SceneGraph::MutableSceneGraph& edit);

// Moves the assembly's children to its parent, where the assembly stood and in their order, each
// keeping its world placement, and deletes the assembly. A node that is not an assembly, or has
// no parent, is left alone.
void DisassembleNode(std::uint32_t assemblyId, const SceneGraph::ImmutableSceneGraph& snapshot,
                     SceneGraph::MutableSceneGraph& edit);

// Rebuilds the adjusted images of the texture components below the node from their source
// images and settings (sharing the source while the settings are neutral) and drops the voxel
// grids of the models met. Walks models and their mesh parts only.
void RefreshTextures(std::uint32_t nodeId, const SceneGraph::ImmutableSceneGraph& snapshot,
                     SceneGraph::MutableSceneGraph& edit);

}  // namespace Component
