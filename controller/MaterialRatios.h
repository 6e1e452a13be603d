// Keeps every model's material ratios in step with the active materials list: one entry per
// material, in the list's order. With the previous list given, each ratio moves to the position
// of the same material (Materials::SameMaterial) in the new list and materials new to the list
// start at 0; without it every vector becomes all zeros of the new length.
#pragma once

#include "materials/Material.h"

namespace SceneGraph {
class MasterSceneGraph;
}

namespace Controller {

// Rewrites the ratio vector of every node that has one, in one commit. A vector shorter or longer
// than oldList is read up to the shorter length, missing entries counting as 0.
void RemapMaterialRatios(SceneGraph::MasterSceneGraph& master,
                         const Materials::MaterialList& newList,
                         const Materials::MaterialList* oldList);

// Element by element equal under Materials::SameMaterial.
bool SameMaterialList(const Materials::MaterialList& a, const Materials::MaterialList& b);

}  // namespace Controller
