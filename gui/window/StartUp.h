// The program's start-up and shutdown around the event loop, and the entry point's body.
#pragma once

#include <filesystem>
#include <string>

class QWidget;

namespace Gui {
struct Application;
}

// Foundation, the "--verbose" switch, the system-information block, the controller and the GUI.
void StartUp(Gui::Application& holder, int& argc, char** argv);
// GUI teardown, controller shutdown, the run time, the logger. Never throws; each step runs at
// most once per holder, also when called again.
void ShutDown(Gui::Application& holder);
// The "System information" block, read from the system below root.
void LogSystemInformation(const std::filesystem::path& root = "/");
void LogSystemValue(const std::string& format, const std::string& value);
// What start-up could not keep of the user's printer files, in a box over the shown window
// (none when everything was kept).
void ShowStartUpNotices(QWidget* window);
// Writes the user's printer files while the window is still there and tells the user in a box
// over it what could not be written, and where a version another program wrote meanwhile is
// kept; shutdown writes them again.
void SavePrinterProfilesTellingFailures(QWidget* window);
// Start-up, the window with the start-up notices, the event loop, the printer files saved and
// shutdown; 0, or 1 after a failure logged as Fatal.
int RunApplication(int argc, char** argv);
