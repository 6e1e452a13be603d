// The GUI half of start-up and shutdown: the holder of the application object and the main
// window, the GUI set-up (resources, Qt message routing, fonts, icons, style, window) and its
// teardown.
#pragma once

#include <QtGlobal>

class QApplication;
class QMessageLogContext;
class QString;

namespace Gui {

class ApplicationWindow;

// Owns the application object and the window; the window goes first.
struct Application {
    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    QApplication* application = nullptr;
    ApplicationWindow* window = nullptr;
    // Steps of shutdown already run (each runs at most once).
    unsigned shutdownSteps = 0;
};

// Registers the compiled-in resource bundle; returns 1.
int InitResources();
// Registers the bundled Source Sans Pro faces and makes the family the application's font.
void SetApplicationFont();
void InstallQtMessageHandler();
void QtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Throws std::runtime_error when no display can be used (none named, or the named one cannot be
// opened), before anything of Qt's platform layer starts.
void CheckDisplay();

void SetUpGui(Application& holder, int& argc, char** argv);
void TearDownGui(Application& holder);

}  // namespace Gui
