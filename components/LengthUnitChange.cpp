/*
 * Changes the unit a model's file is read in by walking the model's subtree once. Mesh nodes get a
 * rescaled copy of their mesh and feed the model's new box, primitive nodes get a relabelled
 * clone, and gradient stops among them are moved by the conversion factor. The walk reads the
 * snapshot and writes only through the edit; the ancestors' boxes and the subtree's voxel grids
 * are brought up to date afterwards. ApplyLengthUnitToChildren instead scales an assembly's child
 * positions and leaves geometry untouched.
 */
#include "components/LengthUnitChange.h"

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "components/BBoxComponent.h"
#include "components/BoundingBoxes.h"
#include "components/GradientComponent.h"
#include "components/MeshComponent.h"
#include "components/ModelComponent.h"
#include "components/NodeQueries.h"
#include "components/ParametricGeometryComponent.h"
#include "components/TransformComponent.h"
#include "components/TransformHandler.h"
#include "components/VoxelGridStatus.h"
#include "geometry/Mesh.h"
#include "geometry/ParametricGeometry.h"

namespace Component {

using SceneGraph::ImmutableSceneGraph;
using SceneGraph::MutableSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;

namespace {

// Empty when the model has no material gradient; a set makes the walk's stop test a single lookup.
std::unordered_set<std::uint32_t> gradientStops(const Node& model) {
    std::unordered_set<std::uint32_t> stops;
    if (const auto* gradient = model.GetComponent<MaterialGradientComponent>()) {
        stops.insert(gradient->stops.begin(), gradient->stops.end());
    }
    return stops;
}

void rescaleMesh(Node& node, Base::LengthUnitType unit, const Eigen::Affine3f& world, Box& box) {
    MeshComponent& component = node.EditComponent<MeshComponent>();
    if (!component.mesh) return;
    // The mesh may be shared with the snapshot's node version, so the unit is set on a copy, which
    // then replaces the pointer.
    auto copy = std::make_shared<Geometry::Mesh>(*component.mesh);
    copy->SetLengthUnit(unit);
    // Mesh parts carry no transform of their own: the model's world transform places them.
    for (const Eigen::Vector3f& position : copy->positions) box.Extend(world * position);
    component.mesh = std::move(copy);
}

void relabelPrimitive(Node& node, Base::LengthUnitType unit, float factor, bool isStop) {
    ParametricGeometryComponent& component = node.EditComponent<ParametricGeometryComponent>();
    if (component.geometry) {
        std::shared_ptr<Geometry::ParametricGeometry> copy = component.geometry->Clone();
        copy->SetLengthUnit(unit);
        component.geometry = std::move(copy);
    }
    // Only stop nodes are moved: scaling a stop's position by the same factor keeps it in step
    // with the rescaled geometry, e.g. factor 2 moves a stop at (0,0,5) to (0,0,10).
    if (isStop) {
        TransformHandler handler(node);
        const Eigen::Vector3f translation = node.GetComponent<TransformComponent>()->translation;
        handler.SetPosition(factor * translation);
    }
}

}  // namespace

void ChangeLengthUnit(Base::LengthUnitType newUnit, Node& model,
                      const ImmutableSceneGraph& snapshot, MutableSceneGraph& edit) {
    // Taken into the edit before the early return, so the model's component is edited even when
    // nothing changes.
    ModelComponent& modelComponent = model.EditComponent<ModelComponent>();
    if (modelComponent.unit == newUnit) return;
    const float factor =
        Base::LengthUnitConverter::GetConversionFactor(newUnit, modelComponent.unit);
    const std::unordered_set<std::uint32_t> stops = gradientStops(model);

    Box& box = model.EditComponent<BBoxComponent>().box;
    // The box is rebuilt only from mesh vertices met in the walk; a model without mesh nodes ends
    // with an empty box.
    box.Reset();
    const Eigen::Affine3f world = WorldTransform(&model, snapshot);

    // A model created in this edit is not yet in the snapshot, so the walk then starts from the
    // edited node itself; children are always looked up in the snapshot, and those not found there
    // are not visited.
    const Node* start = snapshot.NodeById(model.Id());
    if (start == nullptr) start = &model;
    std::vector<const Node*> stack;
    stack.reserve(16);
    stack.push_back(start);
    while (!stack.empty()) {
        const Node* visited = stack.back();
        stack.pop_back();
        if (visited->HasComponent<MeshComponent>()) {
            rescaleMesh(edit.EditNode(visited->Id()), newUnit, world, box);
        } else if (visited->HasComponent<ParametricGeometryComponent>()) {
            relabelPrimitive(edit.EditNode(visited->Id()), newUnit, factor,
                             stops.count(visited->Id()) != 0);
        }
        const auto& children = visited->Children();
        // Pushed in reverse so the stack pops children in their stored order, giving a depth-first
        // pre-order walk.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            if (const Node* childNode = snapshot.NodeById(*child)) stack.push_back(childNode);
        }
    }

    modelComponent.unit = newUnit;
    // The unit is recorded only after the walk; a model whose parent id is 0 has no ancestor boxes
    // to rebuild.
    if (model.Parent() != 0) UpdateBoundingBoxes(edit.EditNode(model.Parent()), snapshot, edit);
    InvalidateSubtreeVoxelGrids(model, snapshot, edit);
}

void ApplyLengthUnitToChildren(Base::LengthUnitType oldUnit, Base::LengthUnitType newUnit,
                               const Node& assembly, const ImmutableSceneGraph& snapshot,
                               MutableSceneGraph& edit) {
    // Only positions change here: each child's translation is multiplied by the factor, e.g.
    // factor 2 moves (10,0,5) to (20,0,10), so distances between children scale while only their
    // translations are replaced. Children absent from the snapshot, or neither model nor assembly,
    // are skipped.
    const float factor = Base::LengthUnitConverter::GetConversionFactor(newUnit, oldUnit);
    for (NodeId childId : assembly.Children()) {
        const Node* child = snapshot.NodeById(childId);
        if (child == nullptr || !IsModelOrAssembly(*child)) continue;
        Node& edited = edit.EditNode(childId);
        ModelOrAssemblyTransformHandler handler(edited, snapshot, edit);
        // Read from the edited node, so a change made earlier in this edit is what gets scaled.
        const Eigen::Vector3f translation = edited.GetComponent<TransformComponent>()->translation;
        handler.SetPosition(factor * translation);
    }
}

}  // namespace Component
