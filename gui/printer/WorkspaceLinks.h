// What the print workspace needs of the scene explorer, the progress tracker and the settings
// manager, in one place, through their instance pointers. While one does not exist the answers
// here are the neutral ones (no imported model, no running job, no object to connect to) and
// every caller skips what would need it.
#pragma once

#include <QtGlobal>

class QObject;

namespace Gui::WorkspaceLinks {

// The controller runs (between its start-up and shutdown), so its profile store can be read.
bool ControllerRunning();

// The scene explorer holds models imported from a slice stack.
bool HasImportedItems();
// The progress tracker has running jobs.
bool HasRunningJobs();
// Top-level items of the scene explorer's tree.
int TopLevelItemCount();

// The objects whose signals the workspace connects by name; null while they do not exist.
// Progress tracker: FirstJobStart(), AllJobsEnded(). Scene explorer: ImportedStatusUpdated(),
// SelectionChanged(), TopLevelItemAdded(QTreeWidgetItem*). Settings manager:
// ActivePrinterProfileChanged(), CurrentMaterialsChanged().
QObject* ProgressTrackerObject();
QObject* SceneExplorerObject();
QObject* SettingsManagerObject();

// Connects sender's signal (a SIGNAL() text) to the receiver's slot when the sender exists.
void ConnectIfPresent(QObject* sender, const char* signal, QObject* receiver, const char* slot);
// Emits the settings manager's CurrentMaterialsChanged when it exists.
void NotifyCurrentMaterialsChanged();

}  // namespace Gui::WorkspaceLinks
