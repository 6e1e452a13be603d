// What the job launchers and cards need of workspaces that are built elsewhere (scene explorer,
// 3D views, preview side panel and card, printer link). Each workspace fills its entries when it
// is built; an empty entry is skipped, or its documented fallback used.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "base/Job.h"
#include "core/Camera.h"

class QObject;
class QWidget;

namespace Gui {

class TrackingWidget;

struct WorkspaceHooks {
    // The scene explorer takes a node a load or import added at the top of the document.
    std::function<void(uint32_t nodeId)> addTopLevelNode;
    // The camera of the given workspace's 3D view (the design tab's current layout, the slice or
    // preview view); nothing for a workspace without one (the tab widget's shared camera is used).
    std::function<std::optional<Core::TrackballCamera>(QWidget* workspace)> viewCamera;
    // The preview side panel's surface roughness (0..1) and chosen preview rig (0: none).
    std::function<float()> surfaceRoughness;
    std::function<unsigned()> selectedRigId;
    // The preview render card for a camera, roughness and rig (it may throw, as every card may).
    std::function<TrackingWidget*(const Core::TrackballCamera&, float, unsigned)> makePreviewCard;
    // The printer link: the object that signals PrinterDisconnected(), its URL, and the upload
    // that runs on the job's worker thread.
    std::function<QObject*()> printerWidget;
    std::function<QUrl()> printerUrl;
    std::function<Base::JobEndIndicator(Base::JobHandle, QString)> uploadPrintJob;
};

WorkspaceHooks& Hooks();

}  // namespace Gui
