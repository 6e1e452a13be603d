/*
 * Builds each kind of card. Every constructor fills the controller settings for its operation and
 * hands them, with the base card's three callbacks, to the controller, which returns the job the
 * card then owns. It also sets the card's title, description and tooltip detail. Load and import
 * cards also pass their output record, and once their job has completed they give the new node id
 * to the scene explorer hook. The save card offers the project folder when done, and the upload
 * card runs the printer link's upload function as its job.
 */
#include "gui/jobs/TrackingWidgetKinds.h"

#include <Eigen/Core>
#include <QFileInfo>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "gui/jobs/SettingsManager.h"
#include "gui/jobs/WorkspaceHooks.h"
#include "gui/kit/GuiUtilities.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

namespace {

// Goes through toStdString, which gives UTF-8.
std::filesystem::path ToPath(const QString& text) { return std::filesystem::path(text.toStdString()); }

// Adds the node of a completed load to the scene explorer.
void AddLoadedNode(const TrackingWidget& card, uint32_t nodeId) {
    // A failed or canceled job leaves no node to add, and an unset hook is skipped.
    if (card.JobState().status != Base::JobStatus::Completed) return;
    if (Hooks().addTopLevelNode) Hooks().addTopLevelNode(nodeId);
}

}  // namespace

TrackingWidgetImporting::TrackingWidgetImporting(const QString& configFile) {
    const QFileInfo info(configFile);
    // A file that is gone gives an empty path, which the import reports as its failure.
    Controller::ImportSlicesSettings settings =
        SettingsManager::Current().GetImportSlicesSettings();
    settings.path = ToPath(info.canonicalFilePath());
    SetTitle(tr("Importing"));
    SetDescription(info.fileName());
    SetDetail(
        FormatToolTip(tr("Importing: %1").arg(InsertBreakOpportunities(info.canonicalFilePath()))));
    SetJob(std::make_unique<Base::Job>(ControllerSingleton.ImportSlices(
        std::move(settings), output, FinishedCallback(), ProgressCallback(), SubJobCallback())));
    connect(this, &TrackingWidget::JobFinished, this,
            &TrackingWidgetImporting::onImportingFinished);
}

// Nobody would add the object to the explorer any more: the import is stopped, not waited for.
TrackingWidgetImporting::~TrackingWidgetImporting() { ReleaseJob(true); }

// Runs on JobFinished, after the worker has written output.nodeId.
void TrackingWidgetImporting::onImportingFinished() { AddLoadedNode(*this, output.nodeId); }

TrackingWidgetLoading::TrackingWidgetLoading(const QString& path, Base::LengthUnitType unit) {
    const QFileInfo info(path);
    // Loading starts from default settings rather than the settings manager, with only the path
    // and unit set.
    Controller::LoadModelSettings settings;
    settings.path = ToPath(info.canonicalFilePath());
    settings.lengthUnit = unit;
    SetTitle(tr("Loading"));
    SetDescription(info.fileName());
    SetDetail(FormatToolTip(tr("Loading: %1").arg(InsertBreakOpportunities(info.canonicalFilePath()))));
    SetJob(std::make_unique<Base::Job>(ControllerSingleton.LoadModel(
        std::move(settings), output, FinishedCallback(), ProgressCallback(), SubJobCallback())));
    connect(this, &TrackingWidget::JobFinished, this, &TrackingWidgetLoading::onLoadingFinished);
}

TrackingWidgetLoading::~TrackingWidgetLoading() { ReleaseJob(true); }

void TrackingWidgetLoading::onLoadingFinished() { AddLoadedNode(*this, output.nodeId); }

TrackingWidgetLoadingAssembly::TrackingWidgetLoadingAssembly(const QStringList& paths,
                                                             Base::LengthUnitType unit) {
    Controller::LoadAssemblySettings settings;
    settings.lengthUnit = unit;
    QString description;
    QString list = QStringLiteral(
        "<ul style=\"margin-left:10px; margin-top:0; margin-bottom:0; -qt-list-indent: 0;\">");
    // Each path adds its file name to the comma-separated description and its full canonical path
    // as a list item in the tooltip: for a.stl and b.stl the description reads "a.stl, b.stl". An
    // empty list gives an empty description, an empty list element and no paths.
    for (int i = 0; i < paths.size(); ++i) {
        const QFileInfo info(paths[i]);
        settings.paths.push_back(ToPath(info.canonicalFilePath()));
        description += info.fileName();
        if (i + 1 < paths.size()) description += QStringLiteral(", ");
        list += QStringLiteral("<li>") + InsertBreakOpportunities(info.canonicalFilePath()) + QStringLiteral("</li>");
    }
    list += QStringLiteral("</ul>");
    SetJob(std::make_unique<Base::Job>(ControllerSingleton.LoadAssembly(
        std::move(settings), output, FinishedCallback(), ProgressCallback(), SubJobCallback())));
    SetTitle(tr("Loading Assembly"));
    SetDescription(description);
    SetDetail(FormatToolTip(tr("Loading Assembly: %1").arg(list)));
    connect(this, &TrackingWidget::JobFinished, this, &TrackingWidgetLoadingAssembly::onAssemblyLoadingFinished);
}

TrackingWidgetLoadingAssembly::~TrackingWidgetLoadingAssembly() { ReleaseJob(true); }

void TrackingWidgetLoadingAssembly::onAssemblyLoadingFinished() { AddLoadedNode(*this, output.nodeId); }

TrackingWidgetSaveProject::TrackingWidgetSaveProject(const QString& path) : projectPath(path) {
    Controller::SaveProjectSettings settings;
    settings.path = ToPath(projectPath);
    // The scene is read here on the GUI thread when the card is built, and is handed to the job as
    // an ImmutableSceneGraph.
    settings.scene = std::make_shared<SceneGraph::ImmutableSceneGraph>(ControllerSingleton.SceneGraph().Read());
    SetJob(std::make_unique<Base::Job>(ControllerSingleton.SaveProject(
        std::move(settings), FinishedCallback(), ProgressCallback(), SubJobCallback())));
    const QFileInfo info(projectPath);
    SetTitle(tr("Saving 3MF Project"));
    SetDescription(info.fileName());
    SetDetail(FormatToolTip(tr("Saving Project to: %1").arg(InsertBreakOpportunities(info.absoluteFilePath()))));
    connect(this, &TrackingWidget::JobFinished, this, &TrackingWidgetSaveProject::onJobFinished);
}

void TrackingWidgetSaveProject::onJobFinished() {
    // A failed or canceled save leaves the path as it was: the project is written to a temporary
    // file that replaces the target only when complete.
    if (JobState().status != Base::JobStatus::Completed) return;
    AddOpenFolderButton(openFolderButton, QFileInfo(projectPath).absolutePath());
}

TrackingWidgetSlice::TrackingWidgetSlice() {
    Controller::SliceSettings settings = SettingsManager::Current().GetSliceSettings();
    // Turns the voxel size into dots per inch for each axis as 25.4 divided by the size, so a size
    // of 0.05 gives 508. The stream prints whole numbers as "[508, 508, 508]", and the description
    // reads "[508, 508, 508] dpi".
    const Eigen::Vector3f dpi = settings.slicing.voxelizer.voxelSize.cwiseInverse() * 25.4f;
    std::ostringstream stream;
    stream << std::fixed << std::setprecision(0)
           << dpi.transpose().format(
                  Eigen::IOFormat(Eigen::StreamPrecision, Eigen::DontAlignCols, ", ", ", ", "", "", "[", "]"));
    const QString description = QStringLiteral("%1 dpi").arg(QString::fromStdString(stream.str()));
    SetJob(std::make_unique<Base::Job>(ControllerSingleton.Slice(std::move(settings), FinishedCallback(),
                                                                  ProgressCallback(), SubJobCallback())));
    SetTitle(tr("Slicing"));
    SetDescription(description);
    SetDetail(FormatToolTip(tr("Slicing at %1").arg(description)));
}

TrackingWidgetUploadSlices::TrackingWidgetUploadSlices(const QString& path) {
    WorkspaceHooks& hooks = Hooks();
    // Both hooks are checked before any job exists, so a missing printer link throws out of the
    // constructor and no card is made.
    if (!hooks.uploadPrintJob || !hooks.printerUrl) throw std::runtime_error("No printer link available");
    const QString url = hooks.printerUrl().toString();
    // The job's function keeps its own copies of the upload hook and the path, so the worker
    // thread never reads Hooks() again; the URL shown is read only once, here.
    auto upload = hooks.uploadPrintJob;
    SetJob(std::make_unique<Base::Job>(
        [upload, path](Base::JobHandle handle) { return upload(handle, path); }, FinishedCallback(),
        ProgressCallback(), SubJobCallback(), Base::JobType::Generic));
    SetTitle(tr("Uploading Slices"));
    SetDescription(url);
    SetDetail(FormatToolTip(tr("Uploading Slices to %1").arg(url)));
}

}  // namespace Gui
