// The progress-tracker card of one path-traced preview render. It prepares the rig in the
// document (a temporary one, or the chosen preview scene), creates the controller's preview job,
// and carries the job's raw and denoised images to the image viewer: a new pair when the job
// starts and on "Open image", a refresh whenever the shown progress changes (skipped while one
// is still on its way) and a last one when the render completes. At the end it removes what it
// added to the document. Destroying the card (closing the window does) cancels a render that
// still runs.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <utility>

#include "gui/jobs/TrackingWidget.h"

namespace Core {
class TrackballCamera;
template <typename T, int N>
class BitmapImplementation;
}
namespace Rendering {
struct PerspectiveCameraSettings;
}

namespace Gui {

class PreviewRefreshTasks;
class SpectrumActionButton;
class TevIpc;

class TrackingWidgetPreview : public TrackingWidget {
    Q_OBJECT

public:
    // rigId 0: the render builds a temporary rig. A rig id that names no rig does the same, with
    // a warning. The viewer link is the process's one unless a test hands its own.
    TrackingWidgetPreview(const Core::TrackballCamera& camera, float surfaceRoughness,
                          uint32_t rigId, TevIpc* link = nullptr);
    ~TrackingWidgetPreview() override;

    // The names of the current pair: "Denoised HH:mm:ss (NN)" and "Raw HH:mm:ss (NN)".
    std::pair<QString, QString> ImageNames() const;
    uint32_t RigNodeId() const { return rigNodeId; }
    bool TemporaryRig() const { return temporaryRig; }
    SpectrumActionButton* OpenImageButton() const { return openImageButton; }
    // The render's raw image (RGBA, linear), written by the job: read it once the job has ended.
    std::shared_ptr<const Core::BitmapImplementation<float, 4>> RawImage() const;

public slots:
    void CancelAndWait() override;
    void onTevFailedToStart(QString failureMessage);
    void onPreviewFinished();

protected:
    void OnProgressUpdated() override;

private:
    void PrepareRig(const Rendering::PerspectiveCameraSettings& cameraSettings,
                    float surfaceRoughness, uint32_t rigId);
    void SendImagesToTev(bool grabFocus);
    void ScheduleTevUpdate(bool waitIfRunning, bool grabFocus);
    void StopTevUpdates();

    struct Render;
    std::unique_ptr<Render> render;
    TevIpc& link;
    SpectrumActionButton* openImageButton = nullptr;
    std::unique_ptr<PreviewRefreshTasks> refreshes;
    int32_t imageCounter = -1;
    uint32_t rigNodeId = 0;
    bool temporaryRig = false;
};

}  // namespace Gui
