// Small documents for the preview tests, built in code on a real master scene graph: models with
// a mesh part, fixed ratios or a gradient, a pose, visibility and tray flag, and assemblies.
#pragma once

#include <Eigen/Geometry>
#include <memory>
#include <string>
#include <vector>

#include "components/BBoxComponent.h"
#include "components/GradientComponent.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/ParametricGeometryComponent.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/VisibilityComponent.h"
#include "geometry/Mesh.h"
#include "geometry/ParametricGeometry.h"
#include "rendering/PreviewRigHandler.h"
#include "scenegraph/MasterSceneGraph.h"

namespace RigTest {

using SceneGraph::MutableSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;

// The unit cube [0, 1]^3 as 12 triangles over its 8 corners.
inline std::shared_ptr<Geometry::Mesh> unitCube() {
    // Corner index bits pick the coordinates: bit 0 gives x, bit 1 gives y and bit 2 gives z. For
    // example, corner 5 (binary 101) is (1, 0, 1) and corner 7 is (1, 1, 1).
    auto mesh = std::make_shared<Geometry::Mesh>();
    for (int corner = 0; corner < 8; ++corner) {
        mesh->positions.emplace_back(corner & 1 ? 1.0f : 0.0f, corner & 2 ? 1.0f : 0.0f,
                                     corner & 4 ? 1.0f : 0.0f);
        // Each normal points from the cube's centre out through its own corner, so corner 7 gets
        // (1, 1, 1)/sqrt(3). The eight vertices are shared by all faces, so there are no flat
        // per-face normals.
        mesh->normals.push_back(
            (mesh->positions.back() - Eigen::Vector3f::Constant(0.5f)).normalized());
    }
    // Two triangles per face over six faces gives 36 indices. The gather tests expect exactly this
    // count for every default model.
    mesh->triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                       2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    mesh->UpdateBoundingBox();
    return mesh;
}

struct Pose {
    Eigen::Vector3f translation = Eigen::Vector3f::Zero();
    Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();
    Eigen::Vector3f scale = Eigen::Vector3f::Ones();
};

// The defaults are a visible, in-tray model at the identity pose with ratios {1, 0}. The mesh
// initializer calls unitCube() on each construction, so every ModelOptions holds its own cube.
struct ModelOptions {
    Pose pose;
    bool visible = true;
    bool inTray = true;
    std::vector<double> ratios = {1.0, 0.0};  // empty: no fixed ratios
    std::shared_ptr<Geometry::Mesh> mesh = unitCube();
};

// Default options changed by f, e.g. with([](ModelOptions& o) { o.visible = false; }).
template <class F>
ModelOptions with(F&& f) {
    ModelOptions options;
    f(options);
    return options;
}

// Builds a model node with one child part that holds the mesh. The model itself carries the name,
// visibility, tray flag, pose and ratios, and the model's id is returned, not the part's.
inline NodeId addModel(MutableSceneGraph& edit, NodeId parent, const std::string& name,
                       const ModelOptions& options = {}) {
    Node model;
    auto set = Component::AddModelComponents(model);
    set.name->name = name;
    set.visibility->visible = options.visible;
    set.bbox->isInTrayBounds = options.inTray;
    Component::TransformHandler handler(model);
    handler.SetScale(options.pose.scale);
    handler.SetRotation(options.pose.rotation);
    handler.SetPosition(options.pose.translation);
    // The tests clear the ratios for gradient models and for a model that has neither ratios nor
    // stops.
    if (!options.ratios.empty()) {
        // The Map views the vector's storage in place, so {0.2, 0.8} becomes a 2-entry value on
        // the component.
        model.EditComponent<Component::MaterialRatiosComponent>().value =
            Eigen::Map<const Eigen::VectorXd>(options.ratios.data(),
                                              static_cast<Eigen::Index>(options.ratios.size()));
    }
    // The model is added first so that its id exists as the parent of the part.
    const NodeId id = edit.AddNode(std::move(model), parent).Id();
    Node part;
    part.EditComponent<Component::MeshComponent>().mesh = options.mesh;
    edit.AddNode(std::move(part), id);
    return id;
}

// Places the model directly under the graph root.
inline NodeId addModel(MutableSceneGraph& edit, const std::string& name,
                       const ModelOptions& options = {}) {
    return addModel(edit, edit.RootId(), name, options);
}

// A gradient stop under the model: a plane through `point` facing `normal`.
inline NodeId addStop(MutableSceneGraph& edit, NodeId model, const Eigen::Vector3f& point,
                      const Eigen::Vector3f& normal, std::vector<double> ratios) {
    // The rotation maps local +z onto `normal`, so the plane faces that way. The stop is both a
    // child of the model and appended to the model's stop list, so the order of addStop calls is
    // the list order.
    Node stop;
    Component::TransformHandler handler(stop);
    handler.SetRotation(Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitZ(), normal));
    handler.SetPosition(point);
    stop.EditComponent<Component::ParametricGeometryComponent>().geometry =
        std::make_shared<Geometry::ParametricPlane>(1.0f, 1.0f);
    // `ratios` is taken by value, so the non-const Map works on this function's own copy.
    stop.EditComponent<Component::MaterialRatiosComponent>().value =
        Eigen::Map<Eigen::VectorXd>(ratios.data(), static_cast<Eigen::Index>(ratios.size()));
    const NodeId id = edit.AddNode(std::move(stop), model).Id();
    // EditNode(model) needs the model to be already present in this same edit.
    edit.EditNode(model).EditComponent<Component::MaterialGradientComponent>().stops.push_back(id);
    return id;
}

// Unlike addModel, this passes no parent, mesh child or pose.
inline NodeId addAssembly(MutableSceneGraph& edit, const std::string& name) {
    Node assembly;
    auto set = Component::AddAssemblyComponents(assembly);
    set.name->name = name;
    set.bbox->isInTrayBounds = true;
    return edit.AddNode(std::move(assembly)).Id();
}

// Nothing is checked before dereferencing: rigId must name a node that carries a
// PreviewRigComponent.
inline const Rendering::PreviewRigComponent& rigOf(const SceneGraph::ImmutableSceneGraph& snapshot,
                                                   NodeId rigId) {
    return *snapshot.NodeById(rigId)->GetComponent<Rendering::PreviewRigComponent>();
}

// Runs f(handler, edit, snapshot) on a handler over the rig in a new edit and commits it.
template <class F>
void editRig(SceneGraph::MasterSceneGraph& master, NodeId rigId, F&& f) {
    // The handler reads the committed state from `snapshot` and writes its changes into `edit`.
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    MutableSceneGraph edit = snapshot.Edit();
    {
        // The inner block ends the handler's lifetime before the edit is committed.
        Rendering::PreviewRigHandler handler(edit.EditNode(rigId), snapshot, edit);
        f(handler, edit, snapshot);
    }
    master.Commit(edit);
}

// Creates the rig in its own committed edit, so a later master.Read() or editRig sees it.
inline NodeId createRig(SceneGraph::MasterSceneGraph& master, const std::string& name) {
    MutableSceneGraph edit = master.Edit();
    const NodeId id = Rendering::PreviewRigHandler::CreatePreviewRig(edit, name).Id();
    master.Commit(edit);
    return id;
}

}  // namespace RigTest
