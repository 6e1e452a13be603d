// Re-reading a model in another length unit. Geometry in the scene is always millimetres; a
// model records in which unit its file's numbers are read, and the scene explorer changes that
// reading afterwards: a model's meshes are rescaled about its origin (its primitives relabelled,
// its gradient stops kept in place relative to the geometry), and an assembly's children are
// moved so that the arrangement inside the assembly scales with them.
#pragma once

#include "base/LengthUnits.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Component {

// Re-reads the model (a node of the edit) in the new unit: meshes rescaled, primitives
// relabelled, gradient stops moved by the same factor, the model's box rebuilt from the rescaled
// vertices, the ancestors' boxes updated and the subtree's voxel grids dropped. The model
// component is taken into the edit even when the unit is already the new one. An unknown unit
// throws std::runtime_error before anything else is changed.
void ChangeLengthUnit(Base::LengthUnitType newUnit, SceneGraph::Node& model,
                      const SceneGraph::ImmutableSceneGraph& snapshot,
                      SceneGraph::MutableSceneGraph& edit);

// Moves every model or assembly child of the assembly to the factor from the old to the new
// unit times its translation, keeping boxes and voxel-grid validity current.
void ApplyLengthUnitToChildren(Base::LengthUnitType oldUnit, Base::LengthUnitType newUnit,
                               const SceneGraph::Node& assembly,
                               const SceneGraph::ImmutableSceneGraph& snapshot,
                               SceneGraph::MutableSceneGraph& edit);

}  // namespace Component
