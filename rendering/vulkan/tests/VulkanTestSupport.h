// Shared by the viewport renderer's tests: the shader folder of the build tree, a fixture that
// shuts the context down after each test and checks that all device memory was returned, and a
// small scene (a 20 mm cube model with two materials on the SL1 tray).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/PathManager.h"
#include "components/BBoxComponent.h"
#include "components/BoundingBoxes.h"
#include "components/GuiComponent.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "geometry/Mesh.h"
#include "geometry/ParametricGeometry.h"
#include "printer/Profile.h"
#include "printer/ProfileJson.h"
#include "rendering/vulkan/ViewportProfile.h"
#include "rendering/vulkan/VulkanContext.h"
#include "rendering/vulkan/VulkanRenderer.h"
#include "scenegraph/MasterSceneGraph.h"

namespace VulkanTest {

inline void UseBuildTreeShaders() {
    if (!PathManager.Initialized() || PathManager.AbsolutePath("shaders").empty()) {
        PathManager.Init(LUMETRA_BINARY_DIR);
        PathManager.RegisterRelativePath("shaders", "bin/shaders");
    }
}

inline const Printer::ProfileTemplate& Sl1Template() {
    static const std::vector<Printer::ProfileTemplate> templates = Printer::LoadProfileTemplates(
        std::filesystem::path(LUMETRA_SOURCE_DIR) / "data/printers/templates.json");
    for (const auto& entry : templates) {
        if (entry.Name() == "Original Prusa SL1") return entry;
    }
    throw std::runtime_error("SL1 template missing");
}

// The SL1 tray with its orange resin and a cyan one.
inline Viewport::ViewportProfile TwoMaterialProfile() {
    Viewport::ViewportProfile profile = Viewport::ViewportProfileOf(Sl1Template());
    profile.materialColors.resize(1);
    profile.materialColors.emplace_back(0.0f, 0.682f, 0.937f, 1.0f);
    return profile;
}

// The loader unloads the driver and the layers when the instance goes; the few allocations they
// keep until exit would then be reported from unknown modules, which the leak suppressions for
// the driver's libraries cannot name. Pinning the libraries keeps their names.
inline void KeepDriverLibrariesLoaded() {
    static const bool pinned = [] {
        for (const char* library : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so",
                                    "libVkLayer_MESA_device_select.so"}) {
            dlopen(library, RTLD_NOW | RTLD_NODELETE);
        }
        return true;
    }();
    (void)pinned;
}

class Fixture : public testing::Test {
protected:
    void SetUp() override {
        KeepDriverLibrariesLoaded();
        UseBuildTreeShaders();
        Viewport::SetViewportProfileSource([] { return TwoMaterialProfile(); });
    }
    void TearDown() override {
        const bool wasUp = Viewport::Context().Initialized();
        Viewport::ShutdownRenderers();
        Viewport::SetViewportProfileSource({});
        if (wasUp) {
            const auto& statistics = Viewport::Context().LastShutdownStatistics();
            EXPECT_EQ(statistics.liveAllocations, 0u);
            EXPECT_EQ(statistics.liveBytes, 0u);
        }
    }
};

inline std::shared_ptr<Geometry::Mesh> CubeMesh(float edge) {
    const Geometry::ParametricCube cube(Eigen::Vector3f::Constant(edge));
    auto mesh = std::make_shared<Geometry::Mesh>();
    mesh->positions = cube.Positions();
    mesh->normals = cube.Normals();
    mesh->triangles = cube.Triangles();
    mesh->UpdateBoundingBox();
    return mesh;
}

struct CubeScene {
    SceneGraph::MasterSceneGraph master;
    SceneGraph::NodeId model = 0;
    SceneGraph::NodeId mesh = 0;
};

// A 20 mm cube standing on the tray at (x, y), mixed from the first two materials.
inline std::pair<SceneGraph::NodeId, SceneGraph::NodeId> AddCube(
    SceneGraph::MutableSceneGraph& edit, const Eigen::Vector3f& centre, float edge = 20.0f) {
    SceneGraph::Node model;
    auto set = Component::AddModelComponents(model);
    set.name->name = "Cube";
    model.EditComponent<Gui::GuiComponent>();
    Eigen::VectorXd ratios = Eigen::VectorXd::Zero(2);
    ratios << 1.0, 1.0;
    model.EditComponent<Component::MaterialRatiosComponent>().value = ratios;
    Component::TransformHandler(model).SetPosition(centre);
    set.bbox->box.min = centre - Eigen::Vector3f::Constant(edge / 2);
    set.bbox->box.max = centre + Eigen::Vector3f::Constant(edge / 2);
    set.bbox->isInTrayBounds = true;
    const SceneGraph::NodeId modelId = edit.AddNode(std::move(model)).Id();
    SceneGraph::Node part;
    part.EditComponent<Component::MeshComponent>().mesh = CubeMesh(edge);
    const SceneGraph::NodeId meshId = edit.AddNode(std::move(part), modelId).Id();
    return {modelId, meshId};
}

inline void BuildCubeScene(CubeScene& scene) {
    auto edit = scene.master.Edit();
    const auto volume = Sl1Template().Tray().BuildVolume();
    const Eigen::Vector3f centre((volume.min.x() + volume.max.x()) / 2,
                                 (volume.min.y() + volume.max.y()) / 2, 10.0f);
    std::tie(scene.model, scene.mesh) = AddCube(edit, centre);
    scene.master.Commit(edit);
}

inline void SetSelected(SceneGraph::MasterSceneGraph& master, SceneGraph::NodeId id,
                        bool selected) {
    auto edit = master.Edit();
    edit.EditNode(id).EditComponent<Gui::GuiComponent>().selected = selected;
    master.Commit(edit);
}

}  // namespace VulkanTest
