// Helpers of the shell's tests: a fresh per-user folder for the whole test program, one shared
// application object set up like the program's own (fonts, icons, style, sheet), log capture,
// and answering modal boxes from a timer.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/PathManager.h"
#include "base/StaticInitialization.h"
#include "gui/kit/Icons.h"
#include "gui/kit/StyleSheet.h"
#include "gui/window/Application.h"

namespace GuiTest {

// Runs the event loop until the condition holds; false once the time is up. Between rounds the
// thread sleeps a little, so the workers a test waits on keep the processor: a loop that only
// polled would take a whole core from them.
inline bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

inline std::filesystem::path MakeTemporaryDirectory() {
    std::string pattern = std::filesystem::temp_directory_path() / "lumetra-gui-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return std::filesystem::canonical(pattern);
}

// Every main window draws its design view with Mesa's CPU driver, which the Vulkan loader unloads
// with the instance; what the driver keeps to exit would then come from an unknown module that no
// leak suppression names, so the driver stays loaded.
inline void KeepVulkanDriverLoaded() {
    for (const char* library : {"libvulkan_lvp.so", "libVkLayer_MESA_device_select.so"})
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
}

// The foundation, started once per test program with HOME in a temporary folder, so that the
// settings file and the logs of the tests never touch the user's. A test that starts the program
// again as a child process hands it its folder in LUMETRA_TEST_HOME.
inline void EnsureFoundation() {
    static const bool started = [] {
        KeepVulkanDriverLoaded();
        const char* given = getenv("LUMETRA_TEST_HOME");
        const std::filesystem::path home =
            given != nullptr && *given != '\0' ? std::filesystem::path(given) : MakeTemporaryDirectory();
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        Base::StaticInitialization({});
        return true;
    }();
    (void)started;
}

inline std::filesystem::path SettingsFile() {
    EnsureFoundation();
    return PathManager.AbsolutePath("appdata") / "settings.ini";
}

inline std::unique_ptr<QApplication>& SharedApplicationSlot() {
    static std::unique_ptr<QApplication> application;
    return application;
}

// The application object as start-up builds it, without the window.
inline QApplication& SharedApplication() {
    EnsureFoundation();
    std::unique_ptr<QApplication>& slot = SharedApplicationSlot();
    if (!slot && qApp == nullptr) {
        static int argc = 1;
        static char name[] = "gui_tests";
        static char* argv[] = {name, nullptr};
        Gui::InitResources();
        slot = std::make_unique<QApplication>(argc, argv);
        Gui::SetApplicationFont();
        if (Gui::Icons.isEmpty()) Gui::RegisterIcons(Gui::Icons);
        QApplication::setStyle(Gui::CreateSpectrumStyle());
        slot->setStyleSheet(Gui::ApplicationStyleSheet());
    }
    return *qApp;
}

// Before a test that builds its own application object (start-up in process).
inline void DropSharedApplication() { SharedApplicationSlot().reset(); }

// Answers the next modal message box with the given button, from the event loop.
inline void AnswerNextMessageBox(QMessageBox::StandardButton button) {
    QTimer::singleShot(0, [button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr)
            box->button(button)->click();
        else
            AnswerNextMessageBox(button);
    });
}

inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream content;
    content << stream.rdbuf();
    return content.str();
}

// Lines of a log file without their "HH:MM:SS " stamp.
inline std::vector<std::string> LogLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream stream(ReadFile(file));
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line.size() > 9 ? line.substr(9) : line);
    return lines;
}

// Sends the global logger to a fresh file of its own; returns the file's path.
inline std::filesystem::path CaptureLog(const std::string& name) {
    EnsureFoundation();
    const std::filesystem::path folder = MakeTemporaryDirectory();
    BaseLogger.Init(folder, name);
    BaseLogger.SetMinimumSeverity(Base::Logger::Severity::Message);
    return folder / (name + ".log");
}

}  // namespace GuiTest
