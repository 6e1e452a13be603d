#include "printer/Tray.h"

#include <algorithm>
#include <vector>

#include "components/BBoxComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformComponent.h"
#include "components/TransformHandler.h"
#include "components/VoxelGridStatus.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"
#include "scenegraph/Node.h"

namespace Printer {

namespace {

using Box = Base::BoundingBox<float, 3>;
using SceneGraph::ImmutableSceneGraph;
using SceneGraph::MutableSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;

constexpr std::int32_t FillAxisX = 0;
constexpr float PackingStep = 100.0f;
constexpr float PackingMargin = 1.0f;

// A box the placement can compute with: finite numbers and min <= max on every axis. An empty
// box (no geometry) or a broken one would move its object by +-3.4e38 or by NaN.
bool IsUsable(const Box& box) {
    return box.min.allFinite() && box.max.allFinite() && (box.Extent().array() >= 0.0f).all() &&
           box.Extent().allFinite();
}

// Pre-order walk of a subtree of the edit, children in list order.
template <typename Visit>
void VisitEditedSubtree(NodeId id, MutableSceneGraph& edit, Visit&& visit) {
    std::vector<NodeId> stack;
    stack.reserve(16);
    stack.push_back(id);
    while (!stack.empty()) {
        Node& visited = edit.EditNode(stack.back());
        stack.pop_back();
        visit(visited);
        const auto& children = visited.Children();
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            stack.push_back(*child);
        }
    }
}

}  // namespace

Tray::Tray() { updateDistributor(); }

Tray::Tray(const Base::BoundingBox<float, 3>& buildVolume) : buildVolume(buildVolume) {
    updateDistributor();
}

void Tray::SetObjectSpacing(float spacing) {
    objectSpacing = spacing;
    updateDistributor();
}

void Tray::updateDistributor() {
    const Eigen::Vector2f extent(buildVolume.max.x() - buildVolume.min.x(),
                                 buildVolume.max.y() - buildVolume.min.y());
    distributor = std::make_shared<const RectangularTrayDistributor>(
        buildVolume.min, extent, FillAxisX, PackingStep, objectSpacing, PackingMargin);
}

}  // namespace Printer

namespace Printer {

void Tray::UpdateIsInTrayBounds(Node& node) const {
    auto& component = node.EditComponent<Component::BBoxComponent>();
    const Box& box = component.box;
    // Written so that any comparison with a NaN makes the flag false.
    component.isInTrayBounds = (box.min.array() < box.max.array()).all() &&
                               (box.min.array() >= buildVolume.min.array()).all() &&
                               (box.max.array() <= buildVolume.max.array()).all();
}

void Tray::UpdateIsInTrayBounds(NodeId id, const ImmutableSceneGraph& snapshot,
                                MutableSceneGraph& edit) const {
    std::vector<NodeId> stack;
    stack.reserve(16);
    stack.push_back(id);
    while (!stack.empty()) {
        const Node* visited = snapshot.NodeById(stack.back());
        stack.pop_back();
        if (visited == nullptr) continue;
        if (visited->HasComponent<Component::BBoxComponent>()) {
            UpdateIsInTrayBounds(edit.EditNode(visited->Id()));
        }
        const auto& children = visited->Children();
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            stack.push_back(*child);
        }
    }
}

void Tray::FitVertically(Node& node, const ImmutableSceneGraph& snapshot,
                         MutableSceneGraph& edit) const {
    auto& component = node.EditComponent<Component::BBoxComponent>();
    if (!IsUsable(component.box)) {
        component.isInTrayBounds = false;
        return;
    }
    const float lowest = component.box.min.z();
    Component::ModelOrAssemblyTransformHandler handler(node, snapshot, edit);
    handler.Translate({0.0f, 0.0f, -lowest});
}

void Tray::PlaceNew(Node& node, const ImmutableSceneGraph& snapshot,
                    MutableSceneGraph& edit) const {
    // Summed in id order, so that the same document always gives the same place.
    std::vector<NodeId> ids;
    for (const auto& [id, other] : snapshot.Nodes()) {
        if (other && Component::IsModelOrAssembly(*other)) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    std::vector<Box> occupied;
    occupied.reserve(ids.size());
    for (NodeId id : ids) {
        const auto* bbox = snapshot.NodeById(id)->GetComponent<Component::BBoxComponent>();
        if (bbox != nullptr) occupied.push_back(bbox->box);
    }

    const auto* own = node.GetComponent<Component::BBoxComponent>();
    Eigen::Vector3f delta = Eigen::Vector3f::Zero();
    if (own != nullptr && IsUsable(own->box)) {
        const Eigen::Vector3f corner = distributor->FindPlacement(own->box, occupied);
        // A tray without a build volume has no place to offer.
        if ((corner - own->box.min).allFinite()) {
            delta = corner - own->box.min;
            Component::TransformHandler(node).Translate(delta);
        }
    }

    // The boxes are moved, not recomputed. A box left unmoved because it was unusable comes out
    // of the tray: the flag needs a solid box inside the build volume.
    VisitEditedSubtree(node.Id(), edit, [&](Node& visited) {
        if (!visited.HasComponent<Component::BBoxComponent>()) return;
        Box& box = visited.EditComponent<Component::BBoxComponent>().box;
        box.min += delta;
        box.max += delta;
        UpdateIsInTrayBounds(visited);
    });
}

void Tray::DistributeForPrinting(const ImmutableSceneGraph& snapshot,
                                 MutableSceneGraph& edit) const {
    const Node* root = snapshot.NodeById(snapshot.RootId());
    if (root == nullptr) return;
    std::vector<NodeId> objects;
    std::vector<RectangularTrayDistributor::Footprint> footprints;
    for (NodeId id : root->Children()) {
        const Node* node = snapshot.NodeById(id);
        if (node == nullptr || !Component::IsVisibleModelOrAssembly(*node)) continue;
        const auto* bbox = node->GetComponent<Component::BBoxComponent>();
        if (bbox == nullptr) continue;
        const Box& box = bbox->box;
        if (!(box.min.array() < box.max.array()).all() || !IsUsable(box)) continue;
        objects.push_back(id);
        footprints.push_back({box.min, box.max, !Component::SubtreeIsImported(*node, snapshot)});
    }
    if (objects.empty()) return;

    const auto placements = distributor->PackFootprints(footprints);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        Node& edited = edit.EditNode(objects[i]);
        Component::ModelOrAssemblyTransformHandler handler(edited, snapshot, edit);
        const auto& footprint = footprints[i];
        const auto& placement = placements[i];
        if (placement.rotated) {
            // The handler has given the node its transform.
            const Eigen::Vector3f t =
                edited.GetComponent<Component::TransformComponent>()->translation;
            // Where the minimum corner lands after a turn by -90 degrees about the vertical axis
            // through the node's origin: (x, y) goes to (t.x + (y - t.y), t.y - (x - t.x)).
            const Eigen::Vector3f predicted(t.x() - (t.y() - footprint.min.y()),
                                            t.y() - (footprint.max.x() - t.x()), footprint.min.z());
            handler.Rotate(Eigen::Vector3f(0.0f, 0.0f, -90.0f));
            handler.Translate(placement.position - predicted);
        } else {
            handler.Translate(placement.position - footprint.min);
        }
        UpdateIsInTrayBounds(objects[i], snapshot, edit);
    }
}

}  // namespace Printer
