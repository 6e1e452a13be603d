// The user-interface protocol: every GUI object that makes connections, sets texts or keeps
// layout state implements it as a secondary base. The main window walks its whole object tree
// and calls one operation on every participant; the layouts live in groups of "settings.ini".
#pragma once

#include <memory>

class QObject;
class QSettings;

namespace Gui {

class InterfaceUiClass {
public:
    virtual ~InterfaceUiClass();
    // Runs once, after the whole window tree exists.
    virtual void ConnectSignals() {}
    // Runs once, after all connections.
    virtual void SetTexts() {}
    virtual void OnApplicationClosure() {}
    // The layout group is already open on the settings.
    virtual void SaveUiState(QSettings& settings);
    virtual void RestoreUiState(QSettings& settings);
};

// "settings.ini" (INI format) in the per-user "appdata" folder.
std::unique_ptr<QSettings> OpenUiSettings();

// Depth first, post-order: every child (in Qt's order) before its parent. A null root does nothing.
void ForEachUiObject(QObject* root, void (InterfaceUiClass::*operation)());
void ForEachUiObjectWith(QObject* root, void (InterfaceUiClass::*operation)(QSettings&),
                         QSettings& settings);

// Walks over the tree of the object that owns the given interface.
void ConnectAllSignals(InterfaceUiClass& window);
void SetAllTexts(InterfaceUiClass& window);
void SaveAllUiStates(InterfaceUiClass& window, QSettings& settings);
void RestoreAllUiStates(InterfaceUiClass& window, QSettings& settings);
void NotifyApplicationClosure(QObject* root);

}  // namespace Gui
