// What a node is and what will be printed: the component sets of models and assemblies, the
// node-kind predicates every subsystem tests, world transforms, material-ratio presence and the
// collections of printable objects. Readers take a node (and the snapshot where other nodes are
// read); writers take a node of an edit and change it only through EditComponent.
#pragma once

#include <Eigen/Geometry>
#include <string>
#include <vector>

#include "components/BBoxComponent.h"
#include "components/GroupComponent.h"
#include "components/ModelComponent.h"
#include "components/NameComponent.h"
#include "components/TransformComponent.h"
#include "components/VisibilityComponent.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/Node.h"

namespace Component {

// Non-owning pointers into one edited node; valid while the edit holds that node unchanged.
struct ModelComponentSet {
    ModelComponent* model;
    NameComponent* name;
    VisibilityComponent* visibility;
    TransformComponent* transform;
    BBoxComponent* bbox;
};

struct AssemblyComponentSet {
    GroupComponent* group;
    NameComponent* name;
    VisibilityComponent* visibility;
    TransformComponent* transform;
    BBoxComponent* bbox;
};

// Edit or create the five components of a model (or assembly, which also gets isAssembly set).
ModelComponentSet AddModelComponents(SceneGraph::Node& node);
AssemblyComponentSet AddAssemblyComponents(SceneGraph::Node& node);

bool IsModel(const SceneGraph::Node& node);
bool IsAssembly(const SceneGraph::Node& node);
bool IsModelOrAssembly(const SceneGraph::Node& node);
// A node without a visibility component counts as visible.
bool IsVisible(const SceneGraph::Node& node);
// A node without a box is not in tray bounds.
bool IsInTrayBounds(const SceneGraph::Node& node);
bool IsVisibleAndInTray(const SceneGraph::Node& node);
bool IsVisibleModelOrAssembly(const SceneGraph::Node& node);
// A visible model or assembly in tray bounds whose box is not empty.
bool IsPrintable(const SceneGraph::Node& node);
// The node's name; empty for a node without a name component.
const std::string& Name(const SceneGraph::Node& node);
// The name the user sees for the node, in the scene explorer and in every message naming it: its
// own, or for a model or assembly without one (a project may leave objects unnamed) "Unnamed
// model" or "Unnamed assembly". The node keeps its empty name: saved, it stays unnamed.
std::string ShownName(const SceneGraph::Node& node);

bool IsVisibleInHierarchy(const SceneGraph::Node& node,
                          const SceneGraph::ImmutableSceneGraph& snapshot);
// The highest model or assembly on the way from the node to the root; null when there is none.
const SceneGraph::Node* FindTopmostModelOrAssembly(const SceneGraph::Node* node,
                                                   const SceneGraph::ImmutableSceneGraph& snapshot);
// False when the mixture is unset: all-zero or empty ratios, or a gradient that cannot be sampled
// (fewer than two stops, a stop missing or without its ratios or plane).
bool HasMaterialRatios(const SceneGraph::Node& node,
                       const SceneGraph::ImmutableSceneGraph& snapshot);
// Product of the transform matrices from the root down to the node. The node itself may be a node
// of an edit; its ancestors are read from the snapshot. The identity for a null node.
Eigen::Affine3f WorldTransform(const SceneGraph::Node* node,
                               const SceneGraph::ImmutableSceneGraph& snapshot);

void SetName(SceneGraph::Node& node, std::string name);

// Every model with a box that is not empty, in tray bounds and visible in its hierarchy, ordered
// by node id so that slicing and saving are reproducible.
std::vector<const SceneGraph::Node*> CollectPrintableModels(
    const SceneGraph::ImmutableSceneGraph& snapshot);
// The root's children, in child order, that are printable (IsPrintable).
std::vector<const SceneGraph::Node*> CollectPrintableTopLevelObjects(
    const SceneGraph::ImmutableSceneGraph& snapshot);

namespace detail {
// Whether the gradient's first two stops exist in the snapshot and carry ratios of one length
// and a plane; the ratio sampler and HasMaterialRatios share this test.
bool GradientIsUsable(const SceneGraph::Node& node, const SceneGraph::ImmutableSceneGraph& snapshot,
                      bool logProblems);
}  // namespace detail

}  // namespace Component
