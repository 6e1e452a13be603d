/*
 * Answers questions about scene-graph nodes from the components they carry: what kind of object a
 * node is, whether it is visible, in the tray and printable, what it is called, where it sits in
 * the world and whether its material assignment is complete. A missing component gets a fixed
 * default: visible, not in the tray, unnamed. Queries that climb the hierarchy follow parent ids
 * through the snapshot and stop at the first parent it does not hold. The Add functions create a
 * node's standard components through EditComponent and return pointers to them.
 */
#include "components/NodeQueries.h"

#include <algorithm>
#include <cmath>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "components/BBoxComponent.h"
#include "components/GradientComponent.h"
#include "components/GroupComponent.h"
#include "components/ModelComponent.h"
#include "components/NameComponent.h"
#include "components/ParametricGeometryComponent.h"
#include "components/TransformComponent.h"
#include "components/ValueComponent.h"
#include "components/VisibilityComponent.h"

namespace Component {

using SceneGraph::ImmutableSceneGraph;
using SceneGraph::Node;

// The returned set holds pointers into the node's components, for filling them in right after the
// node is created.
ModelComponentSet AddModelComponents(Node& node) {
    ModelComponentSet set{};
    set.bbox = &node.EditComponent<BBoxComponent>();
    set.transform = &node.EditComponent<TransformComponent>();
    set.visibility = &node.EditComponent<VisibilityComponent>();
    set.name = &node.EditComponent<NameComponent>();
    set.model = &node.EditComponent<ModelComponent>();
    return set;
}

AssemblyComponentSet AddAssemblyComponents(Node& node) {
    AssemblyComponentSet set{};
    set.bbox = &node.EditComponent<BBoxComponent>();
    set.transform = &node.EditComponent<TransformComponent>();
    set.visibility = &node.EditComponent<VisibilityComponent>();
    set.name = &node.EditComponent<NameComponent>();
    set.group = &node.EditComponent<GroupComponent>();
    // The flag, not the group component alone, is what IsAssembly tests.
    set.group->isAssembly = true;
    return set;
}

bool IsModel(const Node& node) { return node.HasComponent<ModelComponent>(); }

bool IsAssembly(const Node& node) {
    const auto* group = node.GetComponent<GroupComponent>();
    return group != nullptr && group->isAssembly;
}

bool IsModelOrAssembly(const Node& node) { return IsModel(node) || IsAssembly(node); }

bool IsVisible(const Node& node) {
    const auto* visibility = node.GetComponent<VisibilityComponent>();
    // A node without a visibility component counts as visible.
    return visibility == nullptr || visibility->visible;
}

bool IsInTrayBounds(const Node& node) {
    const auto* bbox = node.GetComponent<BBoxComponent>();
    // Without a box component a node is never in the tray.
    return bbox != nullptr && bbox->isInTrayBounds;
}

bool IsVisibleAndInTray(const Node& node) { return IsVisible(node) && IsInTrayBounds(node); }

bool IsVisibleModelOrAssembly(const Node& node) {
    return IsModelOrAssembly(node) && IsVisible(node);
}

namespace {

// The in-tray test of the bounding-box update passes an empty box (an object without geometry):
// such an object has nothing to print.
bool HasEmptyBox(const Node& node) {
    const auto* bbox = node.GetComponent<BBoxComponent>();
    return bbox == nullptr || bbox->box.IsEmpty();
}

}  // namespace

bool IsPrintable(const Node& node) {
    // Checks only the node's own visibility, not its ancestors', unlike CollectPrintableModels.
    return IsModelOrAssembly(node) && IsVisible(node) && IsInTrayBounds(node) && !HasEmptyBox(node);
}

const std::string& Name(const Node& node) {
    // A static empty string lets unnamed nodes be answered by reference too.
    static const std::string unnamed;
    const auto* name = node.GetComponent<NameComponent>();
    return name != nullptr ? name->name : unnamed;
}

std::string ShownName(const Node& node) {
    const std::string& name = Name(node);
    if (!name.empty()) return name;
    if (IsAssembly(node)) return "Unnamed assembly";
    if (IsModel(node)) return "Unnamed model";
    // Nodes that are neither model nor assembly keep the empty name.
    return name;
}

bool IsVisibleInHierarchy(const Node& node, const ImmutableSceneGraph& snapshot) {
    // The node itself is tested even when absent from the snapshot; the walk ends once a parent id
    // is not found there.
    for (const Node* current = &node; current != nullptr;
         current = snapshot.NodeById(current->Parent())) {
        const auto* visibility = current->GetComponent<VisibilityComponent>();
        if (visibility != nullptr && !visibility->visible) return false;
    }
    return true;
}

const Node* FindTopmostModelOrAssembly(const Node* node, const ImmutableSceneGraph& snapshot) {
    const Node* topmost = nullptr;
    for (const Node* current = node; current != nullptr;
         current = snapshot.NodeById(current->Parent())) {
        // No return at the first match: the last match on the way up is the outermost, e.g. a
        // model inside an assembly yields the assembly.
        if (IsModelOrAssembly(*current)) topmost = current;
    }
    return topmost;
}

namespace {

// A NaN entry counts as set.
bool hasNonZeroEntry(const Eigen::VectorXd& ratios) {
    // Written as !(value == 0.0) so NaN counts as set while -0.0 compares equal to zero; an empty
    // vector has no set entry.
    return std::any_of(ratios.data(), ratios.data() + ratios.size(),
                       [](double value) { return !(value == 0.0); });
}

void warn(const std::string& message) {
    BaseLogger.Log(Base::Logger::Severity::Warning, std::string(message), std::string(), 0);
}

}  // namespace

namespace detail {

bool GradientIsUsable(const Node& node, const ImmutableSceneGraph& snapshot, bool logProblems) {
    const auto* gradient = node.GetComponent<MaterialGradientComponent>();
    if (gradient == nullptr) return false;
    if (gradient->stops.size() < 2) {
        if (logProblems) {
            warn(Base::Format("The material gradient of %s has fewer than two stops.",
                              Name(node).c_str()));
        }
        return false;
    }
    // -1 marks that no stop has been read yet; the second stop must then have as many ratios as
    // the first.
    long ratioCount = -1;
    // Only the first two stops are checked here; further stops are not examined.
    for (std::size_t i = 0; i < 2; ++i) {
        const Node* stop = snapshot.NodeById(gradient->stops[i]);
        const auto* ratios =
            stop != nullptr ? stop->GetComponent<MaterialRatiosComponent>() : nullptr;
        const auto* plane =
            stop != nullptr ? stop->GetComponent<ParametricGeometryComponent>() : nullptr;
        // A stop needs both ratios and a plane geometry; a dangling stop id yields null for both.
        if (ratios == nullptr || plane == nullptr || !plane->geometry) {
            if (logProblems) {
                warn(
                    Base::Format("The material gradient of %s refers to a missing or incomplete "
                                 "stop (node %u).",
                                 Name(node).c_str(), gradient->stops[i]));
            }
            return false;
        }
        if (ratioCount >= 0 && ratioCount != static_cast<long>(ratios->value.size())) {
            if (logProblems) {
                warn(
                    Base::Format("The material gradient of %s has stops with different numbers "
                                 "of materials.",
                                 Name(node).c_str()));
            }
            return false;
        }
        ratioCount = static_cast<long>(ratios->value.size());
    }
    return true;
}

}  // namespace detail

bool HasMaterialRatios(const Node& node, const ImmutableSceneGraph& snapshot) {
    if (const auto* ratios = node.GetComponent<MaterialRatiosComponent>()) {
        // Direct ratios take precedence over a gradient and count when any material has a non-zero
        // share.
        return hasNonZeroEntry(ratios->value);
    }
    const auto* gradient = node.GetComponent<MaterialGradientComponent>();
    // A node with neither ratios nor a gradient has nothing to complete and counts as having
    // ratios.
    if (gradient == nullptr) return true;
    if (!detail::GradientIsUsable(node, snapshot, false)) return false;
    // Unlike GradientIsUsable, this loop covers every stop, so a missing or all-zero third stop
    // makes the result false.
    for (SceneGraph::NodeId stopId : gradient->stops) {
        const Node* stop = snapshot.NodeById(stopId);
        const auto* ratios =
            stop != nullptr ? stop->GetComponent<MaterialRatiosComponent>() : nullptr;
        if (ratios == nullptr || !hasNonZeroEntry(ratios->value)) return false;
    }
    return true;
}

Eigen::Affine3f WorldTransform(const Node* node, const ImmutableSceneGraph& snapshot) {
    Eigen::Affine3f world = Eigen::Affine3f::Identity();
    for (const Node* current = node; current != nullptr;
         current = snapshot.NodeById(current->Parent())) {
        if (const auto* transform = current->GetComponent<TransformComponent>()) {
            // Walking upward, each ancestor's matrix is multiplied on the left, giving root * ...
            // * parent * node; a node translated by t under a parent rotated by R ends with world
            // translation R·t. Nodes without a transform component act as identity.
            world = transform->matrix * world;
        }
    }
    return world;
}

void SetName(Node& node, std::string name) {
    node.EditComponent<NameComponent>().name = std::move(name);
}

std::vector<const Node*> CollectPrintableModels(const ImmutableSceneGraph& snapshot) {
    std::vector<const Node*> models;
    // Every node of the snapshot is scanned, so models nested in assemblies are included, and a
    // hidden ancestor excludes a model.
    for (const auto& [id, node] : snapshot.Nodes()) {
        if (!IsModel(*node) || !IsInTrayBounds(*node) || HasEmptyBox(*node)) continue;
        if (IsVisibleInHierarchy(*node, snapshot)) models.push_back(node.get());
    }
    // Sorting by id makes the order independent of how the snapshot's nodes are iterated.
    std::sort(models.begin(), models.end(),
              [](const Node* a, const Node* b) { return a->Id() < b->Id(); });
    return models;
}

std::vector<const Node*> CollectPrintableTopLevelObjects(const ImmutableSceneGraph& snapshot) {
    std::vector<const Node*> objects;
    const Node* root = snapshot.NodeById(snapshot.RootId());
    if (root == nullptr) return objects;
    // Only direct children of the root, in child order; IsPrintable checks each one's own
    // visibility.
    for (SceneGraph::NodeId childId : root->Children()) {
        const Node* child = snapshot.NodeById(childId);
        if (child != nullptr && IsPrintable(*child)) objects.push_back(child);
    }
    return objects;
}

}  // namespace Component
