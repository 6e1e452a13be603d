/*
 * Renders the export's preview thumbnails into the export settings, then creates the slice export
 * as the card's job. The settings are fetched once, given the output path and passed to one of two
 * thumbnail renderers chosen by the exporter format. Only then are they moved into the
 * controller's export job, so every picture must already be in settings.exporter.thumbnails when
 * the job is created. Once the job completes, the card offers a button that opens the output
 * folder.
 */
#include <QFileInfo>
#include <cmath>

#include "core/Bitmap.h"
#include "core/Camera.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/jobs/TrackingWidgetKinds.h"
#include "gui/kit/GuiUtilities.h"
#include "printer/Profile.h"
#include "printer/Tray.h"
#include "rendering/vulkan/VulkanRenderer.h"
#include "scenegraph/ImmutableSceneGraph.h"

namespace Gui {

namespace {

namespace fs = std::filesystem;
using Bounds = Base::BoundingBox<float, 3>;

// Draws one frame of settings.scene through camera and appends it, under name, to the exporter's
// thumbnail list as a 4-channel byte image of width by height. Resize comes before Render so that
// the image read back matches the size of the bitmap made for it.
void RenderThumbnail(const std::string& name, Viewport::VulkanRenderer& renderer,
                     Controller::ExportSlicesSettings& settings, Core::Camera& camera, uint32_t width,
                     uint32_t height) {
    camera.Update();
    Viewport::VulkanRenderer::FrameParameters frame;
    frame.sceneGraph = settings.scene.get();
    frame.camera = &camera;
    frame.displayFlag0 = false;
    frame.displayFlag1 = false;
    frame.backgroundColor = {0.0f, 0.0f, 0.0f};
    frame.showGeometryAboveSlice = false;
    frame.showGeometryBelowSlice = true;
    frame.showSelectionOutline = false;
    renderer.Resize(width, height);
    renderer.Render(frame);
    auto image = std::make_shared<Core::BitmapImplementation<unsigned char, 4>>(width, height, true);
    renderer.ReadImage(reinterpret_cast<unsigned char*>(image->DataPixels()));
    settings.exporter.thumbnails.push_back({name, std::move(image)});
}

// A camera looking down at the box from a corner, turned about the vertical axis by angleDegrees
// (multiplied by pi/180 to get radians). FitToBoundingBox sets the distance, so only the offset's
// direction matters. At 0 degrees the offset is (-1, -1, 1), the corner the Prusa thumbnails use;
// at 90 degrees it is (-1, 1, 1).
Core::TrackballCamera DiagonalCamera(const Bounds& box, float angleDegrees, float aspectRatio) {
    const Eigen::Vector3f centre = box.Center();
    const float angle = -angleDegrees * 0.017453292f;
    const Eigen::Vector3f offset(-std::cos(angle) + std::sin(angle), -std::sin(angle) - std::cos(angle), 1.0f);
    Core::TrackballCamera camera(centre + offset, centre);
    camera.SetAspectRatio(aspectRatio);
    camera.SetFieldOfView(35.0f);
    camera.FitToBoundingBox(box);
    return camera;
}

void Grow(Bounds& box, float fraction) {
    const Eigen::Vector3f margin = fraction * (box.max - box.min);
    box.min -= margin;
    box.max += margin;
}

}  // namespace

void TrackingWidgetExportSlices::RenderPrusaThumbnails(Controller::ExportSlicesSettings& settings) {
    Bounds box = PrintableObjectsBoundingBox(*settings.scene);
    // Nothing printable: no pictures (the exporter then says what is wrong).
    if (box.IsEmpty()) return;
    Grow(box, 0.1f);
    const Eigen::Vector3f centre = box.min + 0.5f * (box.max - box.min);
    const Eigen::Vector3f eye = centre + Eigen::Vector3f(-1.0f, -1.0f, 1.0f);
    // The Prusa pictures use an orthographic camera aimed at the centre of the grown box from the
    // (-1, -1, 1) corner.
    Viewport::VulkanRenderer renderer(400, 400);
    Core::TrackballCamera camera(eye, centre);
    camera.SetPerspective(false);
    camera.SetAspectRatio(1.0f);
    camera.FitToBoundingBox(box);
    RenderThumbnail("400x400", renderer, settings, camera, 400, 400);
    // The fit depends on the aspect ratio, so the same camera is fitted again for the wider second
    // picture; RenderThumbnail resizes the renderer to 800x480.
    camera.SetAspectRatio(800.0f / 480.0f);
    camera.FitToBoundingBox(box);
    RenderThumbnail("800x480", renderer, settings, camera, 800, 480);
}

void TrackingWidgetExportSlices::RenderQuanticaThumbnails(Controller::ExportSlicesSettings& settings) {
    Bounds contentBox = PrintableObjectsBoundingBox(*settings.scene);
    if (contentBox.IsEmpty()) return;
    // The tray comes from the active printer profile; its build volume is shifted by
    // tray.Position() in x and y, and position.z() gives the height of the tray plane.
    const Printer::Tray& tray = ControllerSingleton.ActivePrinterProfile().Tray();
    const Bounds& volume = tray.BuildVolume();
    const Eigen::Vector3f position = tray.Position();
    const Eigen::Vector3f trayCentre = volume.Center();
    Grow(contentBox, 0.5f);
    Bounds trayBox = contentBox;
    // trayBox covers the grown content and the tray's footprint corners at tray height, so the
    // orbiting views show both.
    trayBox.Extend(Eigen::Vector3f(volume.min.x() + position.x(), volume.min.y() + position.y(), position.z()));
    trayBox.Extend(Eigen::Vector3f(volume.max.x() + position.x(), volume.max.y() + position.y(), position.z()));

    Viewport::VulkanRenderer renderer(1100, 1100);
    const Eigen::Vector3f target(trayCentre.x() + position.x(), trayCentre.y() + position.y(), position.z());
    const Eigen::Vector3f extent = volume.max - volume.min;
    Core::Camera top(target + Eigen::Vector3f(0, 0, 200), target, Eigen::Vector3f::UnitY(), 0.0f, 1.0f, 0.01f,
                     2000.0f, extent.maxCoeff() / 1.90909f, false);
    RenderThumbnail("top_view", renderer, settings, top, 1100, 1100);
    Core::TrackballCamera content = DiagonalCamera(contentBox, 0.0f, 1.0f);
    RenderThumbnail("content_view", renderer, settings, content, 1100, 1100);
    // Eight views at 0, 45, ..., 315 degrees, named tray_view_0 to tray_view_315.
    for (int angle = 0; angle < 360; angle += 45) {
        Core::TrackballCamera view = DiagonalCamera(trayBox, static_cast<float>(angle), 1.0f);
        RenderThumbnail("tray_view_" + std::to_string(angle), renderer, settings, view, 1100, 1100);
    }
}

TrackingWidgetExportSlices::TrackingWidgetExportSlices(const QString& path) : outputPath(path) {
    Controller::ExportSlicesSettings settings = SettingsManager::Current().GetExportSlicesSettings();
    settings.exporter.outputPath = fs::path(outputPath.toStdString());
    // Format 0 takes the Prusa pictures and 1 the Quantica ones; any other format is exported
    // without thumbnails.
    if (settings.exporter.format == 0) {
        RenderPrusaThumbnails(settings);
    } else if (settings.exporter.format == 1) {
        RenderQuanticaThumbnails(settings);
    }
    SetJob(std::make_unique<Base::Job>(ControllerSingleton.ExportSlices(
        std::move(settings), FinishedCallback(), ProgressCallback(), SubJobCallback())));
    SetTitle(tr("Exporting"));
    SetDescription(QFileInfo(outputPath).fileName());
    SetDetail(FormatToolTip(
        tr("Exporting to: %1").arg(InsertBreakOpportunities(QFileInfo(outputPath).absoluteFilePath()))));
    connect(this, &TrackingWidget::JobFinished, this, &TrackingWidgetExportSlices::onJobFinished);
}

// A failed or canceled export has removed what it wrote itself and left the target as it was.
void TrackingWidgetExportSlices::onJobFinished() {
    if (JobState().status == Base::JobStatus::Completed) {
        AddOpenFolderButton(openFolderButton, QFileInfo(outputPath).absolutePath());
    }
}

}  // namespace Gui
