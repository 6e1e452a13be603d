#include "gui/kit/InterfaceUiClass.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <algorithm>
#include <fstream>
#include <iterator>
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

// The settings object writes text only, its own escapes for anything else: control bytes mean
// the file is not one it wrote, and it would read them as keys and write them back.
bool HoldsControlBytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::any_of(
        std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f;
        });
}

}  // namespace

// A settings file that cannot be read is kept before anything rewrites it, under a backup name
// of its own ("settings.ini.bck", then numbered), so that an earlier backup stays. One that
// cannot even be opened (no permission, a named pipe, a folder) is moved aside before the
// settings object touches it; one that is not text is copied and emptied (through a symbolic
// link, which stays); one that opens but does not parse is copied.
std::unique_ptr<QSettings> OpenUiSettings() {
    const std::filesystem::path file = PathManager.AbsolutePath("appdata") / "settings.ini";
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        if (Base::IsSpecialFile(file) || !std::ifstream(file).is_open()) {
            try {
                logKept(file, Base::MoveToBackup(file));
            } catch (const std::exception& failure) {
                BaseLogger.Log(Base::Logger::Severity::Error, failure.what(), "", 0);
            }
        } else if (HoldsControlBytes(file)) {
            try {
                const std::filesystem::path backup = Base::KeepBackup(file);
                std::ofstream(file, std::ios::binary | std::ios::trunc);
                logKept(file, backup);
            } catch (const std::exception& failure) {
                BaseLogger.Log(Base::Logger::Severity::Error, failure.what(), "", 0);
            }
        }
    }
    auto settings =
        std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat);
    if (settings->status() != QSettings::NoError && std::filesystem::is_regular_file(file, error)) {
        try {
            logKept(file, Base::KeepBackup(file));
        } catch (const std::exception& failure) {
            BaseLogger.Log(Base::Logger::Severity::Error, failure.what(), "", 0);
        }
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
