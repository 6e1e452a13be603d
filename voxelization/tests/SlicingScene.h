// Small trays for the slicing tests, built in code: closed box and sphere meshes, models with
// material ratios, assemblies, plain groups, a three-material printer (two colours, the clear
// material and one support material) and coarse slicing settings that keep the grids tiny.
#pragma once

#include <Eigen/Geometry>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/Job.h"
#include "components/BBoxComponent.h"
#include "components/GradientComponent.h"
#include "components/GroupComponent.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/ParametricGeometryComponent.h"
#include "components/TransformComponent.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/VisibilityComponent.h"
#include "components/VoxelGridStatus.h"
#include "components/VoxelGridsComponent.h"
#include "geometry/Mesh.h"
#include "geometry/ParametricGeometry.h"
#include "materials/Material.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/SlicingSettings.h"
#include "voxelization/VoxelGrids.h"

namespace SlicingTest {

using Eigen::Vector3f;
using SceneGraph::MutableSceneGraph;
using SceneGraph::Node;
using SceneGraph::NodeId;

// A closed axis-aligned box centred on the origin, front faces counter-clockwise from outside.
inline std::shared_ptr<Geometry::Mesh> boxMesh(const Vector3f& size) {
    auto mesh = std::make_shared<Geometry::Mesh>();
    const Vector3f half = size * 0.5f;
    for (int corner = 0; corner < 8; ++corner) {
        mesh->positions.emplace_back(corner & 1 ? half.x() : -half.x(),
                                     corner & 2 ? half.y() : -half.y(),
                                     corner & 4 ? half.z() : -half.z());
    }
    mesh->triangles = {0, 2, 3, 0, 3, 1,   // -z
                       4, 5, 7, 4, 7, 6,   // +z
                       0, 1, 5, 0, 5, 4,   // -y
                       2, 6, 7, 2, 7, 3,   // +y
                       0, 4, 6, 0, 6, 2,   // -x
                       1, 3, 7, 1, 7, 5};  // +x
    mesh->UpdateBoundingBox();
    return mesh;
}

// A closed sphere of the given radius about the origin, subdivided from an octahedron.
inline std::shared_ptr<Geometry::Mesh> sphereMesh(float radius, int subdivisions) {
    auto mesh = std::make_shared<Geometry::Mesh>();
    std::vector<Vector3f> points = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                    {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    std::vector<std::array<uint32_t, 3>> faces = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                                  {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (int level = 0; level < subdivisions; ++level) {
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> middles;
        auto middle = [&](uint32_t a, uint32_t b) {
            auto key = std::minmax(a, b);
            auto found = middles.find(key);
            if (found != middles.end()) return found->second;
            points.push_back((points[a] + points[b]).normalized());
            const auto index = static_cast<uint32_t>(points.size() - 1);
            middles.emplace(key, index);
            return index;
        };
        std::vector<std::array<uint32_t, 3>> finer;
        for (const auto& [a, b, c] : faces) {
            const uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            finer.push_back({a, ab, ca});
            finer.push_back({ab, b, bc});
            finer.push_back({ca, bc, c});
            finer.push_back({ab, bc, ca});
        }
        faces = std::move(finer);
    }
    for (const Vector3f& point : points) mesh->positions.push_back(point * radius);
    for (const auto& face : faces)
        mesh->triangles.insert(mesh->triangles.end(), face.begin(), face.end());
    mesh->UpdateBoundingBox();
    return mesh;
}

// Two colours, the clear material and one support material.
inline Materials::MaterialConfig printerMaterials() {
    Materials::MaterialConfig config;
    config.materials = {
        {"Stratasys", "VeroCyan", "Cyan", Eigen::Vector4f(0, 1, 1, 1), false},
        {"Stratasys", "VeroMagenta", "Magenta", Eigen::Vector4f(1, 0, 1, 1), false},
        {"Stratasys", "VeroClear", "Clear", Eigen::Vector4f(1, 1, 1, 0.2f), false},
        {"Stratasys", "SUP706", "Support", Eigen::Vector4f(0.5f, 0.5f, 0.5f, 1), true},
    };
    return config;
}

// Coarse voxels (0.5 mm by default) keep every grid small.
inline Voxelization::SlicingSettings coarseSettings(float voxelSize = 0.5f) {
    Voxelization::SlicingSettings settings;
    settings.voxelizer.sdfVoxelSize = Vector3f::Constant(voxelSize);
    settings.voxelizer.voxelSize = Vector3f::Constant(voxelSize);
    settings.halftoning.voxelSize = Vector3f::Constant(voxelSize);
    settings.halftoning.materialConfig = printerMaterials();
    settings.halftoning.seed = Base::PCGSeed{12345, 678};
    return settings;
}

inline void place(Node& node, const Vector3f& translation) {
    Component::TransformHandler(node).SetPosition(translation);
}

inline void setBox(Node& node, const Vector3f& min, const Vector3f& max, bool inTray = true) {
    auto& bbox = node.EditComponent<Component::BBoxComponent>();
    bbox.box.min = min;
    bbox.box.max = max;
    bbox.isInTrayBounds = inTray;
}

// A model node with one mesh part, standing at `position` in its parent's frame; `worldCentre`
// is where its box lies in the world (the same as position for a child of the root).
inline NodeId addModel(MutableSceneGraph& edit, NodeId parent, const std::string& name,
                       std::shared_ptr<Geometry::Mesh> mesh, const Vector3f& position,
                       const Vector3f& worldCentre, std::vector<double> ratios = {0.5, 0.5, 0, 0}) {
    Node model;
    Component::AddModelComponents(model).name->name = name;
    place(model, position);
    const Vector3f half = (mesh->boundingBox.max - mesh->boundingBox.min) * 0.5f;
    setBox(model, worldCentre - half, worldCentre + half);
    if (!ratios.empty()) {
        model.EditComponent<Component::MaterialRatiosComponent>().value =
            Eigen::Map<Eigen::VectorXd>(ratios.data(), static_cast<Eigen::Index>(ratios.size()));
    }
    const NodeId id = edit.AddNode(std::move(model), parent).Id();
    Node part;
    part.EditComponent<Component::MeshComponent>().mesh = std::move(mesh);
    edit.AddNode(std::move(part), id);
    return id;
}

inline NodeId addRootModel(MutableSceneGraph& edit, const std::string& name,
                           const Vector3f& position, const Vector3f& size = Vector3f(4, 4, 4),
                           std::vector<double> ratios = {0.5, 0.5, 0, 0}) {
    return addModel(edit, edit.RootId(), name, boxMesh(size), position, position,
                    std::move(ratios));
}

// A gradient on the model along +x: the first material alone at the plane x = from, the second
// alone at x = to (model coordinates).
inline void addGradientAlongX(MutableSceneGraph& edit, NodeId model, float from, float to) {
    std::vector<std::uint32_t> stops;
    for (const auto& [x, normal, ratios] :
         {std::tuple{from, 1.0f, std::vector<double>{1, 0, 0, 0}},
          std::tuple{to, -1.0f, std::vector<double>{0, 1, 0, 0}}}) {
        Node stop;
        Component::TransformHandler handler(stop);
        handler.SetRotation(
            Eigen::Quaternionf::FromTwoVectors(Vector3f::UnitZ(), normal * Vector3f::UnitX()));
        handler.SetPosition(Vector3f(x, 0, 0));
        stop.EditComponent<Component::ParametricGeometryComponent>().geometry =
            std::make_shared<Geometry::ParametricPlane>(1.0f, 1.0f);
        stop.EditComponent<Component::MaterialRatiosComponent>().value =
            Eigen::Map<const Eigen::VectorXd>(ratios.data(), Eigen::Index(ratios.size()));
        stops.push_back(edit.AddNode(std::move(stop), model).Id());
    }
    edit.EditNode(model).EditComponent<Component::MaterialGradientComponent>().stops = stops;
}

// An assembly (or, with assembly false, a plain group) with the given box.
inline NodeId addAssembly(MutableSceneGraph& edit, NodeId parent, const std::string& name,
                          const Vector3f& position, const Vector3f& min, const Vector3f& max,
                          bool assembly = true) {
    Node node;
    Component::AddAssemblyComponents(node).name->name = name;
    node.EditComponent<Component::GroupComponent>().isAssembly = assembly;
    place(node, position);
    setBox(node, min, max);
    return edit.AddNode(std::move(node), parent).Id();
}

inline const Voxelization::VoxelGrids* gridsOf(const SceneGraph::ImmutableSceneGraph& scene,
                                               NodeId id) {
    const auto* component = scene.NodeById(id)->GetComponent<Voxelization::VoxelGridsComponent>();
    return component != nullptr ? component->voxelGrids.get() : nullptr;
}

// Active voxels per label of a label grid, counted from its voxels (not from its histogram).
inline std::map<int, std::uint64_t> labelCounts(const Voxelization::LabelGrid& grid) {
    std::map<int, std::uint64_t> counts;
    for (auto iter = grid.cbeginValueOn(); iter; ++iter) {
        counts[*iter] += iter.getVoxelCount();
    }
    return counts;
}

struct JobRun {
    Base::JobStatus status;
    std::string message;
    std::vector<float> progress;  // every report of the job's own progress, from 0 at launch
};

// Runs the worker as a job on this thread; with cancel set, the job is canceled as soon as its
// worker starts.
inline JobRun runJob(const Base::JobWorker& worker, bool cancel = false,
                     Base::JobOnSubJob onSubJob = nullptr,
                     Base::JobType type = Base::JobType::Generic) {
    JobRun run;
    Base::Job* self = nullptr;
    Base::Job job(
        [&](Base::JobHandle handle) {
            if (cancel) self->Cancel();
            return worker(handle);
        },
        nullptr, [&run](float value) { run.progress.push_back(value); }, std::move(onSubJob), type);
    self = &job;
    job.Run();
    run.status = job.GetStatus();
    run.message = job.GetMessage();
    return run;
}

}  // namespace SlicingTest
