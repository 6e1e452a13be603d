// Helpers of the jobs and GUI-utility tests: the real controller started once per test program
// (inside the temporary HOME of the shell's tests), documents built in code, and the printer
// profile a test needs made active.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "components/BBoxComponent.h"
#include "components/NodeQueries.h"
#include "components/ValueComponent.h"
#include "controller/Controller.h"
#include "gui/kit/SpectrumWidgets.h"
#include "printer/Profile.h"
#include "rendering/vulkan/VulkanRenderer.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace GuiTest {

// Answers every modal message box at once with its default, recording what it said.
class BoxRecorder {
public:
    struct Box {
        QString title;
        QString text;
        QString informative;
    };
    BoxRecorder() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            boxes.push_back({box->windowTitle(), box->text(), box->informativeText()});
            box->accept();
        });
        timer.start(10);
    }
    std::vector<Box> boxes;

private:
    QTimer timer;
};

// The text of a job card's status badge.
inline QString BadgeText(QWidget* card) {
    auto* badge = card->findChild<Gui::SpectrumBadge*>(QStringLiteral("TrackingWidgetStatusBadge"));
    return badge == nullptr ? QString() : badge->text();
}

// Releases the renderers' Vulkan state and shuts the controller down after the last test, as the
// program does before it exits.
class ControllerEnvironment : public testing::Environment {
public:
    void TearDown() override {
        Viewport::ShutdownRenderers();
        ControllerSingleton.Shutdown();
    }
};

inline Controller::Controller& EnsureController() {
    static const bool started = [] {
        // The loader unloads the driver when the renderers' instance goes; what the driver keeps
        // to exit would then be reported from an unknown module that no leak suppression names.
        for (const char* library : {"libvulkan_lvp.so", "libVkLayer_MESA_device_select.so"}) {
            dlopen(library, RTLD_NOW | RTLD_NODELETE);
        }
        EnsureFoundation();
        ControllerSingleton.Initialize();
        testing::AddGlobalTestEnvironment(new ControllerEnvironment);
        return true;
    }();
    (void)started;
    return ControllerSingleton;
}

// The profile made from a shipped template, added once and made active.
inline Printer::Profile& SelectTemplateProfile(const std::string& templateUuid) {
    Controller::Controller& controller = EnsureController();
    const std::string uuid = "gui-test " + templateUuid;
    if (!controller.SelectActivePrinterProfile(uuid)) {
        Printer::Profile profile(*controller.GetPrinterProfileTemplateByUUID(templateUuid));
        profile.SetUUID(uuid);
        controller.AddPrinterProfile(std::move(profile));
        controller.SelectActivePrinterProfile(uuid);
    }
    return controller.ActivePrinterProfile();
}

inline constexpr const char* SL1Template = "173a6a37-462f-445f-a07c-5d5184fda108";
inline constexpr const char* QuanticaTemplate = "9b35e1a4-e3a0-4829-935e-88a09db20568";

// Replaces the controller's document by an empty one.
inline void ClearScene() {
    SceneGraph::MasterSceneGraph& master = EnsureController().SceneGraph();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    const std::vector<uint32_t> children = snapshot.NodeById(snapshot.RootId())->Children();
    for (uint32_t id : children) edit.DeleteNode(id);
    master.Commit(edit);
}

// A model node without geometry whose box is given, under parent.
inline uint32_t AddBoxModel(SceneGraph::MutableSceneGraph& edit, uint32_t parent, const std::string& name,
                            const Eigen::Vector3f& min, const Eigen::Vector3f& max, bool inTray = true) {
    SceneGraph::Node node;
    Component::ModelComponentSet set = Component::AddModelComponents(node);
    set.name->name = name;
    set.bbox->box.min = min;
    set.bbox->box.max = max;
    set.bbox->isInTrayBounds = inTray;
    return edit.AddNode(std::move(node), parent).Id();
}

inline uint32_t AddAssembly(SceneGraph::MutableSceneGraph& edit, uint32_t parent, const std::string& name) {
    SceneGraph::Node node;
    Component::AssemblyComponentSet set = Component::AddAssemblyComponents(node);
    set.name->name = name;
    return edit.AddNode(std::move(node), parent).Id();
}

}  // namespace GuiTest
