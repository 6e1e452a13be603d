#include "gui/kit/InterfaceUiClass.h"

#include <QObject>
#include <QSettings>
#include <QString>

#include "base/PathManager.h"

namespace Gui {

InterfaceUiClass::~InterfaceUiClass() = default;
void InterfaceUiClass::SaveUiState(QSettings&) {}
void InterfaceUiClass::RestoreUiState(QSettings&) {}

std::unique_ptr<QSettings> OpenUiSettings() {
    const std::filesystem::path file = PathManager.AbsolutePath("appdata") / "settings.ini";
    return std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
}

void ForEachUiObject(QObject* root, void (InterfaceUiClass::*operation)()) {
    if (root == nullptr) return;
    // A copy: an operation may add children (actions, shortcuts) while its parent is walked.
    const QObjectList children = root->children();
    for (QObject* child : children) ForEachUiObject(child, operation);
    if (auto* participant = dynamic_cast<InterfaceUiClass*>(root)) (participant->*operation)();
}

void ForEachUiObjectWith(QObject* root, void (InterfaceUiClass::*operation)(QSettings&),
                         QSettings& settings) {
    if (root == nullptr) return;
    const QObjectList children = root->children();
    for (QObject* child : children) ForEachUiObjectWith(child, operation, settings);
    if (auto* participant = dynamic_cast<InterfaceUiClass*>(root)) {
        (participant->*operation)(settings);
    }
}

void ConnectAllSignals(InterfaceUiClass& window) {
    ForEachUiObject(dynamic_cast<QObject*>(&window), &InterfaceUiClass::ConnectSignals);
}

void SetAllTexts(InterfaceUiClass& window) {
    ForEachUiObject(dynamic_cast<QObject*>(&window), &InterfaceUiClass::SetTexts);
}

void SaveAllUiStates(InterfaceUiClass& window, QSettings& settings) {
    ForEachUiObjectWith(dynamic_cast<QObject*>(&window), &InterfaceUiClass::SaveUiState, settings);
}

void RestoreAllUiStates(InterfaceUiClass& window, QSettings& settings) {
    ForEachUiObjectWith(dynamic_cast<QObject*>(&window), &InterfaceUiClass::RestoreUiState,
                        settings);
}

void NotifyApplicationClosure(QObject* root) {
    ForEachUiObject(root, &InterfaceUiClass::OnApplicationClosure);
}

}  // namespace Gui
