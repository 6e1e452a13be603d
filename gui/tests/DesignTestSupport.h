// Helpers of the design workspace's tests: the controller started once (its master scene graph
// is the document every editor reads), scenes built in code (models, assemblies, state flags) and
// small binary STL files written on the fly.
#pragma once

#include <QApplication>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "components/GuiComponent.h"
#include "components/NodeQueries.h"
#include "components/VoxelGridsComponent.h"
#include "controller/Controller.h"
#include "GuiTestSupport.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace DesignTest {

inline void EnsureController() {
    static const bool started = [] {
        GuiTest::SharedApplication();
        ControllerSingleton.Initialize();
        std::atexit([] { ControllerSingleton.Shutdown(); });
        return true;
    }();
    (void)started;
}

inline SceneGraph::MasterSceneGraph& Master() {
    EnsureController();
    return ControllerSingleton.SceneGraph();
}
inline SceneGraph::ImmutableSceneGraph Snapshot() { return Master().Read(); }

// Removes every child of the root.
inline void ClearScene() {
    EnsureController();
    const SceneGraph::ImmutableSceneGraph snapshot = Snapshot();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    const std::vector<SceneGraph::NodeId> children = snapshot.NodeById(snapshot.RootId())->Children();
    for (SceneGraph::NodeId child : children) edit.DeleteNode(child);
    Master().Commit(edit);
}

struct NodeSpec {
    std::string name;
    Base::BoundingBox<float, 3> box{Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(10, 10, 10)};
    bool inTray = true;
};

// A model node (no meshes) with its five components and a GUI state component.
inline SceneGraph::NodeId AddModel(SceneGraph::MutableSceneGraph& edit, SceneGraph::NodeId parent,
                                   const NodeSpec& spec) {
    SceneGraph::Node& node = edit.AddNode(SceneGraph::Node(), parent);
    Component::ModelComponentSet set = Component::AddModelComponents(node);
    set.name->name = spec.name;
    set.bbox->box = spec.box;
    set.bbox->isInTrayBounds = spec.inTray;
    node.EditComponent<Gui::GuiComponent>();
    node.EditComponent<Voxelization::VoxelGridsComponent>();
    return node.Id();
}

inline SceneGraph::NodeId AddAssembly(SceneGraph::MutableSceneGraph& edit,
                                      SceneGraph::NodeId parent, const NodeSpec& spec) {
    SceneGraph::Node& node = edit.AddNode(SceneGraph::Node(), parent);
    Component::AssemblyComponentSet set = Component::AddAssemblyComponents(node);
    set.name->name = spec.name;
    set.bbox->box = spec.box;
    set.bbox->isInTrayBounds = spec.inTray;
    node.EditComponent<Gui::GuiComponent>();
    node.EditComponent<Voxelization::VoxelGridsComponent>();
    return node.Id();
}

// Marks the node sliced without building grids: only presence is tested by the interface.
inline void MarkVoxelized(SceneGraph::Node& node) {
    static char placeholder;
    node.EditComponent<Voxelization::VoxelGridsComponent>().voxelGrids =
        std::shared_ptr<Voxelization::VoxelGrids>(
            std::shared_ptr<void>(), reinterpret_cast<Voxelization::VoxelGrids*>(&placeholder));
}

inline std::vector<SceneGraph::NodeId> RootChildren() {
    const SceneGraph::ImmutableSceneGraph snapshot = Snapshot();
    return snapshot.NodeById(snapshot.RootId())->Children();
}

inline std::vector<std::string> ChildNames(SceneGraph::NodeId parent) {
    const SceneGraph::ImmutableSceneGraph snapshot = Snapshot();
    if (parent == 0) parent = snapshot.RootId();
    std::vector<std::string> names;
    for (SceneGraph::NodeId child : snapshot.NodeById(parent)->Children())
        names.push_back(Component::Name(*snapshot.NodeById(child)));
    return names;
}

// Loads a model file through the controller's job on this thread; the new top-level node.
inline SceneGraph::NodeId LoadModelFile(const std::filesystem::path& file,
                                        Base::LengthUnitType unit = Base::LengthUnitType::MM) {
    EnsureController();
    Controller::LoadModelOutput output;
    Base::Job job = ControllerSingleton.LoadModel({file, unit}, output, {}, {}, {});
    job.Run();
    if (job.GetStatus() != Base::JobStatus::Completed)
        throw std::runtime_error("loading failed: " + file.string());
    return output.nodeId;
}

inline std::filesystem::path SpotFile() {
    return std::filesystem::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj";
}

// A binary STL box of the given size with its minimum corner at the origin.
inline void WriteBoxStl(const std::filesystem::path& file, float sx, float sy, float sz) {
    const float v[8][3] = {{0, 0, 0}, {sx, 0, 0}, {sx, sy, 0}, {0, sy, 0},
                           {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::ofstream out(file, std::ios::binary);
    char header[80] = {};
    out.write(header, 80);
    const std::uint32_t count = 12;
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const auto& face : faces) {
        const float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), 12);
        for (int corner : face) out.write(reinterpret_cast<const char*>(v[corner]), 12);
        const std::uint16_t attributes = 0;
        out.write(reinterpret_cast<const char*>(&attributes), 2);
    }
}

}  // namespace DesignTest
