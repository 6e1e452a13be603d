// Helpers of the slice workspace tests: the real controller started once on the test program's
// temporary per-user folder, the active profile's materials set and restored, and finding
// widgets by object name.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "controller/Controller.h"
#include "gui/slice/SliceLinks.h"
#include "GuiTestSupport.h"

namespace SliceTest {

inline void EnsureController() {
    GuiTest::SharedApplication();
    static const bool started = [] {
        ControllerSingleton.Initialize();
        std::atexit([] { ControllerSingleton.Shutdown(); });
        return true;
    }();
    (void)started;
}

inline Materials::Material MakeMaterial(const std::string& manufacturer, const std::string& name,
                                        const std::string& friendly, float r, float g, float b) {
    Materials::Material material;
    material.manufacturer = manufacturer;
    material.name = name;
    material.friendlyName = friendly;
    material.displayColor = Eigen::Vector4f(r, g, b, 1.0f);
    return material;
}

// Sets the active profile's materials for the lifetime of the object.
class ScopedMaterials {
public:
    explicit ScopedMaterials(const Materials::MaterialList& materials) {
        EnsureController();
        saved = ControllerSingleton.ActivePrinterProfile().MaterialConfig().materials;
        ControllerSingleton.ActivePrinterProfile().SetMaterials(materials);
    }
    ~ScopedMaterials() { ControllerSingleton.ActivePrinterProfile().SetMaterials(saved); }

private:
    Materials::MaterialList saved;
};

// Clears the test seams of the slice links when it goes.
struct ScopedSeams {
    ~ScopedSeams() {
        Gui::LinkSeams() = {};
        Gui::DialogSeams() = {};
    }
};

template <typename T>
T* Find(const QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

}  // namespace SliceTest

#include <memory>

#include "components/NodeQueries.h"
#include "components/VoxelGridStatus.h"
#include "scenegraph/MasterSceneGraph.h"

namespace SliceTest {

// Gives the node an empty grids record, so that it counts as sliced (SliceTestGrids.cpp keeps
// the grid headers out of the other test files).
void MarkSliced(SceneGraph::Node& node);

// Empties the master scene graph's root.
inline void ClearScene() {
    EnsureController();
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    SceneGraph::MutableSceneGraph edit = master.Edit();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    for (SceneGraph::NodeId id : snapshot.NodeById(snapshot.RootId())->Children()) edit.DeleteNode(id);
    master.Commit(edit);
}

// A top-level model of the given height (millimetres) in tray bounds; sliced means carrying an
// (empty) grids record.
inline SceneGraph::NodeId AddModel(float height, bool sliced, bool visible = true, bool inTray = true) {
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    SceneGraph::MutableSceneGraph edit = master.Edit();
    SceneGraph::Node& node = edit.AddNode(SceneGraph::Node());
    Component::ModelComponentSet set = Component::AddModelComponents(node);
    set.bbox->box.min = Eigen::Vector3f(1, 1, 0);
    set.bbox->box.max = Eigen::Vector3f(11, 11, height);
    set.bbox->isInTrayBounds = inTray;
    set.visibility->visible = visible;
    set.name->name = "model";
    if (sliced) MarkSliced(node);
    const SceneGraph::NodeId id = node.Id();
    master.Commit(edit);
    return id;
}

}  // namespace SliceTest

#include "components/ValueComponent.h"

namespace SliceTest {

inline void SetRatios(SceneGraph::NodeId id, const Eigen::VectorXd& ratios) {
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    SceneGraph::MutableSceneGraph edit = master.Edit();
    edit.EditNode(id).EditComponent<Component::MaterialRatiosComponent>().value = ratios;
    master.Commit(edit);
}

// The node's stored ratios; empty without the component, NaN-free comparison left to callers.
inline std::optional<Eigen::VectorXd> Ratios(SceneGraph::NodeId id) {
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    const SceneGraph::Node* node = snapshot.NodeById(id);
    if (node == nullptr) return std::nullopt;
    const auto* component = node->GetComponent<Component::MaterialRatiosComponent>();
    if (component == nullptr) return std::nullopt;
    return component->value;
}

inline Materials::MaterialList ThreeInks() {
    return {MakeMaterial("A", "c", "Cyan", 0, 0.68f, 0.94f), MakeMaterial("A", "m", "Magenta", 0.93f, 0, 0.55f),
            MakeMaterial("A", "y", "Yellow", 1, 0.93f, 0)};
}

}  // namespace SliceTest
