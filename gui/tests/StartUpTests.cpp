#include <gtest/gtest.h>

#include <QAction>
#include <QFontInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "gui/window/Application.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/StartUp.h"

namespace {

void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A memory-device entry (SMBIOS type 17) of the given size in MiB.
std::string MemoryDevice(uint16_t mebibytes) {
    std::string bytes(0x28, '\0');
    bytes[0] = 17;
    bytes[1] = 0x28;
    bytes[0x0C] = static_cast<char>(mebibytes & 0xFF);
    bytes[0x0D] = static_cast<char>(mebibytes >> 8);
    return bytes + std::string(2, '\0');
}

std::string CpuBlock(int processor, int package) {
    return "processor\t: " + std::to_string(processor) +
           "\nvendor_id\t: GenuineTest\nmodel name\t: Test CPU " + std::to_string(package) +
           "\nphysical id\t: " + std::to_string(package) + "\nsiblings\t: 2\ncpu cores\t: 1\n\n";
}

bool Contains(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

bool ContainsPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

TEST(StartUp, SystemInformationBlockFromTheReaders) {
    const std::filesystem::path root = GuiTest::MakeTemporaryDirectory();
    WriteText(root / "etc/os-release", "PRETTY_NAME=\"macOS\"\nBUILD_ID=<unknown>\n");
    WriteText(root / "proc/sys/kernel/osrelease", "23.1.0\n");
    WriteText(root / "proc/sys/kernel/arch", "x86_64\n");
    WriteText(root / "proc/cpuinfo", CpuBlock(0, 0) + CpuBlock(1, 0) + CpuBlock(2, 1) + CpuBlock(3, 1));
    WriteText(root / "sys/firmware/dmi/entries/17-0/raw", MemoryDevice(8192));
    WriteText(root / "sys/firmware/dmi/entries/17-1/raw", MemoryDevice(8192));
    const std::filesystem::path log = GuiTest::CaptureLog("system");
    LogSystemInformation(root);
    BaseLogger.Shutdown(true);
    const std::vector<std::string> expected = {
        "Message: System information", "Message:  Operating System:", "Message:   type: macOS",
        "Message:   kernel: 23.1.0", "Message:   architecture: 64 bit",
        "Message:   endianess: little endian", "Message:  CPUs:", "Message:   vendor: GenuineTest",
        "Message:   model: Test CPU 0", "Message:   physical cores: 1", "Message:   logical cores: 2",
        "Message:   vendor: GenuineTest", "Message:   model: Test CPU 1", "Message:   physical cores: 1",
        "Message:   logical cores: 2", "Message:  RAM:", "Message:   size: 16384 MiB"};
    EXPECT_EQ(GuiTest::LogLines(log), expected);
}

TEST(StartUp, QtMessagesGoToTheLogWithTheirContext) {
    const std::filesystem::path log = GuiTest::CaptureLog("qt");
    Gui::QtMessageHandler(QtWarningMsg, QMessageLogContext(), QStringLiteral("careful 100%d"));
    Gui::QtMessageHandler(QtCriticalMsg, QMessageLogContext("file.cpp", 12, "void f()", "category"),
                          QStringLiteral("broken"));
    Gui::QtMessageHandler(QtDebugMsg, QMessageLogContext(), QStringLiteral("hidden below Message"));
    BaseLogger.Shutdown(true);
    const std::vector<std::string> expected = {"Warning: Warning: careful 100%d (:0, )",
                                               "Error: Critical: broken (file.cpp:12, void f())"};
    EXPECT_EQ(GuiTest::LogLines(log), expected);
}

class StartUpInProcess : public testing::Test {
protected:
    void SetUp() override {
        GuiTest::SharedApplication();  // the foundation, and the resources registered
        GuiTest::DropSharedApplication();
        std::filesystem::remove(GuiTest::SettingsFile());
        Gui::ApplicationWindow::FirstShowPending = true;
    }
    void TearDown() override { Gui::ApplicationWindow::FirstShowPending = true; }

    // Runs start-up and shutdown with the arguments; returns the log's lines.
    std::vector<std::string> Run(std::vector<std::string> arguments) {
        const std::filesystem::path log = GuiTest::CaptureLog("run");
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(arguments.size());
        Gui::Application holder;
        StartUp(holder, argc, argv.data());
        EXPECT_NE(holder.window, nullptr);
        EXPECT_NE(holder.application, nullptr);
        EXPECT_EQ(Gui::ApplicationWindowInstance, holder.window);
        ShutDown(holder);
        EXPECT_EQ(holder.window, nullptr);
        EXPECT_EQ(holder.application, nullptr);
        EXPECT_EQ(Gui::ApplicationWindowInstance, nullptr);
        ShutDown(holder);  // a second call runs nothing again
        return GuiTest::LogLines(log);
    }
};

TEST_F(StartUpInProcess, StartAndShutdownLinesOnlyWhenVerbose) {
    struct Case {
        std::vector<std::string> arguments;
        bool verbose;
    };
    const Case cases[] = {
        {{"lumetra"}, false},
        {{"lumetra", "--verbose"}, true},
        {{"lumetra", "--VERBOSE"}, false},
        {{"lumetra", "-x", "--verbose"}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.back());
        const std::vector<std::string> lines = Run(test.arguments);
        EXPECT_TRUE(Contains(lines, "Message: System information"));
        EXPECT_EQ(Contains(lines, "Debug: lumetra starting."), test.verbose);
        // The last line of a verbose run, after everything else was written.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(ContainsPrefix(lines, "Debug: Shutting down."), test.verbose);
        if (test.verbose)
            EXPECT_EQ(lines.back().rfind("Debug: Shutting down. The application ran for ", 0), 0u)
                << lines.back();
        EXPECT_TRUE(ContainsPrefix(lines, "Message: screenChanged: "));
        EXPECT_FALSE(ContainsPrefix(lines, "Fatal:"));
    }
}

// Saves a PNG of the widget (and of an open popup beside it) for people to look at.
void SaveScreenshot(const QPixmap& pixmap, const char* name) {
    const std::filesystem::path folder = std::filesystem::path(LUMETRA_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    // One file per platform plugin: the offscreen and the X server runs may overlap.
    const std::string file = QGuiApplication::platformName().toStdString() + "-" + name;
    EXPECT_TRUE(pixmap.save(QString::fromStdString((folder / file).string()), "PNG"));
}

TEST_F(StartUpInProcess, ShowsTheStyledWindowAndClosesThroughTheExitBox) {
    const std::filesystem::path log = GuiTest::CaptureLog("window");
    std::string program = "lumetra";
    char* argv[] = {program.data(), nullptr};
    int argc = 1;
    Gui::Application holder;
    StartUp(holder, argc, argv);
    Gui::ApplicationWindow& window = *holder.window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("Source Sans Pro"));
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(window.TabWidget()->tabBar()->tabText(window.TabWidget()->currentIndex()), QStringLiteral("Design"));
    QTest::qWait(50);
    // Without a window manager no frame is drawn: the test writes the title above the window.
    QPixmap shot = window.grab();
    shot.setDevicePixelRatio(1.0);  // drawn pixel for pixel below the title
    QPixmap titled(shot.width(), shot.height() + 32);
    titled.fill(QColor(213, 213, 213));
    {
        QPainter painter(&titled);
        painter.drawText(QRect(0, 0, titled.width(), 32), Qt::AlignCenter, window.windowTitle());
        painter.drawPixmap(0, 32, shot);
    }
    SaveScreenshot(titled, "window.png");

    // The Help menu opened: the window with the popup drawn where it shows.
    QMenu* help = window.findChild<QMenu*>(QStringLiteral("ApplicationMenuHelp"));
    ASSERT_NE(help, nullptr);
    window.menuBar()->setActiveAction(help->menuAction());
    QTest::qWait(100);
    ASSERT_TRUE(help->isVisible());
    QPixmap composed = window.grab();
    {
        QPainter painter(&composed);
        painter.drawPixmap(window.mapFromGlobal(help->pos()), help->grab());
    }
    SaveScreenshot(composed, "window-help-menu.png");
    help->close();

    GuiTest::AnswerNextMessageBox(QMessageBox::Ok);
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    QApplication::exec();
    EXPECT_FALSE(window.isVisible());
    ShutDown(holder);
    const std::vector<std::string> lines = GuiTest::LogLines(log);
    EXPECT_FALSE(ContainsPrefix(lines, "Fatal:"));
    EXPECT_FALSE(ContainsPrefix(lines, "Error:"));
    // The style sheet asks for no size that Qt has to refuse.
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("setMaximumSize"), std::string::npos) << line;
}

// A corrupt profile file stops the program before any window: the text of the Fatal lines is
// shown in a box as well, and the file stays as it was.
TEST(StartUpFailure, CorruptProfilesShowTheirTextInABox) {
    GuiTest::SharedApplication();
    const std::filesystem::path profiles =
        PathManager.AbsolutePath("appdata/printers") / "profiles.json";
    WriteText(profiles, "[{\"broken\": ");
    const std::filesystem::path log = GuiTest::CaptureLog("failure");
    // Start-up runs the event loop before the box shows: look again until it is there.
    QString shown;
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QTimer::singleShot(10, answer);
            return;
        }
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    };
    QTimer::singleShot(0, answer);
    std::string program = "lumetra";
    char* argv[] = {program.data(), nullptr};
    EXPECT_EQ(RunApplication(1, argv), 1);

    const std::string failure = "Failed to load user-defined profiles from " + profiles.string();
    const std::string advice = "Fix or remove the file and restart the application";
    EXPECT_TRUE(shown.startsWith(QString::fromStdString(failure + "\n" + advice + "\n\n")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("parse error")) << shown.toStdString();
    const std::vector<std::string> lines = GuiTest::LogLines(log);
    EXPECT_TRUE(Contains(lines, "Fatal: " + failure));
    EXPECT_TRUE(Contains(lines, "Fatal: " + advice));
    EXPECT_EQ(GuiTest::ReadFile(profiles), "[{\"broken\": ");
    std::filesystem::remove(profiles);
}

}  // namespace
