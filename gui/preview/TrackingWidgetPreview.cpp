/*
 * Drives one preview render card from setup to clean-up. The constructor first edits the scene
 * graph through PrepareRig. It then starts the controller job, whose end callback undoes those
 * edits with RemoveRenderRig before the card's own finished handler runs. Images reach the viewer
 * in two steps: SendImagesToTev creates a freshly named pair, and PreviewRefreshTasks, which
 * shares the output bitmaps, pushes updates of them until Stop or the final refresh.
 * StopTevUpdates ends that sharing, removes the open-image button and drops the card's image
 * references.
 */
#include "gui/preview/TrackingWidgetPreview.h"

#include <QGridLayout>
#include <QLocale>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "controller/Controller.h"
#include "core/Bitmap.h"
#include "core/Camera.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/preview/PreviewRefreshTasks.h"
#include "gui/preview/PreviewSidePanel.h"
#include "gui/preview/TevIpc.h"
#include "rendering/PreviewRigHandler.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

namespace {

// Warnings are logged without a source file or line.
void Warn(const std::string& message) {
    BaseLogger.Log(Base::Logger::Severity::Warning, message, "", 0);
}

// 45 prints as 45, 0.5 as 0.5.
QString General(double value) { return QString::number(value, 'g', 6); }

// Removes what the render added, on the job's worker thread: the temporary rig, or the camera it
// put into the chosen preview scene. Whatever is gone already is skipped with a warning; nothing
// is thrown from here.
void RemoveRenderRig(uint32_t rigId, bool temporaryRig) {
    // Snapshot and edit are taken afresh, since the document may have changed after PrepareRig.
    try {
        SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        // A missing temporary rig passes silently; only a missing chosen preview scene is
        // reported.
        const SceneGraph::Node* rig = snapshot.NodeById(rigId);
        if (rig == nullptr) {
            if (!temporaryRig)
                Warn(Base::Format("Preview scene %u was deleted during the render.", rigId));
        } else if (temporaryRig) {
            edit.DeleteNode(rigId);
        } else {
            // On a chosen scene only the current camera is deleted; the rig node itself stays.
            Rendering::PreviewRigHandler handler(edit.EditNode(rigId), snapshot, edit);
            const uint32_t camera = handler.CurrentCamera();
            // A zero id, or one no longer in the snapshot, counts as already deleted.
            if (camera != 0 && snapshot.NodeById(camera) != nullptr) {
                handler.DeleteCamera(camera);
            } else {
                Warn("The preview camera was deleted during the render.");
            }
        }
        // Committed even when nothing was changed, as after the warnings above.
        master.Commit(edit);
    } catch (const std::exception& error) {
        // Any std::exception from the scene graph ends here as a warning, because this runs inside
        // the job's end callback.
        Warn(std::string("Preview clean-up failed: ") + error.what());
    }
}

}  // namespace

// The job's settings and output; the output's images are shared with the refresh tasks.
struct TrackingWidgetPreview::Render {
    Controller::PreviewRenderSettings settings;
    Controller::PreviewRenderOutput output;
};

// The order matters: PrepareRig must set rigNodeId, temporaryRig and the scene snapshot before the
// job is created and before those values are copied into its callback.
TrackingWidgetPreview::TrackingWidgetPreview(const Core::TrackballCamera& camera,
                                             float surfaceRoughness, uint32_t rigId, TevIpc* link)
    : render(std::make_unique<Render>()), link(link != nullptr ? *link : TevIpcInstance) {
    setObjectName("TrackingWidgetPreview");
    SettingsManager& settingsManager = SettingsManager::Current();
    render->settings.general = settingsManager.GetGeneralSettings();
    const Rendering::PerspectiveCameraSettings cameraSettings =
        settingsManager.GetPerspectiveCameraSettings(camera);
    PrepareRig(cameraSettings, surfaceRoughness, rigId);

    const QString backend = RendererBackendDisplayName(render->settings.general.variant);
    const auto& common = cameraSettings.common;
    // The callback captures copies, so it needs nothing from the card when it runs.
    const uint32_t id = rigNodeId;
    const bool temporary = temporaryRig;
    Base::JobOnFinished finished = FinishedCallback();
    Base::Job job = ControllerSingleton.PreviewRender(
        render->settings, render->output,
        [finished, id, temporary](Base::JobStatus status, std::string message) {
            // The document is clean before anyone hears of the end.
            RemoveRenderRig(id, temporary);
            finished(status, std::move(message));
        },
        nullptr, SubJobCallback());
    SetJob(std::make_unique<Base::Job>(std::move(job)));

    SetTitle(tr("Preview Rendering"));
    // Gives, for example, "1920x1080 64 spp on" followed by the backend's display name.
    SetDescription(tr("%1x%2 %3 spp on %4")
                       .arg(qulonglong(common.width))
                       .arg(qulonglong(common.height))
                       .arg(qulonglong(common.sampleCount))
                       .arg(backend));
    const QString firstRow =
        "<table><tr><td align=\"left\" style=\"padding-left:4px; "
        "padding-right:4px;\"><b>%1</b></td>"
        "<td align=\"left\">%2x%3</td></tr>";
    const QString row =
        "<tr><td align=\"left\" style=\"padding-left:4px; padding-right:4px;\"><b>%1</b></td>"
        "<td align=\"left\">%2</td></tr>";
    // The first row fills width and height into separate placeholders; the other rows each take a
    // label and one value.
    SetDetail(firstRow.arg(tr("Resolution"))
                  .arg(qulonglong(common.width))
                  .arg(qulonglong(common.height)) +
              row.arg(tr("Field of view (°)"), General(cameraSettings.fov)) +
              row.arg(tr("Sample count"), QString::number(qulonglong(common.sampleCount))) +
              row.arg(tr("Renderer backend"), backend) +
              row.arg(tr("Surface roughness"), General(surfaceRoughness)) + "</table>");

    // The refresh tasks receive the link and the output's raw and denoised image handles.
    refreshes = std::make_unique<PreviewRefreshTasks>(this->link, render->output.image,
                                                      render->output.denoisedImage);

    openImageButton = new SpectrumActionButton(this);
    openImageButton->setObjectName("TrackingWidgetPreviewOpenImageButton");
    openImageButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    openImageButton->setIcon(GetIcon("image"));
    openImageButton->SetQuiet(true);
    openImageButton->setToolTip(FormatWidgetToolTip(openImageButton, tr("Open image")));
    // Row 0: title, expand, open image, cancel; the rows below span the whole card.
    QGridLayout* grid = Layout();
    // Cancel is looked for in column 2 of row 0 and moved to column 3, which leaves column 2 for
    // the open-image button.
    QLayoutItem* cancel = grid->itemAtPosition(0, 2);
    QWidget* cancelButton = cancel != nullptr ? cancel->widget() : nullptr;
    if (cancelButton != nullptr) {
        grid->removeWidget(cancelButton);
        grid->addWidget(cancelButton, 0, 3, 1, 1);
    }
    grid->addWidget(openImageButton, 0, 2, 1, 1);
    // Rows 1 to 3 are re-added spanning every column, now that row 0 has a fourth one.
    for (int line = 1; line <= 3; ++line) {
        QLayoutItem* item = grid->itemAtPosition(line, 0);
        QWidget* widget = item != nullptr ? item->widget() : nullptr;
        if (widget == nullptr) continue;
        grid->removeWidget(widget);
        grid->addWidget(widget, line, 0, 1, grid->columnCount());
    }

    // Open image first creates a new named pair, then schedules a refresh that waits for one in
    // flight, with focus.
    connect(openImageButton, &QToolButton::clicked, this, [this] {
        SendImagesToTev(false);
        ScheduleTevUpdate(true, true);
    });
    connect(&this->link, &TevIpc::FailedToStart, this, &TrackingWidgetPreview::onTevFailedToStart);
    // The first pair is created, with focus, as soon as the job starts.
    connect(this, &TrackingWidget::JobStarted, this, [this] { SendImagesToTev(true); });
    connect(this, &TrackingWidget::JobFinished, this, &TrackingWidgetPreview::onPreviewFinished);
}

TrackingWidgetPreview::~TrackingWidgetPreview() {
    // The render writes its progress into the output below until its worker has returned: it is
    // stopped before anything of this card goes (nobody would see the rest of it anyway).
    ReleaseJob(true);
    // The refresh tasks hold their own references to the images; this only waits for them.
    refreshes.reset();
}

void TrackingWidgetPreview::PrepareRig(const Rendering::PerspectiveCameraSettings& cameraSettings,
                                       float surfaceRoughness, uint32_t rigId) {
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    // A rigId of 0 skips the lookup.
    const SceneGraph::Node* chosen = rigId != 0 ? snapshot.NodeById(rigId) : nullptr;
    const bool chosenIsRig =
        chosen != nullptr && chosen->HasComponent<Rendering::PreviewRigComponent>();
    if (rigId != 0 && !chosenIsRig)
        Warn(Base::Format("Preview scene %u does not exist; rendering a temporary one.", rigId));
    // Anything other than an existing node with a preview rig component falls back to a temporary
    // rig.
    temporaryRig = !chosenIsRig;
    SceneGraph::Node& rig =
        temporaryRig ? Rendering::PreviewRigHandler::CreatePreviewRig(edit, "TemporaryPreviewRig")
                     : edit.EditNode(rigId);
    rigNodeId = rig.Id();

    Rendering::PreviewRigHandler handler(rig, snapshot, edit);
    // The added camera takes the settings built from the trackball camera; only a temporary rig
    // also gets a constant emitter.
    handler.AddPerspectiveCamera(true).second.settings = cameraSettings;
    if (temporaryRig) handler.AddConstantEmitter(true);
    // Design objects are deleted and placed again on each render.
    handler.DeleteDesignObjects();
    handler.PopulateWithDesignObjects(true, true);
    // Roughness is squared before it is applied; for example, 0.5 becomes 0.25.
    handler.SetSurfaceRoughnessOfDesignObjects(surfaceRoughness * surfaceRoughness);
    master.Commit(edit);

    // The job renders this snapshot read after the commit, so it includes the rig edits.
    render->settings.scene = std::make_shared<SceneGraph::ImmutableSceneGraph>(master.Read());
    render->settings.previewRigNodeId = rigNodeId;
}

std::shared_ptr<const Core::BitmapImplementation<float, 4>> TrackingWidgetPreview::RawImage()
    const {
    return render->output.image;
}

std::pair<QString, QString> TrackingWidgetPreview::ImageNames() const {
    // For example, a job started at 14:03:07 with counter 3 gives "Denoised 14:03:07 (03)" and
    // "Raw 14:03:07 (03)".
    const QString time = JobState().startTime.time().toString("HH:mm:ss");
    const QString counter = QString("%1").arg(imageCounter, 2, 10, QChar('0'));
    const QString format = "%3 %1 (%2)";
    return {format.arg(time, counter, "Denoised"), format.arg(time, counter, "Raw")};
}

void TrackingWidgetPreview::SendImagesToTev(bool grabFocus) {
    // With no images, nothing is sent and the counter is not advanced.
    if (!refreshes->HasImages()) return;
    // The counter starts at -1, so the first pair is numbered 00.
    ++imageCounter;
    const auto [denoisedName, rawName] = ImageNames();
    // The refresh tasks learn the new names before the pair is created, so their later updates
    // target this pair.
    refreshes->SetNames(rawName, denoisedName);
    if (render->output.image) link.CreateImage(rawName, *render->output.image, grabFocus);
    if (render->output.denoisedImage)
        link.CreateImage(denoisedName, *render->output.denoisedImage, grabFocus);
}

void TrackingWidgetPreview::ScheduleTevUpdate(bool waitIfRunning, bool grabFocus) {
    refreshes->Schedule(waitIfRunning, grabFocus);
}

void TrackingWidgetPreview::StopTevUpdates() {
    // The null check lets a second stop, such as a failure followed by a cancel, skip the button
    // that was already removed.
    if (openImageButton != nullptr) {
        RemoveWidgetFromLayout(Layout(), openImageButton);
        openImageButton = nullptr;
    }
    refreshes->Stop();
    // The refresh tasks are stopped first, then the card drops its own references to the images.
    render->output.image.reset();
    render->output.denoisedImage.reset();
}

// Progress refreshes never wait for one already running and never take focus.
void TrackingWidgetPreview::OnProgressUpdated() { ScheduleTevUpdate(false, false); }

void TrackingWidgetPreview::CancelAndWait() {
    TrackingWidget::CancelAndWait();
    // Viewer updates stop only after the base class has cancelled and waited.
    StopTevUpdates();
}

void TrackingWidgetPreview::onTevFailedToStart(QString failureMessage) {
    ShowErrorMessage(ApplicationWindowInstance, tr("Tev failure"),
                     tr("Tev failed to properly start!"), failureMessage);
}

void TrackingWidgetPreview::onPreviewFinished() {
    switch (JobState().status) {
        case Base::JobStatus::Completed:
            // A completed render gets one last refresh, and a failed one stops updating. Any other
            // status, such as a cancel, is left to CancelAndWait.
            refreshes->ScheduleFinal();
            break;
        case Base::JobStatus::Failed:
            StopTevUpdates();
            break;
        default:
            break;
    }
}

}  // namespace Gui
