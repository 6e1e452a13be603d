/*
 * Implements the shared 3D view: it renders the master scene graph off screen with the viewport
 * renderer, copies the result into a device-pixel QImage and paints that image into the widget.
 * The camera is held in a shared pointer that the compass and tool bar also use, so replacing it
 * means handing the new pointer to both. Renderer calls go through guarded, which catches
 * exceptions, logs only the first of a run of failures and makes the caller fall back to the plain
 * background. The renderer is created on show, resized with the widget and released by a one-shot
 * timer that starts when the view is hidden.
 */
#include "gui/views/VulkanViewWidget.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "controller/Controller.h"
#include "core/Camera.h"
#include "gui/views/ViewLinks.h"
#include "gui/views/VulkanViewToolBar.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall-clock time in milliseconds, with fractions, for the frame timings.
double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A box qualifies only with a strictly positive extent on all three axes; a flat or empty box, or
// one with min above max, sends the focus to the next fallback.
bool ValidForFocus(const Base::BoundingBox<float, 3>& box) {
    return (box.max.array() > box.min.array()).all();
}

// The default camera; a view is still built when no printer profile is active.
Core::TrackballCamera StartCamera() {
    // A failing default camera is logged and replaced by a fixed camera looking at the origin from
    // (-60, -60, 60), so the view can still be built.
    try {
        return DefaultViewCamera();
    } catch (const std::exception& exception) {
        BaseLogger.Log(Base::Logger::Severity::Error,
                       Base::Format("No default camera for the 3D view: %s", exception.what()), "",
                       0);
        return Core::TrackballCamera(Eigen::Vector3f(-60.0f, -60.0f, 60.0f),
                                     Eigen::Vector3f::Zero());
    }
}

}  // namespace

VulkanViewWidget::VulkanViewWidget(QWidget* parent, bool createRendererNow)
    : QWidget(parent), releaseTimer(this) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    // The view needs the printer profile source for the tray and material colours before any frame
    // is drawn.
    InstallViewportProfileSource();

    camera = std::make_shared<Core::TrackballCamera>(StartCamera());
    // The release timer fires 60 000 ms after hideEvent starts it; a very coarse timer is enough
    // at that scale.
    releaseTimer.setTimerType(Qt::VeryCoarseTimer);
    releaseTimer.setInterval(60000);
    if (createRendererNow) createRenderer();

    // The compass comes from a factory in the view links and is optional; the code below checks
    // for a null compass everywhere.
    if (Links().createCompass) compass = Links().createCompass(camera);
    // The tool bar is made without a parent; adding it to the layout below gives it this widget as
    // its parent.
    toolBar = new VulkanViewToolBar(camera, nullptr);

    toolBarRow = new QHBoxLayout;
    toolBarRow->addWidget(toolBar);
    auto* column = new QVBoxLayout;
    column->addSpacing(4);
    column->addLayout(toolBarRow);
    gridLayout = new QGridLayout(this);
    // The tool bar column and the compass share grid cell (0, 0) with different alignments, so
    // both float over the same area: the bar at the top centre, the compass at the top right.
    gridLayout->addLayout(column, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
    if (compass != nullptr) gridLayout->addWidget(compass, 0, 0, Qt::AlignTop | Qt::AlignRight);
}

VulkanViewWidget::~VulkanViewWidget() = default;

void VulkanViewWidget::ConnectSignals() {
    if (compass != nullptr) {
        // Old-style string connection, because the compass type is only known as a QWidget here.
        connect(compass, SIGNAL(CameraUpdated()), this, SLOT(updateIfRendererExists()));
    }
    connect(toolBar->FocusAction(), &QAction::triggered, this, [this] { FocusOnSelection(); });
    connect(toolBar->FocusTrayAction(), &QAction::triggered, this, [this] { FocusOnTray(); });
    connect(toolBar->ResetAction(), &QAction::triggered, this, &VulkanViewWidget::ResetCamera);
    // The tool bar only mirrors the projection; this handler changes the camera, rebuilds its
    // matrices and requests a repaint.
    connect(toolBar->ProjectionAction(), &QAction::toggled, this, [this](bool perspective) {
        camera->SetPerspective(perspective);
        camera->Update();
        update();
    });
    // Dropping the renderer gives its GPU resources back; showEvent creates a new one when the
    // view comes back.
    connect(&releaseTimer, &QTimer::timeout, this, [this] {
        releaseTimer.stop();
        renderer.reset();
    });
    // Clicks go through a signal first, so the handler in the view links can be absent; without it
    // a click changes nothing.
    connect(this, &VulkanViewWidget::ObjectClickedOn, this,
            [](uint32_t id, Qt::KeyboardModifiers modifiers) {
                if (Links().objectClickedOn) Links().objectClickedOn(id, modifiers);
            });
    if (QObject* settings = Links().settingsManager ? Links().settingsManager() : nullptr) {
        // A change of printer profile presses the reset button, so the camera returns to the new
        // profile's default view.
        connect(settings, SIGNAL(ActivePrinterProfileChanged()), toolBar->ResetAction(),
                SLOT(trigger()));
        connect(settings, SIGNAL(ViewportUpdateRequired()), this, SLOT(updateIfVisible()));
    }
    // Equal spacers as wide as the compass on both sides keep the tool bar centred and stop it
    // from running under the compass.
    const int compassWidth = compass != nullptr ? compass->width() : 0;
    toolBarRow->insertSpacerItem(
        0, new QSpacerItem(compassWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    toolBarRow->addSpacerItem(
        new QSpacerItem(compassWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
}

void VulkanViewWidget::SetCamera(const Core::TrackballCamera& newCamera) {
    // The incoming camera may have a different aspect ratio, so the current one is kept; it
    // follows the widget's size.
    const float aspectRatio = camera->AspectRatio();
    // A fresh shared object replaces the old one, so references from ViewCamera stop being valid
    // and the compass and tool bar must be given the new pointer.
    camera = std::make_shared<Core::TrackballCamera>(newCamera);
    camera->SetAspectRatio(aspectRatio);
    camera->Update();
    if (compass != nullptr && Links().setCompassCamera) Links().setCompassCamera(compass, camera);
    toolBar->SetCamera(camera);
    updateIfRendererExists();
}

void VulkanViewWidget::ResetCamera() {
    Core::TrackballCamera reset = StartCamera();
    // Resetting restores position and target but keeps the current perspective or orthographic
    // choice.
    reset.SetPerspective(camera->IsPerspective());
    SetCamera(reset);
}

void VulkanViewWidget::FocusOnSelection() {
    // Fallback chain: selection box, then all models, then the tray when neither box has volume.
    Base::BoundingBox<float, 3> box = SelectionBoundingBox();
    if (!ValidForFocus(box)) box = ModelsBoundingBox();
    if (!ValidForFocus(box)) {
        FocusOnTray();
        return;
    }
    camera->FitToBoundingBox(box);
    update();
}

void VulkanViewWidget::FocusOnTray() {
    const Base::BoundingBox<float, 3> volume =
        ControllerSingleton.ActivePrinterProfile().Tray().BuildVolume();
    // Only the tray floor is framed: the box keeps the build volume's x and y range and has max z
    // set to min z.
    const Base::BoundingBox<float, 3> floor(
        volume.min, Eigen::Vector3f(volume.max.x(), volume.max.y(), volume.min.z()));
    camera->FitToBoundingBox(floor);
    update();
}

QPointF VulkanViewWidget::toNormalizedDeviceCoordinates(float x, float y) const {
    // Maps logical widget coordinates to the range -1..1 with y pointing up; for a width of 800, x
    // = 200 gives 2 × (0.25 − 0.5) = −0.5.
    return QPointF(2.0 * (x / width() - 0.5), -2.0 * (y / height() - 0.5));
}

VulkanViewWidget::PickTarget VulkanViewWidget::PickTargetAt(const QPointF& logical, double ratio) {
    // The pixel is the logical point scaled to device pixels, and the search radius is 2 logical
    // pixels in device pixels, rounded up; at ratio 1.25 that gives ceil(2.5) = 3.
    return {(logical * ratio).toPoint(), static_cast<int>(std::ceil(2.0 * ratio))};
}

double VulkanViewWidget::DevicePixelRatio() const {
    const QScreen* current = screen();
    // The screen's ratio is preferred; the widget's own ratio is the fallback when the widget has
    // no screen.
    return current != nullptr ? current->devicePixelRatio() : devicePixelRatioF();
}

bool VulkanViewWidget::guarded(const char* step, const std::function<void()>& call) {
    try {
        call();
        return true;
    } catch (const std::exception& exception) {
        // Only the first failure in a row is logged; renderFrame clears the flag after a frame
        // that renders and reads back, so a view that keeps failing does not flood the log.
        if (!failureLogged) {
            BaseLogger.Log(Base::Logger::Severity::Error,
                           Base::Format("3D view: %s failed: %s", step, exception.what()), "", 0);
        }
        failureLogged = true;
        return false;
    }
}

void VulkanViewWidget::createRenderer() {
    const double ratio = DevicePixelRatio();
    const auto deviceWidth = static_cast<uint32_t>(qRound(width() * ratio));
    const auto deviceHeight = static_cast<uint32_t>(qRound(height() * ratio));
    // The old renderer is released before the new one is built, so both never hold GPU resources
    // at once; if the constructor throws, the renderer stays null and frames paint the background.
    renderer.reset();
    guarded("creating the renderer", [&] {
        renderer = std::make_unique<Viewport::VulkanRenderer>(deviceWidth, deviceHeight);
    });
}

Viewport::VulkanRenderer::FrameParameters VulkanViewWidget::frameParameters(
    const SceneGraph::ImmutableSceneGraph& snapshot, bool displayFlagB, bool showAbove,
    bool showBelow) {
    Viewport::VulkanRenderer::FrameParameters frame;
    frame.sceneGraph = &snapshot;
    frame.camera = camera.get();
    frame.displayFlag0 = true;
    frame.displayFlag1 = displayFlagB;
    frame.backgroundColor = {static_cast<float>(selectionOutlineColor.redF()),
                             static_cast<float>(selectionOutlineColor.greenF()),
                             static_cast<float>(selectionOutlineColor.blueF())};
    frame.showGeometryAboveSlice = showAbove;
    frame.showGeometryBelowSlice = showBelow;
    return frame;
}

void VulkanViewWidget::renderScene(bool displayFlagB, bool showAbove, bool showBelow) {
    // The snapshot lives in an optional so that a throwing Read leaves nothing half-built and the
    // frame falls back to the background.
    std::optional<SceneGraph::ImmutableSceneGraph> snapshot;
    if (!guarded("reading the scene",
                 [&] { snapshot.emplace(ControllerSingleton.SceneGraph().Read()); })) {
        paintBackground();
        return;
    }
    renderFrame(frameParameters(*snapshot, displayFlagB, showAbove, showBelow));
}

void VulkanViewWidget::renderFrame(const Viewport::VulkanRenderer::FrameParameters& parameters) {
    // frameImage is null until the first resizeEvent, so nothing is rendered before the widget has
    // a size.
    if (!renderer || frameImage.isNull()) {
        paintBackground();
        return;
    }
    auto start = Clock::now();
    bool drawn = guarded("rendering a frame", [&] { renderer->Render(parameters); });
    lastFrameTimings.render = MillisecondsSince(start);
    start = Clock::now();
    // Short-circuit: the image is read back only when rendering succeeded; the read-back time is
    // still recorded, as close to zero.
    drawn =
        drawn && guarded("reading the frame back", [&] { renderer->ReadImage(frameImage.bits()); });
    lastFrameTimings.readBack = MillisecondsSince(start);
    if (!drawn) {
        paintBackground();
        return;
    }
    failureLogged = false;
    start = Clock::now();
    QPainter painter(this);
    // frameImage carries the device pixel ratio, so drawing it at the origin covers the widget's
    // logical area exactly.
    painter.drawImage(QPointF(0.0, 0.0), frameImage);
    painter.end();
    lastFrameTimings.paint = MillisecondsSince(start);
}

void VulkanViewWidget::paintBackground() {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
}

void VulkanViewWidget::updateIfRendererExists() {
    if (renderer) update();
}

void VulkanViewWidget::updateIfVisible() {
    if (isVisible()) update();
}

void VulkanViewWidget::mousePressEvent(QMouseEvent* event) {
    // The position is stored for every button, so the next move delta never jumps, even when this
    // press is passed on.
    lastPosition = event->localPos();
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    pressPosition = lastPosition;
    cameraDragging = true;
}

void VulkanViewWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPointF position = event->localPos();
    const auto dx = static_cast<float>(position.x() - lastPosition.x());
    // Screen y grows downwards; the sign is flipped so that dragging upwards gives a positive dy
    // to the camera.
    const auto dy = static_cast<float>(-(position.y() - lastPosition.y()));
    lastPosition = position;
    if (!cameraDragging) {
        event->ignore();
        return;
    }
    event->accept();
    // Alt plus a left drag pans; a plain left drag orbits.
    if (event->modifiers() & Qt::AltModifier)
        camera->Pan(dx, dy);
    else
        camera->Rotate(dx, dy);
    update();
}

void VulkanViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    cameraDragging = false;
    // A release more than 3 logical pixels from the press counts as a drag and picks nothing.
    if (QLineF(pressPosition, event->localPos()).length() > 3.0) return;

    // The pick uses the last move position, not the release position; both lie within the click
    // tolerance.
    const PickTarget target = PickTargetAt(lastPosition, DevicePixelRatio());
    uint32_t id = 0;
    const bool picked =
        renderer && guarded("picking", [&] {
            // Negative coordinates are clamped to 0 before the unsigned conversion, so a click at
            // the very edge does not wrap to a huge index.
            id = renderer->PickObjectId(static_cast<uint32_t>(std::max(target.pixel.x(), 0)),
                                        static_cast<uint32_t>(std::max(target.pixel.y(), 0)),
                                        static_cast<uint8_t>(target.radius));
        });
    // Without a working renderer nothing is known under the cursor: the selection stays.
    if (picked) emit ObjectClickedOn(id, id != 0 ? event->modifiers() : Qt::NoModifier);
    update();
}

void VulkanViewWidget::wheelEvent(QWheelEvent* event) {
    event->accept();
    // One wheel notch is 120 units of angle delta, so each notch moves the camera by one step;
    // with Alt the horizontal delta dollies instead of the vertical delta zooming.
    if (event->modifiers() & Qt::AltModifier)
        camera->Dolly(static_cast<float>(event->angleDelta().x()) / 120.0f);
    else
        camera->Zoom(static_cast<float>(event->angleDelta().y()) / 120.0f);
    update();
}

void VulkanViewWidget::resizeEvent(QResizeEvent* event) {
    event->accept();
    const double ratio = DevicePixelRatio();
    const int deviceWidth = qRound(event->size().width() * ratio);
    const int deviceHeight = qRound(event->size().height() * ratio);
    // A zero height would make the aspect ratio divide by zero, so the camera is left unchanged
    // until the widget has a height.
    if (deviceHeight > 0) {
        camera->SetAspectRatio(static_cast<float>(deviceWidth) / static_cast<float>(deviceHeight));
        camera->Update();
    }
    // The image is reallocated in device pixels on every resize, and the renderer's target is
    // resized to the same size so the read-back fits the image.
    frameImage = QImage(deviceWidth, deviceHeight, QImage::Format_RGBA8888);
    frameImage.setDevicePixelRatio(ratio);
    if (renderer) {
        guarded("resizing", [&] {
            renderer->Resize(static_cast<uint32_t>(deviceWidth),
                             static_cast<uint32_t>(deviceHeight));
        });
    }
}

void VulkanViewWidget::showEvent(QShowEvent* event) {
    event->accept();
    // Only shows the application asks for cancel the pending release; spontaneous ones, such as
    // restoring a minimised window, leave the timer running.
    if (!event->spontaneous()) releaseTimer.stop();
    // A renderer released by the timer, or one that failed to build, is created again on every
    // show.
    if (!renderer) createRenderer();
}

void VulkanViewWidget::hideEvent(QHideEvent* event) {
    event->accept();
    // Only a hide the application asks for starts the 60 s countdown to releasing the renderer.
    if (!event->spontaneous()) releaseTimer.start();
}

}  // namespace Gui
