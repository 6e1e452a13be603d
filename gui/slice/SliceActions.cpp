/*
 * Runs the slice workspace's slice, export-to-file and print-current-tray actions. Each step
 * launches a tracked job and starts the next one from that job's "JobFinished()" signal, through a
 * one-shot connection made by signature. While a chain runs, long-running actions are disabled and
 * items are frozen; both are released when the chain ends. Export targets are checked before any
 * slicing starts. A print writes a temporary HDF5 file, uploads it and then deletes it.
 */
#include "gui/slice/SliceActions.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QTemporaryFile>
#include <filesystem>

#include "base/Logger.h"
#include "base/PathManager.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/printer/PrintTab.h"
#include "gui/slice/SliceLinks.h"
#include "gui/slice/SliceSidePanel.h"
#include "gui/slice/SliceTab.h"
#include "voxelization/StagedExportFolder.h"

namespace Gui {

namespace {

// Without an application window this does nothing.
void SetLongRunning(bool enabled) {
    if (ApplicationWindowInstance != nullptr) ApplicationWindowInstance->SetLongRunningActionsEnabled(enabled);
}

// Without an application window, long-running actions count as allowed.
bool LongRunningAllowed() {
    return ApplicationWindowInstance == nullptr || ApplicationWindowInstance->LongRunningActionsEnabled();
}

QString TimeStampedName() {
    // The epoch milliseconds keep two names made within the same second apart.
    return QString::fromStdString(Base::CurrentLocalTimeString("%Y-%m-%d_%H-%M-%S")) +
           QStringLiteral("__") + QString::number(QDateTime::currentMSecsSinceEpoch());
}


}  // namespace

void DeleteFileAfterUpload(const QString& path) {
    BaseLogger.Log(Base::Logger::Severity::Debug,
                   Base::Format("Deleting %s after upload.", path.toStdString().c_str()), "", 0);
    const QFileInfo info(path);
    // A folder is removed only when it lies strictly inside the application's tmp folder. The
    // trailing slash keeps tmp itself, and siblings such as "tmpx", from matching. Any other
    // folder is left in place.
    if (info.isDir()) {
        const QString tmp = QString::fromStdString(PathManager.AbsolutePath("tmp").string());
        const QString folder = QDir::cleanPath(info.absoluteFilePath());
        if (!tmp.isEmpty() && folder.startsWith(QDir::cleanPath(tmp) + QLatin1Char('/')))
            QDir(folder).removeRecursively();
        return;
    }
    QFile::remove(path);
}

SliceActions::SliceActions(QWidget* actionParent, QObject* parent)
    : QObject(parent),
      sliceAction(new QAction(actionParent)),
      exportAction(new QAction(actionParent)) {
    setObjectName(QStringLiteral("SliceActions"));
    sliceAction->setObjectName(QStringLiteral("ActionSlice"));
    sliceAction->setIcon(GetIcon(QStringLiteral("actionSliceMenu")));
    exportAction->setObjectName(QStringLiteral("ActionExportSlices"));
    exportAction->setIcon(GetIcon(QStringLiteral("actionExportSlicesMenu")));
}

SliceActions::~SliceActions() = default;

void SliceActions::ConnectSignals() {
    connect(sliceAction, &QAction::triggered, this, [this] { onSlice(); });
    // The export action writes to a file the user chooses, while the print action below uploads
    // through a temporary target.
    connect(exportAction, &QAction::triggered, this, [this] { onExportSlices(true); });
    if (PrintTabInstance != nullptr) {
        // The print workspace's "Print current tray" action is its second print action.
        if (auto* print = PrintTabInstance->findChild<QAction*>(
                QStringLiteral("ActionPrintCurrentTray")))
            connect(print, &QAction::triggered, this, [this] { onExportSlices(false); });
    }
    if (ApplicationWindowInstance != nullptr) {
        // Availability is checked again whenever the window's long-running state changes.
        connect(ApplicationWindowInstance, &ApplicationWindowBase::LongRunningActionsEnabledChanged,
                this, [this](bool) { UpdateAvailability(); });
    }
    UpdateAvailability();
}

void SliceActions::SetTexts() {
    sliceAction->setText(tr("&Slice"));
    SetActionToolTip(sliceAction, tr("Slice: Slices visible objects on the tray."));
    exportAction->setText(tr("&Export slices..."));
    SetActionToolTip(exportAction, tr("Export slices: Compute slices of all visible objects on "
                                          "the tray and save them to a file."));
}

void SliceActions::UpdateAvailability() {
    // Both actions end up with the same state, enabled exactly when long-running actions are
    // allowed.
    sliceAction->setEnabled(false);
    exportAction->setEnabled(false);
    if (LongRunningAllowed()) {
        sliceAction->setEnabled(true);
        exportAction->setEnabled(true);
    }
}

void SliceActions::EndChain(bool refreshSlicingStates) {
    // The refresh is skipped for chains that never sliced.
    UnfreezeItems();
    if (refreshSlicingStates) SlicingStatusChanged();
    SetLongRunning(true);
}

void SliceActions::onSlice() {
    if (!CheckSliceSettingsLink(true)) return;
    ShowStatusText(tr("Slicing in progress..."));
    SetLongRunning(false);
    FreezeItemsForJob(false);
    QObject* tracking = LaunchSlice();
    // A job that cannot be launched ends the chain at once, so the actions and items do not stay
    // locked.
    if (tracking == nullptr) {
        EndChain(true);
        return;
    }
    // One-shot, so a second "JobFinished()" cannot end the chain twice.
    ConnectSignalByName(tracking, "JobFinished()", this, [this] { EndChain(true); }, true);
    StartTracking(tracking);
}

SliceActions::Target SliceActions::ResolveExportTarget(const QString& chosen, unsigned format) {
    QString path = chosen;
    // The extension is added before the folder check. Example: "/out/part" for SL1 becomes
    // "/out/part.sl1" with folder "/out". GCVF gets no extension, so a chosen folder gets a
    // time-stamped name inside it.
    if (format == ExportFormat::QuanticaHdf5 && !path.endsWith(QStringLiteral(".hdf5")))
        path += QStringLiteral(".hdf5");
    else if (format == ExportFormat::PrusaSl1 && !path.endsWith(QStringLiteral(".sl1")))
        path += QStringLiteral(".sl1");
    const QFileInfo info(path);
    if (info.isDir()) {
        const QString folder = info.absoluteFilePath();
        return {folder + QStringLiteral("/") + TimeStampedName(), folder};
    }
    return {path, info.absolutePath()};
}

QString SliceActions::TemporaryPrintTarget() {
    const QString tmp = QString::fromStdString(PathManager.AbsolutePath("tmp").string());
    // A print always goes through HDF5 in the application's tmp folder.
    return QDir(tmp).filePath(TimeStampedName() + QStringLiteral(".hdf5"));
}

std::optional<QString> SliceActions::ExportTargetProblem(const QString& target) {
    // An existing file, or a folder that no export wrote, is never replaced.
    if (const std::optional<std::string> refused =
            Voxelization::ExportTargetRefusal(std::filesystem::path(target.toStdString())))
        return QString::fromStdString(*refused);
    // The export creates the folders that are missing: the nearest existing one must take them.
    QFileInfo existing(QFileInfo(target).absolutePath());
    while (!existing.exists() && !existing.isRoot()) existing = QFileInfo(existing.absolutePath());
    const QString folder = QDir::toNativeSeparators(existing.absoluteFilePath());
    if (!existing.isDir()) return tr("%1 is a file, not a folder.").arg(folder);
    // The probe file is removed when it goes out of scope; opening it proves the folder takes new
    // files.
    QTemporaryFile probe(
        QDir(existing.absoluteFilePath()).filePath(QStringLiteral(".lumetra-XXXXXX")));
    if (!probe.open())
        return tr("The folder %1 cannot be written to (%2).").arg(folder, probe.errorString());
    return std::nullopt;
}

void SliceActions::onExportSlices(bool toFile) {
    QString target;
    if (toFile) {
        unsigned format = ExportFormat::PrusaSl1;
        // Without a side panel the format stays Prusa SL1. Any format other than SL1 or HDF5 is
        // asked for as a folder.
        if (SliceTabInstance != nullptr && SliceTabInstance->SidePanel() != nullptr)
            format = SliceTabInstance->SidePanel()->ExportFileFormat();
        QWidget* parent = ApplicationWindowInstance;
        QString chosen;
        if (format == ExportFormat::PrusaSl1) {
            chosen = AskSaveFileName(parent, tr("Export Prusa SL1 slices to:"), lastExportFolder,
                                     tr("Prusa SL1 (*.sl1)"));
        } else if (format == ExportFormat::QuanticaHdf5) {
            chosen = AskSaveFileName(parent, tr("Export Quantica HDF5 slices to:"), lastExportFolder,
                                     tr("Quantica HDF5 (*.hdf5)"));
        } else {
            chosen = AskExistingFolder(parent, tr("Export Stratasys GCVF slices to:"), lastExportFolder);
        }
        // A cancelled dialog returns an empty name and ends the action.
        if (chosen.isEmpty()) return;
        const Target resolved = ResolveExportTarget(chosen, format);
        target = resolved.path;
        // The folder is remembered even when the check below refuses the target.
        lastExportFolder = resolved.folder;
        // Found out now rather than after the slicing.
        if (const std::optional<QString> problem = ExportTargetProblem(target)) {
            ShowErrorMessage(
                parent, tr("Export failure"),
                tr("The slices cannot be exported to %1.").arg(QDir::toNativeSeparators(target)),
                *problem);
            return;
        }
    } else {
        target = TemporaryPrintTarget();
    }

    // Already sliced objects go straight to export; StartExport handles the lock itself.
    if (AllObjectsSlicedLink()) {
        StartExport(target, toFile);
        return;
    }
    SetLongRunning(false);
    FreezeItemsForJob(false);
    QObject* tracking = LaunchSlice();
    if (tracking == nullptr) {
        EndChain(true);
        return;
    }
    ConnectSignalByName(tracking, "JobFinished()", this, [this, tracking, target, toFile] {
        // Only a slice job with status 0 leads to the export; any other status ends the chain.
        if (TrackedJobStatus(tracking) == 0)
            StartExport(target, toFile);
        else
            EndChain(true);
    }, true);
    StartTracking(tracking);
}

void SliceActions::StartExport(const QString& target, bool toFile) {
    ShowStatusText(tr("Exporting slices..."));
    SetLongRunning(false);
    FreezeItemsForJob(true);
    QObject* tracking = LaunchExportSlices(target);
    if (tracking == nullptr) {
        // Nothing was sliced here, so slicing states are not refreshed.
        EndChain(false);
        return;
    }
    ConnectSignalByName(tracking, "JobFinished()", this, [this, tracking, target, toFile] {
        // The lock is released before the upload starts, and without EndChain, so slicing states
        // are not refreshed.
        UnfreezeItems();
        SetLongRunning(true);
        // A file export, or an export whose status is not 0, ends here.
        if (toFile || TrackedJobStatus(tracking) != 0) return;
        QObject* upload = LaunchUploadSlices(target);
        if (upload == nullptr) {
            // When the upload cannot be launched, the temporary target is deleted at once.
            // Otherwise it is deleted when the upload finishes, whatever its status.
            DeleteFileAfterUpload(target);
            return;
        }
        ConnectSignalByName(upload, "JobFinished()", this, [target] { DeleteFileAfterUpload(target); }, true);
        StartTracking(upload);
    }, true);
    StartTracking(tracking);
}

}  // namespace Gui
