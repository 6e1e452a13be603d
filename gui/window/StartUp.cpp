/*
 * Runs the program's life from start-up to shutdown. RunApplication calls StartUp, which sets up
 * static state, picks the log level, logs the machine's details, initializes the controller and
 * builds the GUI. It then shows the window, raises any printer-profile notices, runs the event
 * loop and saves the printer profiles. ShutDown runs four steps whose bits are recorded in the
 * holder, so a second call after a failure skips the steps already begun. Any exception is logged,
 * reported to standard error and, before the window has shown, in a message box, and the exit code
 * becomes 1.
 */
#include "gui/window/StartUp.h"

#include <QApplication>
#include <QMessageBox>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/StaticInitialization.h"
#include "base/StringUtils.h"
#include "base/SystemInfo.h"
#include "base/Timer.h"
#include "controller/Controller.h"
#include "gui/window/Application.h"
#include "gui/window/ApplicationWindow.h"
#include "rendering/vulkan/VulkanRenderer.h"

namespace {

using Severity = Base::Logger::Severity;

void LogMessage(std::string&& text) { BaseLogger.Log(Severity::Message, std::move(text), "", 0); }

void InitializeController() { ControllerSingleton.Initialize(); }

// After the last view: the viewport's device state is released before the documents go.
void ShutdownController() {
    Viewport::ShutdownRenderers();
    ControllerSingleton.Shutdown();
}

enum ShutdownStep : unsigned {
    // Each step is one bit, so the holder's single mask records any mix of finished steps.
    GuiTornDown = 1,
    ControllerShutDown = 2,
    RunTimeLogged = 4,
    LoggerStopped = 8,
};

// Runs a step once; a failure is logged and the remaining steps go on.
template <typename Step>
void RunShutdownStep(Gui::Application& holder, ShutdownStep step, Step&& run) {
    if (holder.shutdownSteps & step) return;
    // The bit is set before the step runs, so a step that throws is not tried again by a later
    // ShutDown.
    holder.shutdownSteps |= step;
    try {
        run();
    } catch (const std::exception& exception) {
        BaseLogger.Log(Severity::Fatal, exception.what(), "", 0);
    } catch (...) {
        BaseLogger.Log(Severity::Fatal, "Unknown failure during shutdown.", "", 0);
    }
}

// A failure before the window showed goes to a message box as well: whoever started the program
// from the desktop sees neither standard output nor the log. Without a display there is no box.
void ShowFailureBeforeWindow(const Gui::Application& holder, int& argc, char** argv,
                             const char* text) {
    // Once the window is visible, the failure is left to the log and to standard error.
    if (holder.window != nullptr && holder.window->isVisible()) return;
    try {
        Gui::CheckDisplay();
    } catch (const std::exception&) {
        return;
    }
    std::unique_ptr<QApplication> own;
    // A message box needs a QApplication. When none exists, one is made for this box only and
    // destroyed on return.
    if (QApplication::instance() == nullptr) own = std::make_unique<QApplication>(argc, argv);
    QMessageBox::critical(nullptr, QStringLiteral("Lumetra"), QString::fromUtf8(text));
}

}  // namespace

void LogSystemValue(const std::string& format, const std::string& value) {
    // Values the system query could not read are left out of the log altogether.
    if (value == "<unknown>") return;
    LogMessage(Base::Format(format.c_str(), value.c_str()));
}

void LogSystemInformation(const std::filesystem::path& root) {
    const Base::OSInfo os(root);
    LogMessage(Base::Format("System information"));
    LogMessage(Base::Format(" Operating System:"));
    LogMessage(Base::Format("  type: %s", os.Name().c_str()));
    LogSystemValue("  version: %s", os.Version());
    LogSystemValue("  kernel: %s", os.Kernel());
    LogMessage(Base::Format("  architecture: %s", os.Is32Bit() ? "32 bit" : "64 bit"));
    LogMessage(
        Base::Format("  endianess: %s", os.IsLittleEndian() ? "little endian" : "big endian"));
    // On macOS the motherboard section is skipped entirely.
    if (os.Name() != "macOS") {
        const Base::MainboardInfo board(root);
        LogMessage(Base::Format(" Motherboard:"));
        LogMessage(Base::Format("  vendor: %s", board.Vendor().c_str()));
        LogMessage(Base::Format("  name: %s", board.Name().c_str()));
        LogMessage(Base::Format("  version: %s", board.Version().c_str()));
    }
    LogMessage(Base::Format(" CPUs:"));
    for (const Base::CPUInfo& cpu : Base::GetCPUInfos(root)) {
        LogMessage(Base::Format("  vendor: %s", cpu.Vendor().c_str()));
        LogMessage(Base::Format("  model: %s", cpu.Model().c_str()));
        LogMessage(Base::Format("  physical cores: %d", cpu.PhysicalCores()));
        LogMessage(Base::Format("  logical cores: %d", cpu.LogicalCores()));
    }
    LogMessage(Base::Format(" RAM:"));
    // 1048576 bytes make one MiB; for example, 17179869184 bytes log as 16384 MiB.
    const int64_t mebibytes = Base::TotalMemorySize(Base::GetMemoryModules(root)) / 1048576;
    LogMessage(Base::Format("  size: %d MiB", static_cast<int>(mebibytes)));
}

void StartUp(Gui::Application& holder, int& argc, char** argv) {
    Base::StaticInitialization({});
    // Debug logging is turned on only when "--verbose" is the first argument.
    if (argc >= 2 && std::strcmp(argv[1], "--verbose") == 0) {
        BaseLogger.SetMinimumSeverity(Severity::Debug);
    }
    LogSystemInformation();
    BaseLogger.Log(Severity::Debug, Base::Format("%s starting.", argv[0]), "", 0);
    // The controller exists before the GUI that uses it is built.
    InitializeController();
    Gui::SetUpGui(holder, argc, argv);
}

void ShutDown(Gui::Application& holder) {
    // The GUI goes before the controller, and the logger is stopped last so that the earlier steps
    // can still log their failures.
    RunShutdownStep(holder, GuiTornDown, [&] { Gui::TearDownGui(holder); });
    RunShutdownStep(holder, ControllerShutDown, [] { ShutdownController(); });
    // The last line of a verbose log: the run ended in order.
    RunShutdownStep(holder, RunTimeLogged, [] {
        BaseLogger.Log(Severity::Debug,
                       Base::Format("Shutting down. The application ran for %f seconds.",
                                    ApplicationTimer.GetTime(Base::TimerUnits::Seconds)),
                       "", 0);
    });
    RunShutdownStep(holder, LoggerStopped, [] { BaseLogger.Shutdown(true); });
}

// Window-modal and opened without waiting: the event loop runs on.
void ShowStartUpNotices(QWidget* window) {
    const std::vector<std::string> notices = ControllerSingleton.PrinterProfileNotices();
    if (notices.empty()) return;
    std::string text;
    // Notices are separated by a blank line; for example, "a" and "b" give "a\n\nb".
    for (const std::string& notice : notices) text += (text.empty() ? "" : "\n\n") + notice;
    auto* box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("StartUpNotices"));
    // The box deletes itself when closed, because nothing else holds it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Lumetra"));
    // Plain text keeps notice text from being read as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromUtf8(text.c_str()));
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

// Modal: the program ends once the user has read it.
void SavePrinterProfilesTellingFailures(QWidget* window) {
    const std::vector<std::string> failures = ControllerSingleton.SavePrinterProfiles();
    if (failures.empty()) return;
    std::string text;
    for (const std::string& failure : failures) text += (text.empty() ? "" : "\n\n") + failure;
    QMessageBox box(window);
    box.setObjectName(QStringLiteral("PrinterProfileSaveFailures"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Lumetra"));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromUtf8(text.c_str()));
    box.setStandardButtons(QMessageBox::Ok);
    // Runs its own modal loop, since QApplication::exec has already returned at this point.
    box.exec();
}

int RunApplication(int argc, char** argv) {
    Gui::Application holder;
    int exitCode = 0;
    try {
        StartUp(holder, argc, argv);
        holder.window->show();
        ShowStartUpNotices(holder.window);
        QApplication::exec();
        // Profiles are saved only after the event loop has ended, and before the GUI is torn down,
        // so the box still has its parent window.
        SavePrinterProfilesTellingFailures(holder.window);
        ShutDown(holder);
    } catch (const std::exception& exception) {
        // A failed run must be visible to whoever started the program: standard error gets the
        // line too (the logger writes it there itself only while it is not running).
        if (BaseLogger.Initialized()) std::cerr << "Fatal: " << exception.what() << std::endl;
        BaseLogger.Log(Severity::Fatal, exception.what(), "", 0);
        exitCode = 1;
        ShowFailureBeforeWindow(holder, argc, argv, exception.what());
        // ShutDown skips the steps a failed earlier call already began. Failures inside the steps
        // are caught and logged, so this handler always reaches its return.
        ShutDown(holder);
    }
    return exitCode;
}
