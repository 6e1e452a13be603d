/*
 * Links the slice workspace to the rest of the application through free functions. Each one first
 * asks its member in one of three seam tables (link answers, dialogs, job launchers) and otherwise
 * reaches the window, the controller, the settings manager, the scene explorer or the progress
 * tracker. The tables are function-local statics, so a test that sets a member changes every later
 * call until it clears that member again. Missing targets give null, false, -1, an empty value or
 * no effect, and std::exceptions are caught where the controller or the settings are read.
 */
#include "gui/slice/SliceLinks.h"

#include <QColorDialog>
#include <QPointer>
#include <stdexcept>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "gui/design/SceneExplorer.h"
#include "gui/jobs/LongRunningJobs.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/FileDialogs.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/slice/SignalRelay.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

namespace {

// The window's object of a class, found by its class name, so that the workspace does not
// depend on the headers of its neighbours.
QObject* FindWindowObject(const char* className) {
    // Without a window there is nothing to search, so every connection by class name reports
    // false.
    if (ApplicationWindowInstance == nullptr) return nullptr;
    // findChildren searches recursively, so nested objects are found too; when several objects
    // share the class, the first one in Qt's child order wins.
    for (QObject* child : ApplicationWindowInstance->findChildren<QObject*>()) {
        // The comparison is exact and includes the namespace, as in "Gui::SettingsManager".
        if (qstrcmp(child->metaObject()->className(), className) == 0) return child;
    }
    return nullptr;
}

}  // namespace

Materials::MaterialList ActiveMaterials() {
    try {
        // Any std::exception while reading the active profile, such as when no profile is active,
        // yields an empty list.
        return ControllerSingleton.ActivePrinterProfile().MaterialConfig().materials;
    } catch (const std::exception&) {
        return {};
    }
}

Eigen::Vector3f PrinterVoxelEdges() {
    try {
        return SettingsManager::Current().GetVoxelSize();
    } catch (const std::exception&) {
        // Fallback when the settings manager cannot answer: a cube whose edge is 25.4 / 300, about
        // 0.0847, on each axis.
        return Eigen::Vector3f::Constant(25.4f / 300.0f);
    }
}

bool ConnectWindowObjectSignal(const char* className, const char* signature, QObject* context,
                               std::function<void()> handler) {
    return ConnectSignalByName(FindWindowObject(className), signature, context, std::move(handler));
}

bool ConnectSignalByName(QObject* sender, const char* signature, QObject* context,
                         std::function<void()> handler, bool once) {
    // A missing sender or context creates no relay.
    if (sender == nullptr || context == nullptr) return false;
    // indexOfSignal matches only Qt's normalized signature, with no spaces and no parameter names;
    // any other spelling reports false here.
    if (sender->metaObject()->indexOfSignal(signature) < 0) return false;
    const QByteArray signal = QByteArray("2") + signature;  // the SIGNAL() form
    // The relay is built with the context as its first argument and calls the handler from its
    // Fire slot; once is passed on to it.
    auto* relay = new SignalRelay(context, std::move(handler), once);
    return QObject::connect(sender, signal.constData(), relay, SLOT(Fire()));
}

bool ConnectSettingsManagerSignal(const char* signature, QObject* context,
                                  std::function<void()> handler) {
    return ConnectWindowObjectSignal("Gui::SettingsManager", signature, context, std::move(handler));
}

SliceLinkSeams& LinkSeams() {
    // One table for the whole process, created on first use.
    static SliceLinkSeams seams;
    return seams;
}

bool HasImportedModels() {
    // A set seam answers alone, and neither the explorer nor the scene graph is consulted.
    if (LinkSeams().hasImportedModels) return LinkSeams().hasImportedModels();
    if (SceneExplorerInstance != nullptr) return SceneExplorerInstance->HasImportedItems();
    try {
        // Without an explorer, a snapshot of the scene graph is read and only the root's direct
        // children are tested, each together with its whole subtree.
        const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
        const SceneGraph::Node* root = snapshot.NodeById(snapshot.RootId());
        if (root == nullptr) return false;
        for (SceneGraph::NodeId child : root->Children()) {
            const SceneGraph::Node* node = snapshot.NodeById(child);
            if (node != nullptr && Component::SubtreeIsImported(*node, snapshot)) return true;
        }
    } catch (const std::exception&) {
    }
    // A missing root or an exception while reading the scene counts as no imported models.
    return false;
}

Eigen::VectorXd MaterialRatiosFromColour(const QColor& colour) {
    if (LinkSeams().ratiosFromColour) return LinkSeams().ratiosFromColour(colour);
    try {
        // The QColor channels go in as floats from 0 to 1; pure red, for example, becomes (1, 0,
        // 0).
        return ControllerSingleton.MaterialRatiosFromSrgb(
            Eigen::Vector3f(float(colour.redF()), float(colour.greenF()), float(colour.blueF())));
    } catch (const std::exception& failure) {
        // The failure is logged as an error and an empty vector is returned, so callers must
        // handle a size of zero.
        BaseLogger.Log(Base::Logger::Severity::Error,
                       Base::Format("Color picking: %s", failure.what()), "", 0);
        return {};
    }
}

bool HasRunningJobs() {
    if (LinkSeams().hasRunningJobs) return LinkSeams().hasRunningJobs();
    // Without a tracker, no job is reported as running.
    return ProgressTrackerInstance != nullptr && ProgressTrackerInstance->HasRunningJobs();
}

SliceDialogSeams& DialogSeams() {
    static SliceDialogSeams seams;
    return seams;
}

QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                        const QString& filter) {
    if (DialogSeams().saveFileName) return DialogSeams().saveFileName(parent, caption, folder, filter);
    return GetSaveFileName(parent, caption, folder, filter);
}

QString AskExistingFolder(QWidget* parent, const QString& caption, const QString& folder) {
    if (DialogSeams().existingFolder) return DialogSeams().existingFolder(parent, caption, folder);
    return GetExistingDirectory(parent, caption, folder);
}

QColor AskColour(QWidget* parent) {
    if (DialogSeams().colour) return DialogSeams().colour(parent);
    auto* dialog = new QColorDialog(parent);
    // CustomizeWindowHint with only WindowTitleHint gives the dialog a title bar without the usual
    // window buttons.
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    dialog->adjustSize();
    // The guard turns null if the dialog is destroyed while its modal loop runs, for example
    // together with its parent; an invalid colour is then returned.
    QPointer<QColorDialog> guard(dialog);
    dialog->exec();
    if (guard.isNull()) return QColor();
    const QColor colour = dialog->selectedColor();
    // The dialog is deleted later from the event loop, after its colour has been read.
    dialog->deleteLater();
    return colour;
}

}  // namespace Gui


#include <QStatusBar>


namespace Gui {

SliceJobSeams& JobSeams() {
    static SliceJobSeams seams;
    return seams;
}

bool CheckSliceSettingsLink(bool showMessage) {
    if (JobSeams().checkSliceSettings) return JobSeams().checkSliceSettings(showMessage);
    return CheckSliceSettings(showMessage);
}

bool AllObjectsSlicedLink() {
    if (JobSeams().allObjectsSliced) return JobSeams().allObjectsSliced();
    return AllObjectsSliced();
}

// The seam wins whenever it is set; otherwise LongRunningJobs starts the real job.
QObject* LaunchSlice() { return JobSeams().slice ? JobSeams().slice() : LongRunningJobs::Slice(); }

QObject* LaunchExportSlices(const QString& path) {
    return JobSeams().exportSlices ? JobSeams().exportSlices(path) : LongRunningJobs::ExportSlices(path);
}

QObject* LaunchUploadSlices(const QString& path) {
    return JobSeams().uploadSlices ? JobSeams().uploadSlices(path) : LongRunningJobs::UploadSlices(path);
}

void StartTracking(QObject* tracking) {
    // A null result from a launcher can be passed in directly and is ignored.
    if (tracking == nullptr) return;
    if (JobSeams().start) {
        JobSeams().start(tracking);
    } else if (auto* card = qobject_cast<TrackingWidget*>(tracking)) {
        card->Start();
    }
}

int TrackedJobStatus(QObject* tracking) {
    // -1 means no status is available: a null object, or an object that is not a TrackingWidget
    // while the status seam is unset.
    if (tracking == nullptr) return -1;
    if (JobSeams().status) return JobSeams().status(tracking);
    if (auto* card = qobject_cast<TrackingWidget*>(tracking))
        return static_cast<int>(card->JobState().status);
    return -1;
}


void FreezeItemsForJob(bool voxelizedOnly) {
    if (JobSeams().freezeItems)
        JobSeams().freezeItems(voxelizedOnly);
    else if (SceneExplorerInstance != nullptr)
        SceneExplorerInstance->FreezeItemsForJob(voxelizedOnly);
}

void UnfreezeItems() {
    if (JobSeams().unfreezeItems)
        JobSeams().unfreezeItems();
    else if (SceneExplorerInstance != nullptr)
        SceneExplorerInstance->UnfreezeItems();
}

void SlicingStatusChanged() {
    if (JobSeams().slicingStatusChanged)
        JobSeams().slicingStatusChanged();
    else if (SceneExplorerInstance != nullptr)
        SceneExplorerInstance->OnSlicingStatusChanged();
}

void ShowStatusText(const QString& text) {
    // showMessage without a timeout keeps the text until the next message replaces it.
    if (ApplicationWindowInstance != nullptr) ApplicationWindowInstance->statusBar()->showMessage(text);
}

}  // namespace Gui
