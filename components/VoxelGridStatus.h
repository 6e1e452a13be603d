// Whether models and assemblies hold slicing results, and the invalidations every edit that
// changes what would be printed calls, so that the objects concerned are sliced again. An
// invalidation drops the grids pointer in an edited copy of the object's VoxelGridsComponent and
// moves up to the enclosing assemblies; it stops at hidden objects, and slices imported from a
// slice stack are never dropped.
#pragma once

#include <cstdint>

#include "components/VoxelGridsComponent.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Component {

// Invalidates the node, then (unless the node is hidden or imported) its ancestors.
void InvalidateVoxelGrids(const SceneGraph::Node& node,
                          const SceneGraph::ImmutableSceneGraph& snapshot,
                          SceneGraph::MutableSceneGraph& edit);
// Invalidates the node's subtree (not below imported objects), then its ancestors.
void InvalidateSubtreeVoxelGrids(const SceneGraph::Node& node,
                                 const SceneGraph::ImmutableSceneGraph& snapshot,
                                 SceneGraph::MutableSceneGraph& edit);
// Invalidates the ancestors of the node, up to the first hidden or imported one.
void InvalidateAncestorVoxelGrids(const SceneGraph::Node& node,
                                  const SceneGraph::ImmutableSceneGraph& snapshot,
                                  SceneGraph::MutableSceneGraph& edit);
// Invalidates every node of the snapshot that is not imported.
void InvalidateAllVoxelGrids(const SceneGraph::ImmutableSceneGraph& snapshot,
                             SceneGraph::MutableSceneGraph& edit);

Voxelization::VoxelGridsComponent& EditVoxelGridsComponent(SceneGraph::Node& node);
// The halftoning mode (0 ratios, 1 textures); 0 for a node without the component.
std::int32_t MaterialSource(const SceneGraph::Node& node);
void SetMaterialSource(SceneGraph::Node& node, std::int32_t source);
bool HasVoxelGridsComponent(const SceneGraph::Node& node);
bool IsVoxelized(const SceneGraph::Node& node);
bool IsImported(const SceneGraph::Node& node);
bool SubtreeIsVoxelized(const SceneGraph::Node& node,
                        const SceneGraph::ImmutableSceneGraph& snapshot);
bool SubtreeIsImported(const SceneGraph::Node& node,
                       const SceneGraph::ImmutableSceneGraph& snapshot);

// The height at which the slice view shows the node's grids; 0 without grids. The grid records
// belong to the voxelization library: callers include voxelization/VoxelGrids.h.
template <class Grids = Voxelization::VoxelGrids>
float SliceViewOffsetZ(const SceneGraph::Node& node) {
    const auto* component = node.GetComponent<Voxelization::VoxelGridsComponent>();
    if (component == nullptr || !component->voxelGrids) return 0.0f;
    const Grids* grids = component->voxelGrids.get();
    return grids->SliceViewOffsetZ();
}

}  // namespace Component
