// Scenes and job runs for the project tests: cube meshes, models, assemblies and gradient stops
// built in code, a materials configuration, and the save and open jobs run synchronously.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Job.h"
#include "components/GradientComponent.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "geometry/Mesh.h"
#include "materials/Material.h"
#include "project/ProjectLoad.h"
#include "project/ProjectSave.h"
#include "scenegraph/MasterSceneGraph.h"

namespace ProjectTest {

using SceneGraph::MutableSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;

// A closed cube with outward-facing triangles: 8 shared corners, or (soup) 36 separate ones.
inline std::shared_ptr<Geometry::Mesh> CubeMesh(float size, bool soup = false,
                                                Eigen::Vector3f offset = Eigen::Vector3f::Zero()) {
    // Corner i takes size on x, y and z for bits 1, 2 and 4 of i; for example, corner 3 is (size,
    // size, 0). Each cube face is two rows of corner indices.
    static const std::uint32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6},
                                               {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7},
                                               {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    std::vector<Eigen::Vector3f> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back(offset +
                          Eigen::Vector3f(i & 1 ? size : 0, i & 2 ? size : 0, i & 4 ? size : 0));
    auto mesh = std::make_shared<Geometry::Mesh>();
    for (const auto& face : faces)
        for (std::uint32_t corner : face) {
            // A soup gives every triangle corner its own vertex, 36 in all, at the positions of
            // the 8 corners. A shared mesh indexes the corners directly.
            if (soup) {
                mesh->triangles.push_back(static_cast<std::uint32_t>(mesh->positions.size()));
                mesh->positions.push_back(corners[corner]);
            } else {
                mesh->triangles.push_back(corner);
            }
        }
    // Shared positions are set after the loop, since the triangles already index corners 0 to 7.
    if (!soup) mesh->positions = corners;
    // Normals and texture coordinates are filled after the positions are final, so each has one
    // entry per vertex: 8 for a shared cube, 36 for a soup.
    mesh->ComputeVertexNormals();
    mesh->texCoords.assign(mesh->positions.size(), Eigen::Vector2f(0.5f, 0.5f));
    mesh->UpdateBoundingBox();
    return mesh;
}

// Copies the values into an owning Eigen vector, as used by the ratio components of models and
// stops.
inline Eigen::VectorXd Ratios(std::vector<double> values) {
    return Eigen::Map<Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}

inline void AddMeshPart(MutableSceneGraph& edit, NodeId model,
                        std::shared_ptr<Geometry::Mesh> mesh) {
    Node part;
    // The mesh lives in a child node of the model, not on the model itself. MeshOf relies on this
    // being the model's only child.
    part.EditComponent<Component::MeshComponent>().mesh = std::move(mesh);
    edit.AddNode(std::move(part), model);
}

inline NodeId AddModel(MutableSceneGraph& edit, NodeId parent, const std::string& name,
                       std::shared_ptr<Geometry::Mesh> mesh, const Eigen::Affine3f& transform,
                       std::optional<Eigen::VectorXd> ratios = std::nullopt) {
    Node model;
    Component::AddModelComponents(model).name->name = name;
    Component::TransformHandler(model).SetTransform(transform);
    if (ratios) model.EditComponent<Component::MaterialRatiosComponent>().value = *ratios;
    // The model is added before its mesh part, because the part needs the model's id as its
    // parent.
    NodeId id = edit.AddNode(std::move(model), parent).Id();
    AddMeshPart(edit, id, std::move(mesh));
    return id;
}

inline NodeId AddAssembly(MutableSceneGraph& edit, NodeId parent, const std::string& name,
                          const Eigen::Affine3f& transform) {
    Node assembly;
    Component::AddAssemblyComponents(assembly).name->name = name;
    Component::TransformHandler(assembly).SetTransform(transform);
    return edit.AddNode(std::move(assembly), parent).Id();
}

inline NodeId AddStop(MutableSceneGraph& edit, NodeId model, const std::string& name, float height,
                      Eigen::VectorXd ratios) {
    Node stop;
    Component::SetName(stop, name);
    // A stop's height is its z position in the model's frame.
    Component::TransformHandler(stop).SetPosition({0, 0, height});
    stop.EditComponent<Component::MaterialRatiosComponent>().value = std::move(ratios);
    NodeId id = edit.AddNode(std::move(stop), model).Id();
    // The stop node alone is not enough: its id is also appended to the model's gradient
    // component, so stops keep the order in which they were added.
    auto& gradient = edit.EditNode(model).EditComponent<Component::MaterialGradientComponent>();
    gradient.stops.push_back(id);
    return id;
}

inline Eigen::Affine3f Placement(Eigen::Vector3f translation, float angleZ = 0,
                                 Eigen::Vector3f scale = Eigen::Vector3f::Ones()) {
    // Scaling applies first, then the turn about z, then the move, so the placed origin is the
    // translation whatever the angle or scale.
    return Eigen::Translation3f(translation) * Eigen::AngleAxisf(angleZ, Eigen::Vector3f::UnitZ()) *
           Eigen::Scaling(scale);
}

inline Materials::MaterialConfig ThreeMaterials() {
    Materials::MaterialConfig config;
    config.materials = {
        {"Korvane", "Cyan", "Cyan \"C\"", Eigen::Vector4f(0, 1, 1, 1), false},
        {"Korvane", "White", "White", Eigen::Vector4f(1, 1, 1, 1), false},
        {"Other", "Support", "Gel", Eigen::Vector4f(0.5f, 0.25f, 0.125f, 1), true},
    };
    config.elephantFoot = {0.5f, 0.25f, 2.0f};
    return config;
}

// The status and message of a finished job. NotStarted remains only if the job never ran.
struct Outcome {
    Base::JobStatus status = Base::JobStatus::NotStarted;
    std::string message;
};

// Runs the save job; onProgress may cancel it through the job it is given.
inline Outcome RunSave(const SceneGraph::ImmutableSceneGraph& snapshot,
                       const Materials::MaterialConfig& materials,
                       const std::filesystem::path& path,
                       std::function<void(Base::Job&, float)> onProgress = {},
                       const Project::ProjectBounds& bounds = {}) {
    // The progress callback needs the job in order to cancel it, but the job does not exist yet
    // when the lambda is built. self is captured by reference and set before Run, so it is valid
    // whenever progress is reported.
    Base::Job* self = nullptr;
    Base::Job job(
        [&](Base::JobHandle handle) {
            return Project::Save3MFProject(handle, snapshot, materials, path, bounds);
        },
        {},
        [&](float progress) {
            if (onProgress) onProgress(*self, progress);
        },
        {}, Base::JobType::SaveProject);
    self = &job;
    // Run returns only after the job has ended, so the snapshot, materials and path captured by
    // reference outlive every use.
    job.Run();
    return {job.GetStatus(), job.GetMessage()};
}

struct Opened {
    std::unique_ptr<SceneGraph::MasterSceneGraph> master =
        std::make_unique<SceneGraph::MasterSceneGraph>();
    std::optional<Materials::MaterialConfig> materials;
    Outcome outcome;
    // Returns a snapshot of what was committed. After a failed or canceled open, that is the empty
    // fresh scene.
    SceneGraph::ImmutableSceneGraph Read() const { return master->Read(); }
};

// Opens a project into a fresh scene and commits it only when the load completed; onProgress
// may cancel the job.
inline Opened RunOpen(const std::filesystem::path& path,
                      std::function<void(Base::Job&, float)> onProgress = {},
                      const Project::ProjectBounds& bounds = {}) {
    Opened opened;
    // The edit is taken before the job so that the load writes into it. Nothing reaches the master
    // unless the job completes.
    auto edit = opened.master->Edit();
    Base::Job* self = nullptr;
    Base::Job job(
        [&](Base::JobHandle handle) {
            return Project::Load3MFProject(opened.materials, handle, edit, path, bounds);
        },
        {},
        [&](float progress) {
            if (onProgress) onProgress(*self, progress);
        },
        {}, Base::JobType::OpenProjectFile);
    self = &job;
    job.Run();
    opened.outcome = {job.GetStatus(), job.GetMessage()};
    if (opened.outcome.status == Base::JobStatus::Completed) opened.master->Commit(edit);
    return opened;
}

// The names of a subtree's models and assemblies: "Tower[Base,Inner[Top]]".
inline std::string Structure(const SceneGraph::ImmutableSceneGraph& snapshot, NodeId id) {
    // Recurses through the children, skipping any that are neither model nor assembly, such as
    // mesh parts and gradient stops. An assembly shows its members in brackets, even when empty,
    // as "B[]".
    const Node* node = snapshot.NodeById(id);
    std::string text = Component::Name(*node);
    std::string members;
    for (NodeId child : node->Children()) {
        const Node* childNode = snapshot.NodeById(child);
        if (!Component::IsModelOrAssembly(*childNode)) continue;
        members += (members.empty() ? "" : ",") + Structure(snapshot, child);
    }
    return Component::IsAssembly(*node) ? text + "[" + members + "]" : text;
}

inline std::string RootStructure(const SceneGraph::ImmutableSceneGraph& snapshot) {
    std::string text;
    // Top-level objects are separated by spaces, giving "A B[B1,B2]" for the three-cube scene.
    for (NodeId child : snapshot.NodeById(snapshot.RootId())->Children())
        text += (text.empty() ? "" : " ") + Structure(snapshot, child);
    return text;
}

// The first node of the snapshot with this name (node ids are issued in creation order).
inline const Node* FindByName(const SceneGraph::ImmutableSceneGraph& snapshot,
                              const std::string& name) {
    const Node* found = nullptr;
    // The order of Nodes() is not relied on: null entries are skipped, and the lowest id among
    // nodes with a matching name wins.
    for (const auto& [id, node] : snapshot.Nodes())
        if (node && Component::Name(*node) == name && (!found || id < found->Id()))
            found = node.get();
    return found;
}

// The only mesh of a loaded model.
inline const Geometry::Mesh* MeshOf(const SceneGraph::ImmutableSceneGraph& snapshot,
                                    const Node& model) {
    // Gives nullptr when the model has no child or more than one. The single child must be its
    // mesh part.
    if (model.Children().size() != 1) return nullptr;
    const auto* component =
        snapshot.NodeById(model.Children()[0])->GetComponent<Component::MeshComponent>();
    // A single child without a mesh component also gives nullptr.
    return component ? component->mesh.get() : nullptr;
}

}  // namespace ProjectTest
