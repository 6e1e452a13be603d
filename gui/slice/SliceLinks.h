// How the slice workspace reaches the rest of the application: the active profile's materials
// and voxel size, the settings manager's change signals, the scene explorer, the job launchers,
// the slice view and the modal dialogs. Every link checks that its target exists and does
// nothing (or answers a neutral value) while it does not; tests replace the dialogs and the job
// launchers through SliceSeams.
#pragma once

#include <QString>
#include <Eigen/Core>
#include <functional>
#include <vector>

#include "materials/Material.h"

class QColor;
class QObject;
class QWidget;

namespace Gui {

// The active printer profile's materials; empty when no profile is active.
Materials::MaterialList ActiveMaterials();
// The printer voxel edges in millimetres: the settings manager's, else the active profile's.
Eigen::Vector3f PrinterVoxelEdges();

// Connects a signal without arguments of the settings manager (for example
// "CurrentMaterialsChanged()") to a handler living as long as the context; false while the
// settings manager does not exist.
bool ConnectSettingsManagerSignal(const char* signature, QObject* context,
                                  std::function<void()> handler);
inline bool ConnectCurrentMaterialsChanged(QObject* context, std::function<void()> handler) {
    return ConnectSettingsManagerSignal("CurrentMaterialsChanged()", context, std::move(handler));
}

// Replaceable modal dialogs; unset members ask the GUI's replaceable file dialogs
// (gui/kit/FileDialogs.h) or open the colour dialog.
struct SliceDialogSeams {
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder,
                          const QString& filter)>
        saveFileName;
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder)>
        existingFolder;
    // An invalid colour for a cancelled dialog.
    std::function<QColor(QWidget* parent)> colour;
};
SliceDialogSeams& DialogSeams();

QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                        const QString& filter);
QString AskExistingFolder(QWidget* parent, const QString& caption, const QString& folder);
QColor AskColour(QWidget* parent);

// Whether the scene explorer holds models imported from a slice stack (without the explorer:
// whether the scene does), and whether the progress tracker runs a job.
bool HasImportedModels();
bool HasRunningJobs();
// Connects a signal without arguments of the window object of the given class (for example
// "Gui::SceneExplorer", "ImportedStatusUpdated()"); false while there is none.
bool ConnectWindowObjectSignal(const char* className, const char* signature, QObject* context,
                               std::function<void()> handler);
// Connects a signal without arguments of any object, found by its signature, to a handler that
// lives as long as the context (with once: until its first call); false when the sender has no
// such signal.
bool ConnectSignalByName(QObject* sender, const char* signature, QObject* context,
                         std::function<void()> handler, bool once = false);

// Replaceable answers of the links for tests; unset members ask the application.
struct SliceLinkSeams {
    std::function<bool()> hasImportedModels;
    std::function<bool()> hasRunningJobs;
    std::function<Eigen::VectorXd(const QColor&)> ratiosFromColour;
};

// The controller's ratios for an sRGB colour; empty when there are none (also when the colour
// table cannot be read).
Eigen::VectorXd MaterialRatiosFromColour(const QColor& colour);
SliceLinkSeams& LinkSeams();

}  // namespace Gui

namespace Gui {

// The job launchers and the scene explorer as the slice actions use them. A launcher returns
// the job's tracking object, not started, with a signal "JobFinished()"; null means that nothing
// was started. Unset members do nothing (launchers answer null).
struct SliceJobSeams {
    std::function<bool(bool showMessage)> checkSliceSettings;
    std::function<bool()> allObjectsSliced;
    std::function<QObject*()> slice;
    std::function<QObject*(const QString& path)> exportSlices;
    std::function<QObject*(const QString& path)> uploadSlices;
    std::function<void(QObject* tracking)> start;
    // The cached Base::JobStatus of a finished tracking object (0 completed).
    std::function<int(QObject* tracking)> status;
    std::function<void(bool voxelizedOnly)> freezeItems;
    std::function<void()> unfreezeItems;
    std::function<void()> slicingStatusChanged;
};
SliceJobSeams& JobSeams();

bool CheckSliceSettingsLink(bool showMessage);
// Every printable top-level object carries voxel grids (also with none).
bool AllObjectsSlicedLink();
QObject* LaunchSlice();
QObject* LaunchExportSlices(const QString& path);
QObject* LaunchUploadSlices(const QString& path);
void StartTracking(QObject* tracking);
int TrackedJobStatus(QObject* tracking);
void FreezeItemsForJob(bool voxelizedOnly);
void UnfreezeItems();
void SlicingStatusChanged();
void ShowStatusText(const QString& text);

}  // namespace Gui
