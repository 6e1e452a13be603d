#include "gui/printer/WorkspaceLinks.h"

#include <QMetaObject>
#include <QObject>

namespace Gui::WorkspaceLinks {

bool HasImportedItems() { return false; }
bool HasRunningJobs() { return false; }
int TopLevelItemCount() { return 0; }

QObject* ProgressTrackerObject() { return nullptr; }
QObject* SceneExplorerObject() { return nullptr; }
QObject* SettingsManagerObject() { return nullptr; }

void ConnectIfPresent(QObject* sender, const char* signal, QObject* receiver, const char* slot) {
    if (sender && receiver) QObject::connect(sender, signal, receiver, slot);
}

void NotifyCurrentMaterialsChanged() {
    if (QObject* settingsManager = SettingsManagerObject()) {
        QMetaObject::invokeMethod(settingsManager, "CurrentMaterialsChanged");
    }
}

}  // namespace Gui::WorkspaceLinks
