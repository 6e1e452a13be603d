#include "gui/kit/InterfaceUiClass.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <fstream>
#include <system_error>

#include "base/Logger.h"
#include "base/PathManager.h"
#include "base/RegularFile.h"
#include "base/StringUtils.h"

namespace Gui {

InterfaceUiClass::~InterfaceUiClass() = default;
void InterfaceUiClass::SaveUiState(QSettings&) {}
void InterfaceUiClass::RestoreUiState(QSettings&) {}

namespace {

void logKept(const std::filesystem::path& file, const std::filesystem::path& backup) {
    BaseLogger.Log(
        Base::Logger::Severity::Warning,
        Base::Format("%s cannot be read; it is kept as %s", file.c_str(), backup.c_str()), "", 0);
}

}  // namespace

// A settings file that cannot be read is kept as "settings.ini.bck" before anything rewrites
// it. One that cannot even be opened (no permission, a named pipe, a folder) is moved aside
// before the settings object touches it; one that opens but does not parse is copied.
std::unique_ptr<QSettings> OpenUiSettings() {
    const std::filesystem::path file = PathManager.AbsolutePath("appdata") / "settings.ini";
    const std::filesystem::path backup = file.string() + ".bck";
    std::error_code error;
    if (std::filesystem::exists(file, error) &&
        (Base::IsSpecialFile(file) || !std::ifstream(file).is_open())) {
        std::filesystem::remove_all(backup, error);
        std::filesystem::rename(file, backup, error);
        logKept(file, backup);
    }
    auto settings =
        std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
    if (settings->status() != QSettings::NoError && std::filesystem::is_regular_file(file, error)) {
        std::filesystem::copy_file(file, backup, std::filesystem::copy_options::overwrite_existing,
                                   error);
        logKept(file, backup);
    }
    return settings;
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
