/*
 * Answers the print workspace's questions about the scene explorer, the progress tracker and the
 * settings manager through the process-wide instance pointers, with a guard on each pointer so
 * that a missing object gives false, zero or null. ControllerRunning probes the controller by
 * reading its printer profiles and takes a std::logic_error to mean it is not running.
 * TopLevelItemCount tries the explorer's tree, found by object name, first. Without that tree it
 * counts the root's children in a scene-graph snapshot, and it reads the graph only after
 * ControllerRunning says yes.
 */
#include "gui/printer/WorkspaceLinks.h"

#include <QMetaObject>
#include <QObject>
#include <QTreeWidget>
#include <stdexcept>

#include "controller/Controller.h"
#include "gui/design/SceneExplorer.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/Node.h"

namespace Gui::WorkspaceLinks {

bool ControllerRunning() {
    try {
        // The profile list is thrown away, because the call is only a probe. Any exception other
        // than std::logic_error still propagates.
        ControllerSingleton.GetPrinterProfiles();
        return true;
    } catch (const std::logic_error&) {
        // "The controller is not running.": a window built before start-up or after shutdown.
        return false;
    }
}

bool HasImportedItems() {
    return SceneExplorerInstance && SceneExplorerInstance->HasImportedItems();
}
bool HasRunningJobs() { return ProgressTrackerInstance && ProgressTrackerInstance->HasRunningJobs(); }
int TopLevelItemCount() {
    if (ApplicationWindowInstance) {
        // The tree is found by object name among the window's descendants, so renaming that widget
        // sends this function to the scene-graph count instead.
        const auto* tree = ApplicationWindowInstance->findChild<QTreeWidget*>(
            QStringLiteral("SceneExplorerTreeWidget"));
        if (tree) return tree->topLevelItemCount();
    }
    // Without the explorer: the objects at the top of the document.
    if (!ControllerRunning()) return 0;
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    // A snapshot without a node for its root id gives 0.
    const SceneGraph::Node* root = snapshot.NodeById(snapshot.RootId());
    return root ? static_cast<int>(root->ChildrenCount()) : 0;
}

QObject* ProgressTrackerObject() { return ProgressTrackerInstance; }
// Unlike the other two getters, this one searches the window's children by object name instead of
// using SceneExplorerInstance.
QObject* SceneExplorerObject() {
    return ApplicationWindowInstance
               ? ApplicationWindowInstance->findChild<QObject*>(QStringLiteral("SceneExplorer"))
               : nullptr;
}
QObject* SettingsManagerObject() { return SettingsManagerInstance; }

void ConnectIfPresent(QObject* sender, const char* signal, QObject* receiver, const char* slot) {
    // If either end is null, nothing is connected and nothing is reported.
    if (sender && receiver) QObject::connect(sender, signal, receiver, slot);
}

void NotifyCurrentMaterialsChanged() {
    if (QObject* settingsManager = SettingsManagerObject()) {
        // The call is made by name, so it quietly does nothing if the settings manager has no
        // member of that name.
        QMetaObject::invokeMethod(settingsManager, "CurrentMaterialsChanged");
    }
}

}  // namespace Gui::WorkspaceLinks
