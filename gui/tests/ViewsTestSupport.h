// Shared by the 3D view and gizmo tests: the real controller on the test program's temporary
// folders, scenes loaded through its jobs (test models from testdata/), a stand-in for
// the scene explorer and the settings manager installed as the views' hooks, mouse events with
// fractional positions, and a model's on-screen centre.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <QApplication>
#include <QMouseEvent>
#include <QObject>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/Job.h"
#include "components/BBoxComponent.h"
#include "components/BoundingBoxes.h"
#include "components/GuiComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "controller/Controller.h"
#include "core/Camera.h"
#include "gui/tests/GuiTestSupport.h"
#include "gui/views/ViewLinks.h"
#include "gui/views/VulkanViewWidget.h"
#include "rendering/vulkan/VulkanRenderer.h"
#include "scenegraph/MasterSceneGraph.h"

namespace ViewsTest {

namespace fs = std::filesystem;

// The loader unloads the CPU driver with the Vulkan instance; the allocations the driver keeps
// until exit would then come from unnamed modules, which the leak suppressions cannot name.
inline void KeepDriverLibrariesLoaded() {
    for (const char* library : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so",
                                "libVkLayer_MESA_device_select.so"}) {
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
}

inline void EnsureController() {
    static const bool started = [] {
        KeepDriverLibrariesLoaded();
        GuiTest::SharedApplication();
        ControllerSingleton.Initialize();
        // Before the controller's own destruction at exit: its documents go after the views'
        // device state.
        std::atexit([] {
            Viewport::ShutdownRenderers();
            ControllerSingleton.Shutdown();
        });
        return true;
    }();
    (void)started;
}

inline SceneGraph::MasterSceneGraph& Master() { return ControllerSingleton.SceneGraph(); }

// Removes every top-level node.
inline void ClearScene() {
    SceneGraph::MasterSceneGraph& master = Master();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    for (const SceneGraph::NodeId id : snapshot.NodeById(snapshot.RootId())->Children())
        edit.DeleteNode(id);
    master.Commit(edit);
}

inline uint32_t LoadModel(const fs::path& file, Base::LengthUnitType unit) {
    Controller::LoadModelOutput output;
    Base::Job job = ControllerSingleton.LoadModel({file, unit}, output, nullptr, nullptr, nullptr);
    job.Run();
    EXPECT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    // The scene explorer gives every new model its GUI state; the renderer draws only the parts
    // of nodes that have one.
    SceneGraph::MutableSceneGraph edit = Master().Edit();
    edit.EditNode(output.nodeId).EditComponent<Gui::GuiComponent>();
    Master().Commit(edit);
    return output.nodeId;
}

// The model or assembly a picked id (a mesh part) belongs to; 0 for 0.
inline uint32_t ObjectOf(uint32_t id) {
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    const SceneGraph::Node* object =
        Component::FindTopmostModelOrAssembly(snapshot.NodeById(id), snapshot);
    return object != nullptr ? object->Id() : 0;
}

inline Base::BoundingBox<float, 3> BoxOf(uint32_t id) {
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    return snapshot.NodeById(id)->GetComponent<Component::BBoxComponent>()->box;
}

inline Eigen::Affine3f WorldOf(uint32_t id) {
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    return Component::WorldTransform(snapshot.NodeById(id), snapshot);
}

// Scales the model uniformly so that its largest extent is `size` and stands it on the floor
// with its box centred at (x, y).
inline void FitModel(uint32_t id, float size, float x, float y) {
    SceneGraph::MasterSceneGraph& master = Master();
    {
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        const Base::BoundingBox<float, 3> box = BoxOf(id);
        const float factor = size / (box.max - box.min).maxCoeff();
        SceneGraph::Node& node = edit.EditNode(id);
        const Eigen::Vector3f scale =
            node.GetComponent<Component::TransformComponent>()->scale * factor;
        Component::ModelOrAssemblyTransformHandler(node, snapshot, edit).SetScale(scale);
        master.Commit(edit);
    }
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    const Base::BoundingBox<float, 3> box = BoxOf(id);
    const Eigen::Vector3f centre = box.Center();
    Component::ModelOrAssemblyTransformHandler(edit.EditNode(id), snapshot, edit)
        .TranslateGlobal(Eigen::Vector3f(x - centre.x(), y - centre.y(), -box.min.z()));
    master.Commit(edit);
}

// The scene explorer as the views see it: a click selects the node (or clears), and the
// selection flag of the scene follows.
struct FakeExplorer {
    std::vector<uint32_t> selected;
    std::vector<std::pair<uint32_t, Qt::KeyboardModifiers>> clicks;

    void Select(std::vector<uint32_t> ids) {
        SceneGraph::MasterSceneGraph& master = Master();
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        for (const uint32_t id : selected)
            if (snapshot.NodeById(id) != nullptr)
                edit.EditNode(id).EditComponent<Gui::GuiComponent>().selected = false;
        for (const uint32_t id : ids)
            edit.EditNode(id).EditComponent<Gui::GuiComponent>().selected = true;
        master.Commit(edit);
        selected = std::move(ids);
    }
    void Install() {
        Gui::Links().selectedNodes = [this] { return selected; };
        Gui::Links().objectClickedOn = [this](uint32_t id, Qt::KeyboardModifiers modifiers) {
            clicks.emplace_back(ObjectOf(id), modifiers);
            Select(id != 0 ? std::vector<uint32_t>{ObjectOf(id)} : std::vector<uint32_t>{});
        };
    }
};

inline void ResetLinks() { Gui::Links() = Gui::ViewLinks{}; }

inline void SendMouse(QWidget& widget, QEvent::Type type, const QPointF& position,
                      Qt::MouseButton button, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, position, widget.mapToGlobal(position.toPoint()), button, buttons,
                      modifiers);
    QApplication::sendEvent(&widget, &event);
}

inline void Click(QWidget& widget, const QPointF& press, const QPointF& release,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  Qt::MouseButton button = Qt::LeftButton) {
    SendMouse(widget, QEvent::MouseButtonPress, press, button, button, modifiers);
    SendMouse(widget, QEvent::MouseButtonRelease, release, button, Qt::NoButton, modifiers);
}

inline void Drag(QWidget& widget, const QPointF& from, const QPointF& to, int steps,
                 Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    SendMouse(widget, QEvent::MouseButtonPress, from, button, button, modifiers);
    for (int step = 1; step <= steps; ++step) {
        SendMouse(widget, QEvent::MouseMove, from + (to - from) * step / steps, Qt::NoButton,
                  button, modifiers);
    }
    SendMouse(widget, QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
}

inline void Wheel(QWidget& widget, const QPoint& angleDelta, Qt::KeyboardModifiers modifiers) {
    const QPointF position(widget.width() / 2.0, widget.height() / 2.0);
    QWheelEvent event(position, QPointF(widget.mapToGlobal(position.toPoint())), QPoint(),
                      angleDelta, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

// Where a world point lands in the widget, in logical pixels: through the camera's
// view-projection and back through toNormalizedDeviceCoordinates.
inline QPointF OnScreen(const Gui::VulkanViewWidget& view, const Eigen::Vector3f& point) {
    Eigen::Matrix4f viewProjection;
    view.Camera().ViewProjectionMatrix(viewProjection.data());
    const Eigen::Vector4f clip = viewProjection * point.homogeneous();
    const float x = clip.x() / clip.w();
    const float y = clip.y() / clip.w();
    return QPointF((x / 2.0 + 0.5) * view.width(), (0.5 - y / 2.0) * view.height());
}

// Shows the view at the logical size and waits until it painted a frame.
inline void ShowAndPaint(QWidget& view, int width, int height) {
    view.resize(width, height);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.repaint();
    QApplication::processEvents();
}

inline bool SameCamera(const Core::Camera& a, const Core::Camera& b, float tolerance = 1e-3f) {
    return a.Eye().isApprox(b.Eye(), tolerance) && a.Target().isApprox(b.Target(), tolerance) &&
           a.IsPerspective() == b.IsPerspective();
}

// Fraction of frame pixels that differ from the background in the image's corner.
inline double CoveredFraction(const QImage& image) {
    const QRgb background = image.pixel(0, image.height() - 1);
    int64_t covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) covered += image.pixel(x, y) != background;
    return static_cast<double>(covered) / (static_cast<double>(image.width()) * image.height());
}

// Fraction of pixels in which two pictures of one size differ.
inline double DifferingFraction(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 1.0;
    int64_t differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    return static_cast<double>(differing) / (static_cast<double>(a.width()) * a.height());
}

inline fs::path TestData(const std::string& relative) {
    return fs::path(LUMETRA_TESTDATA_DIR) / relative;
}

inline fs::path ScreenshotFolder() {
    const fs::path folder = fs::path(LUMETRA_BINARY_DIR) / "screenshots";
    fs::create_directories(folder);
    return folder;
}

}  // namespace ViewsTest
