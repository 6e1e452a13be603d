// Entry point. Brings up the foundation (named directories, application timer, logger), applies
// the one command-line switch, writes the "System information" block, starts the controller
// (document, printer profiles, thread limit), runs, and shuts down: the controller first, then the
// run time logged and the logger drained. The GUI will sit between start-up and shutdown.
#include <cstring>
#include <exception>
#include <string>

#include "base/Logger.h"
#include "base/StaticInitialization.h"
#include "base/StringUtils.h"
#include "base/SystemInfo.h"
#include "base/Timer.h"
#include "controller/Controller.h"

namespace {

using Severity = Base::Logger::Severity;

void LogMessage(std::string&& text) { BaseLogger.Log(Severity::Message, std::move(text), "", 0); }

void LogSystemValue(const std::string& format, const std::string& value) {
    if (value == "<unknown>") return;
    LogMessage(Base::Format(format.c_str(), value.c_str()));
}

void LogSystemInformation() {
    const Base::OSInfo os;
    LogMessage(Base::Format("System information"));
    LogMessage(Base::Format(" Operating System:"));
    LogMessage(Base::Format("  type: %s", os.Name().c_str()));
    LogSystemValue("  version: %s", os.Version());
    LogSystemValue("  kernel: %s", os.Kernel());
    LogMessage(Base::Format("  architecture: %s", os.Is32Bit() ? "32 bit" : "64 bit"));
    LogMessage(
        Base::Format("  endianess: %s", os.IsLittleEndian() ? "little endian" : "big endian"));
    if (os.Name() != "macOS") {
        const Base::MainboardInfo board;
        LogMessage(Base::Format(" Motherboard:"));
        LogMessage(Base::Format("  vendor: %s", board.Vendor().c_str()));
        LogMessage(Base::Format("  name: %s", board.Name().c_str()));
        LogMessage(Base::Format("  version: %s", board.Version().c_str()));
    }
    LogMessage(Base::Format(" CPUs:"));
    for (const Base::CPUInfo& cpu : Base::GetCPUInfos()) {
        LogMessage(Base::Format("  vendor: %s", cpu.Vendor().c_str()));
        LogMessage(Base::Format("  model: %s", cpu.Model().c_str()));
        LogMessage(Base::Format("  physical cores: %d", cpu.PhysicalCores()));
        LogMessage(Base::Format("  logical cores: %d", cpu.LogicalCores()));
    }
    LogMessage(Base::Format(" RAM:"));
    const int64_t mebibytes = Base::TotalMemorySize(Base::GetMemoryModules()) / 1048576;
    LogMessage(Base::Format("  size: %d MiB", static_cast<int>(mebibytes)));
}

void StartUp(int argc, char** argv) {
    Base::StaticInitialization({});
    if (argc >= 2 && std::strcmp(argv[1], "--verbose") == 0) {
        BaseLogger.SetMinimumSeverity(Severity::Debug);
    }
    LogSystemInformation();
    BaseLogger.Log(Severity::Debug, Base::Format("%s starting.", argv[0]), "", 0);
    ControllerSingleton.Initialize();
}

void ShutDown() {
    try {
        ControllerSingleton.Shutdown();
    } catch (const std::exception& exception) {
        BaseLogger.Log(Severity::Fatal, exception.what(), "", 0);
    }
    BaseLogger.Log(Severity::Debug,
                   Base::Format("Shutting down. The application ran for %f seconds.",
                                ApplicationTimer.GetTime(Base::TimerUnits::Seconds)),
                   "", 0);
    BaseLogger.Shutdown(true);
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    try {
        StartUp(argc, argv);
        ShutDown();
    } catch (const std::exception& exception) {
        BaseLogger.Log(Severity::Fatal, exception.what(), "", 0);
        // A failed start must be visible to whoever started the program.
        exitCode = 1;
        ShutDown();
    }
    return exitCode;
}
