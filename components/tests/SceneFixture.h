// Builds small scenes of models, assemblies and gradient stops for the component tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "components/BBoxComponent.h"
#include "components/BoundingBoxes.h"
#include "components/GradientComponent.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/ParametricGeometryComponent.h"
#include "components/TransformComponent.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/VisibilityComponent.h"
#include "components/VoxelGridsComponent.h"
#include "geometry/Mesh.h"
#include "geometry/ParametricGeometry.h"
#include "scenegraph/MasterSceneGraph.h"

namespace ComponentTest {

using SceneGraph::MutableSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;

// An axis-aligned box mesh from min to max (its eight corners are enough for bounds).
inline std::shared_ptr<Geometry::Mesh> boxMesh(const Eigen::Vector3f& min,
                                               const Eigen::Vector3f& max) {
    // Bit 0 of the corner index picks x, bit 1 picks y and bit 2 picks z. For example, corner 5
    // (binary 101) is (max.x, min.y, max.z). The mesh has positions only, and its box is refreshed
    // after all eight are in.
    auto mesh = std::make_shared<Geometry::Mesh>();
    for (int corner = 0; corner < 8; ++corner) {
        mesh->positions.emplace_back(corner & 1 ? max.x() : min.x(), corner & 2 ? max.y() : min.y(),
                                     corner & 4 ? max.z() : min.z());
    }
    mesh->UpdateBoundingBox();
    return mesh;
}

// A stand-in for slicing results: a non-null grids pointer that is never read.
inline std::shared_ptr<Voxelization::VoxelGrids> fakeGrids() {
    // The aliasing constructor gives the returned pointer the int's ownership and lifetime, so the
    // pointer stays non-null for as long as any copy is held.
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<Voxelization::VoxelGrids>(
        owner, reinterpret_cast<Voxelization::VoxelGrids*>(owner.get()));
}

// Returns the model's id, not its part's. The mesh lives on a child part node, and the model gets
// an unset VoxelGridsComponent so that voxel-status queries find one. No world box is computed
// here; tests call ComputeWorldBoundingBox themselves when they need boxes.
inline NodeId addModel(MutableSceneGraph& edit, NodeId parent, const std::string& name,
                       const Eigen::Vector3f& min, const Eigen::Vector3f& max) {
    Node model;
    auto set = Component::AddModelComponents(model);
    set.name->name = name;
    model.EditComponent<Voxelization::VoxelGridsComponent>();
    NodeId id = edit.AddNode(std::move(model), parent).Id();
    Node part;
    part.EditComponent<Component::MeshComponent>().mesh = boxMesh(min, max);
    edit.AddNode(std::move(part), id);
    return id;
}

inline NodeId addAssembly(MutableSceneGraph& edit, NodeId parent, const std::string& name) {
    Node assembly;
    // AddAssemblyComponents returns the added set, so the name is assigned through it in one step.
    Component::AddAssemblyComponents(assembly).name->name = name;
    assembly.EditComponent<Voxelization::VoxelGridsComponent>();
    return edit.AddNode(std::move(assembly), parent).Id();
}

// A gradient stop under the model: a plane through `point` facing `normal` (rotated from +z).
inline NodeId addStop(MutableSceneGraph& edit, NodeId model, const Eigen::Vector3f& point,
                      const Eigen::Vector3f& normal, std::vector<double> ratios) {
    Node stop;
    Component::SetName(stop, "Plane");
    Component::TransformHandler handler(stop);
    // The rotation is set before the position, and the plane is a unit square in its local xy
    // plane, so its normal ends up along `normal`.
    handler.SetRotation(Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), normal));
    handler.SetPosition(point);
    stop.EditComponent<Component::ParametricGeometryComponent>().geometry =
        std::make_shared<Geometry::ParametricPlane>(1.0f, 1.0f);
    stop.EditComponent<Component::MaterialRatiosComponent>().value =
        Eigen::Map<Eigen::VectorXd>(ratios.data(), static_cast<Eigen::Index>(ratios.size()));
    return edit.AddNode(std::move(stop), model).Id();
}

// Marks the node voxelized by giving it a non-null grids pointer; `imported` flags grids that
// invalidation leaves in place.
inline void setGrids(MutableSceneGraph& edit, NodeId id, bool imported = false) {
    auto& grids = edit.EditNode(id).EditComponent<Voxelization::VoxelGridsComponent>();
    grids.voxelGrids = fakeGrids();
    grids.imported = imported;
}

inline void setVisible(MutableSceneGraph& edit, NodeId id, bool visible) {
    edit.EditNode(id).EditComponent<Component::VisibilityComponent>().visible = visible;
}

// The node must carry a BBoxComponent. The reference points into the snapshot and is valid only
// while that snapshot lives.
inline const Component::Box& boxOf(const SceneGraph::ImmutableSceneGraph& snapshot, NodeId id) {
    return snapshot.NodeById(id)->GetComponent<Component::BBoxComponent>()->box;
}

}  // namespace ComponentTest
