// The base of the three interactive 3D views (design, slice, preview): the master scene graph
// drawn by the viewport renderer off screen, read back and painted into the widget on demand.
// It owns the view's trackball camera (shared with its compass and tool bar) and drives it with
// the mouse and wheel, turns a left click into an object pick, lays the tool bar and compass over
// the picture and gives the renderer's GPU resources back 60 s after the view was hidden.
// Subclasses fill the frame parameters in their paint event and decide the focus boxes.
//
// Renderer failures (no usable Vulkan device, a failed frame, read-back, resize or pick) are
// logged as errors; the view then paints its plain background and keeps working.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "base/BoundingBox.h"
#include "gui/kit/InterfaceUiClass.h"
#include "rendering/vulkan/VulkanRenderer.h"

class QGridLayout;
class QHBoxLayout;

namespace Core {
class TrackballCamera;
}

namespace Gui {

class VulkanViewToolBar;

class VulkanViewWidget : public QWidget, public InterfaceUiClass {
    Q_OBJECT
    Q_PROPERTY(
        QColor SelectionOutlineColor READ SelectionOutlineColor WRITE SetSelectionOutlineColor)

public:
    // Wall-clock milliseconds of the last frame's three steps.
    struct FrameTimings {
        double render = 0.0;
        double readBack = 0.0;
        double paint = 0.0;
    };

    VulkanViewWidget(QWidget* parent, bool createRendererNow);
    ~VulkanViewWidget() override;

    const Core::TrackballCamera& Camera() const { return *camera; }
    // The same camera for the layouts that hand it on; valid until the next SetCamera.
    Core::TrackballCamera& ViewCamera() { return *camera; }
    void SetCamera(const Core::TrackballCamera& newCamera);
    void FocusOnSelection();
    void FocusOnTray();

    QColor SelectionOutlineColor() const { return selectionOutlineColor; }
    void SetSelectionOutlineColor(const QColor& color) { selectionOutlineColor = color; }

    void ConnectSignals() override;

    // For tests and the benchmark.
    bool HasRenderer() const { return renderer != nullptr; }
    const Viewport::VulkanRenderer* Renderer() const { return renderer.get(); }
    const QImage& FrameImage() const { return frameImage; }
    const FrameTimings& LastFrameTimings() const { return lastFrameTimings; }
    QTimer& ReleaseTimer() { return releaseTimer; }
    VulkanViewToolBar* ToolBar() const { return toolBar; }
    QWidget* CompassWidget() const { return compass; }
    std::shared_ptr<Core::TrackballCamera> SharedCamera() const { return camera; }
    QPointF toNormalizedDeviceCoordinates(float x, float y) const;
    double DevicePixelRatio() const;
    // The device pixel and search radius of a click at a logical position.
    struct PickTarget {
        QPoint pixel;
        int radius;
    };
    static PickTarget PickTargetAt(const QPointF& logical, double ratio);

signals:
    void ObjectClickedOn(uint32_t id, Qt::KeyboardModifiers modifiers);

public slots:
    void ResetCamera();

protected slots:
    void updateIfRendererExists();
    void updateIfVisible();

protected:
    virtual Base::BoundingBox<float, 3> SelectionBoundingBox() = 0;
    virtual Base::BoundingBox<float, 3> ModelsBoundingBox() = 0;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    // Renders, reads back and paints one frame; without a renderer, or when it fails, paints the
    // plain background.
    void renderFrame(const Viewport::VulkanRenderer::FrameParameters& parameters);
    void createRenderer();
    // Snapshot, camera, display flag A on, and the selection outline colour.
    Viewport::VulkanRenderer::FrameParameters frameParameters(
        const SceneGraph::ImmutableSceneGraph& snapshot, bool displayFlagB, bool showAbove,
        bool showBelow);
    // One frame of a fresh master snapshot; the plain background when the scene cannot be read
    // (no running controller).
    void renderScene(bool displayFlagB, bool showAbove, bool showBelow);
    // Runs a renderer call; a failure is logged under the step's name and answers false.
    bool guarded(const char* step, const std::function<void()>& call);
    void paintBackground();

    Viewport::VulkanRenderer* ViewRenderer() { return renderer.get(); }
    const QPointF& LastPosition() const { return lastPosition; }
    void SetLastPosition(const QPointF& position) { lastPosition = position; }
    bool CameraDragging() const { return cameraDragging; }

private:
    QTimer releaseTimer;
    std::shared_ptr<Core::TrackballCamera> camera;
    std::unique_ptr<Viewport::VulkanRenderer> renderer;
    QColor selectionOutlineColor;
    QImage frameImage;
    QPointF lastPosition;
    QPointF pressPosition;
    bool cameraDragging = false;
    QGridLayout* gridLayout = nullptr;
    QWidget* compass = nullptr;
    VulkanViewToolBar* toolBar = nullptr;
    QHBoxLayout* toolBarRow = nullptr;
    FrameTimings lastFrameTimings;
    bool failureLogged = false;
};

}  // namespace Gui
