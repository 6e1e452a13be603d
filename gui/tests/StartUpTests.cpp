#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "DesignTestSupport.h"
#include "GuiTestSupport.h"
#include "base/PathManager.h"
#include "controller/Controller.h"
#include "gui/design/DesignTab.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/jobs/LongRunningJobs.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/preview/PreviewSidePanel.h"
#include "gui/preview/PreviewTab.h"
#include "gui/printer/PrinterProfileSelector.h"
#include "gui/printer/PrinterProfileSettings.h"
#include "gui/window/Application.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/StartUp.h"
#include "printer/Profile.h"
#include "printer/ProfileJson.h"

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

    // Runs start-up with the arguments, which stay alive for the run, as the argument vector.
    void Start(Gui::Application& holder, std::vector<std::string>& arguments) {
        argv.clear();
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        argc = static_cast<int>(arguments.size());
        StartUp(holder, argc, argv.data());
    }

    // Runs start-up and shutdown with the arguments; returns the log's lines.
    std::vector<std::string> Run(std::vector<std::string> arguments) {
        const std::filesystem::path log = GuiTest::CaptureLog("run");
        Gui::Application holder;
        Start(holder, arguments);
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

    // Edits profiles.json from outside during a run, then saves it before the window goes, the
    // save refused (a description over the list bound) or not; checks the box and the files.
    void SaveAfterAnOutsideEdit(bool refused);

    std::vector<char*> argv;
    int argc = 0;  // the application object keeps a reference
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
        if (test.verbose) {
            EXPECT_EQ(lines.back().rfind("Debug: Shutting down. The application ran for ", 0), 0u)
                << lines.back();
        }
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
    std::vector<std::string> arguments = {"lumetra"};
    Gui::Application holder;
    Start(holder, arguments);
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

// Closing the window while a preview renders, as a user does: the render is canceled rather than
// waited for, nothing its progress reports write into goes before it has stopped, and the run
// ends in order with the shutdown line last in its verbose log.
TEST_F(StartUpInProcess, ClosingTheWindowDuringAPreviewRenderCancelsIt) {
    if (qgetenv("QT_QPA_PLATFORM") != "xcb")
        GTEST_SKIP() << "runs under xvfb-run (gui.ClosingDuringRenderUnderXvfb)";
    const std::filesystem::path log = GuiTest::CaptureLog("closing");
    std::vector<std::string> arguments = {"lumetra", "--verbose"};
    Gui::Application holder;
    Start(holder, arguments);
    Gui::ApplicationWindow& window = *holder.window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The image viewer is not found here: its failure box is answered, and so is the exit box.
    const std::filesystem::path folder = GuiTest::MakeTemporaryDirectory();
    const std::filesystem::path savedBin = PathManager.AbsolutePath("bin");
    PathManager.RegisterAbsolutePath("bin", folder);
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        if (box->windowTitle() == QStringLiteral("Application exit"))
            box->button(QMessageBox::Ok)->click();
        else if (QPushButton* button = box->defaultButton())
            button->click();
        else
            box->accept();
    });
    answerer.start(10);

    // A bunny and a cube on the tray, through the window's own loading jobs.
    Gui::SceneExplorer* explorer = Gui::DesignTabInstance->Explorer();
    const std::filesystem::path cube = folder / "cube.stl";
    DesignTest::WriteBoxStl(cube, 20, 20, 20);
    const std::pair<std::filesystem::path, Base::LengthUnitType> models[] = {
        {std::filesystem::path(LUMETRA_TESTDATA_DIR) / "bunny" / "bunny.obj",
         Base::LengthUnitType::CM},
        {cube, Base::LengthUnitType::MM}};
    for (const auto& [file, unit] : models) {
        const int before = explorer->Tree()->topLevelItemCount();
        Gui::TrackingWidget* card = Gui::LongRunningJobs::LoadModels(
            QString::fromStdString(file.string()), static_cast<int>(unit));
        ASSERT_NE(card, nullptr);
        card->Start();
        ASSERT_TRUE(GuiTest::WaitUntil(
            [&] { return explorer->Tree()->topLevelItemCount() == before + 1; }, 120000));
    }
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return window.LongRunningActionsEnabled(); }, 60000));

    Gui::PreviewSidePanel* panel = Gui::PreviewTabInstance->SidePanel();
    panel->WidthSpinBox()->setValue(160);
    panel->HeightSpinBox()->setValue(120);
    panel->SampleCountSpinBox()->setValue(256);
    Gui::PreviewTabInstance->findChild<QAction*>(QStringLiteral("ActionRender"))->trigger();
    const QList<Gui::TrackingWidget*> cards = Gui::ProgressTrackerInstance->JobList()->Cards();
    ASSERT_FALSE(cards.isEmpty());
    Gui::TrackingWidget* render = cards.front();
    ASSERT_EQ(render->JobState().type, Base::JobType::Previewing);
    // Some passes, each with progress reports that read and denoise the film, are done; the
    // render still has most of its samples to go.
    const QPointer<QProgressBar> bar =
        render->findChild<QProgressBar*>(QStringLiteral("TrackingWidgetJobProgressBar"));
    ASSERT_FALSE(bar.isNull());
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return bar.isNull() || bar->value() >= 10; }, 600000));
    ASSERT_TRUE(render->HasJob());

    QElapsedTimer closing;
    closing.start();
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    QApplication::exec();
    EXPECT_FALSE(window.isVisible());
    ShutDown(holder);
    // Far less than the rest of the render would take.
    EXPECT_LT(closing.elapsed(), 60000);
    PathManager.RegisterAbsolutePath("bin", savedBin);
    std::filesystem::remove_all(folder);

    const std::vector<std::string> lines = GuiTest::LogLines(log);
    EXPECT_TRUE(ContainsPrefix(lines, "Debug: Previewing - job finished with status: 2"));
    EXPECT_FALSE(ContainsPrefix(lines, "Message: Finished rendering 256/256 spp"));
    EXPECT_FALSE(ContainsPrefix(lines, "Fatal:"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Debug: Shutting down. The application ran for ", 0), 0u)
        << lines.back();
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

// What start-up could not keep of the user's printer files is shown over the window, which
// goes on running; the notice names the backup, which holds the file as it was.
TEST_F(StartUpInProcess, LostProfilesAreShownOverTheWindow) {
    const std::filesystem::path profiles =
        PathManager.AbsolutePath("appdata/printers") / "profiles.json";
    const std::filesystem::path backup = profiles.string() + ".bck";
    std::filesystem::remove(backup);
    const std::string original = R"([{"uuid": "p-lost", "manufacturer": "m", "name": "Lost",
        "description": "", "location": "", "url": "", "voxelSize": [0.05, 0.05, 0.05],
        "buildVolume": {"min": [0, 0, 0], "max": [100, 100, 100]},
        "materialConfig": {"materials": []}, "templateUuid": "t-missing"}])";
    WriteText(profiles, original);
    std::vector<std::string> arguments = {"lumetra"};
    Gui::Application holder;
    Start(holder, arguments);
    holder.window->show();
    ShowStartUpNotices(holder.window);
    auto* box = holder.window->findChild<QMessageBox*>(QStringLiteral("StartUpNotices"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text().toStdString(),
              profiles.string() +
                  " holds what cannot be kept when it is written again:\n- profile \"Lost\" "
                  "(p-lost): inherits from the unknown template t-missing\nThe file as it was "
                  "is kept as " +
                  backup.string() + ".");
    box->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(box->isVisible());
    EXPECT_TRUE(holder.window->isVisible());
    ShutDown(holder);
    EXPECT_EQ(GuiTest::ReadFile(backup), original);
    std::filesystem::remove(profiles);
    std::filesystem::remove(backup);
}

// A profile file whose active profile has a name and a description of megabytes: the window is
// there within seconds, showing bounded pieces of them, and the file written at shutdown still
// holds the whole texts.
TEST_F(StartUpInProcess, LongProfileTextsGiveAWindowAtOnceAndAreSavedWhole) {
    const std::filesystem::path profiles =
        PathManager.AbsolutePath("appdata/printers") / "profiles.json";
    const std::vector<Printer::ProfileTemplate> templates =
        Printer::LoadProfileTemplates(PathManager.AbsolutePath("data/printers") / "templates.json");
    const auto sl1 = std::find_if(templates.begin(), templates.end(), [](const auto& entry) {
        return entry.UUID() == "173a6a37-462f-445f-a07c-5d5184fda108";
    });
    ASSERT_NE(sl1, templates.end());
    auto longText = [](const std::string& word, std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += word;
        return text;
    };
    Printer::Profile profile(*sl1);
    profile.SetUUID("long-texts");
    profile.SetName(longText("Name-\xC3\xA9 ", 2u << 20));
    profile.SetDescription(longText("Beschreibung \xE2\x82\xAC ", 3u << 20));
    WriteText(profiles, "[" + Printer::ProfileToJson(profile).dump() + "]");

    std::vector<std::string> arguments = {"lumetra"};
    Gui::Application holder;
    QElapsedTimer timer;
    timer.start();
    Start(holder, arguments);
    holder.window->show();
    QApplication::processEvents();
    // Laying out the whole texts took minutes; with the bounded pieces the start takes what any
    // start takes, under the sanitizers on a busy machine too.
    EXPECT_LT(timer.elapsed(), 60000);
    ASSERT_EQ(ControllerSingleton.ActivePrinterProfile().UUID(), "long-texts");
    auto* selector = holder.window->findChild<Gui::PrinterProfileSelector*>();
    auto* settings = holder.window->findChild<Gui::PrinterProfileSettings*>();
    ASSERT_NE(selector, nullptr);
    ASSERT_NE(settings, nullptr);
    const QChar ellipsis(0x2026);
    for (const QString& shown : {selector->ComboBox()->currentText(), settings->NameEdit()->text(),
                                 settings->DescriptionEdit()->toPlainText()}) {
        EXPECT_LE(shown.size(), 10000);
        EXPECT_TRUE(shown.endsWith(ellipsis)) << shown.right(20).toStdString();
    }
    ShutDown(holder);

    const std::vector<Printer::Profile> saved =
        Printer::ProfilesFromJson(Printer::ReadListFile(profiles));
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.front().UUID(), "long-texts");
    EXPECT_TRUE(saved.front().Name() == profile.Name()) << saved.front().Name().size();
    EXPECT_TRUE(saved.front().Description() == profile.Description())
        << saved.front().Description().size();
    std::filesystem::remove(profiles);
}

// Printer files that cannot be written are told in a box while the window is still there,
// naming the file and the reason; the file stays as it was.
TEST_F(StartUpInProcess, PrinterFilesThatCannotBeSavedAreToldBeforeTheWindowGoes) {
    const std::filesystem::path profiles =
        PathManager.AbsolutePath("appdata/printers") / "profiles.json";
    std::vector<std::string> arguments = {"lumetra"};
    Gui::Application holder;
    Start(holder, arguments);
    const std::string before = GuiTest::ReadFile(profiles);
    Printer::Profile& active = ControllerSingleton.ActivePrinterProfile();
    const std::string description = active.Description();
    active.SetDescription(std::string(33u << 20, 'd'));
    QString shown;
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QTimer::singleShot(10, answer);
            return;
        }
        EXPECT_EQ(box->objectName(), QStringLiteral("PrinterProfileSaveFailures"));
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    };
    QTimer::singleShot(0, answer);
    SavePrinterProfilesTellingFailures(holder.window);
    EXPECT_TRUE(shown.startsWith(
        QString::fromStdString("The printer profiles could not be saved to " + profiles.string() +
                               ": Not writing " + profiles.string() + ": the list would take ")))
        << shown.left(300).toStdString();
    EXPECT_LT(shown.size(), 1000);
    EXPECT_EQ(GuiTest::ReadFile(profiles), before);
    active.SetDescription(description);
    ShutDown(holder);
}

// A version of the printer profiles that another program wrote during the run is told in the same
// box, naming the backup that keeps it; a save that fails leaves that version where it was.
// One start-up a process: start-up in process shuts the controller down at its end.
void StartUpInProcess::SaveAfterAnOutsideEdit(bool refused) {
    const std::filesystem::path profiles =
        PathManager.AbsolutePath("appdata/printers") / "profiles.json";
    const std::filesystem::path backup = profiles.string() + ".bck";
    std::filesystem::remove(backup);
    std::vector<std::string> arguments = {"lumetra"};
    Gui::Application holder;
    Start(holder, arguments);
    const std::string edited = GuiTest::ReadFile(profiles) + " ";
    WriteText(profiles, edited);
    Printer::Profile& active = ControllerSingleton.ActivePrinterProfile();
    const std::string description = active.Description();
    if (refused) active.SetDescription(std::string(33u << 20, 'd'));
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
    SavePrinterProfilesTellingFailures(holder.window);
    if (refused) {
        EXPECT_TRUE(shown.startsWith(QString::fromStdString(
            "The printer profiles could not be saved to " + profiles.string() + ": ")))
            << shown.left(300).toStdString();
        EXPECT_EQ(GuiTest::ReadFile(profiles), edited);
        EXPECT_FALSE(std::filesystem::exists(backup));
    } else {
        EXPECT_EQ(shown.toStdString(),
                  profiles.string() +
                      " was changed by another program during this run. That version is "
                      "kept as " +
                      backup.string() +
                      ", and the file now holds the printer profiles of this run.");
        EXPECT_EQ(GuiTest::ReadFile(backup), edited);
        EXPECT_NE(GuiTest::ReadFile(profiles), edited);
    }
    active.SetDescription(description);
    ShutDown(holder);
    std::filesystem::remove(backup);
}

TEST_F(StartUpInProcess, AnOutsideEditOfThePrinterProfilesIsKeptAndToldBeforeTheWindowGoes) {
    SaveAfterAnOutsideEdit(false);
}

TEST_F(StartUpInProcess, AnOutsideEditOfThePrinterProfilesStaysWhenTheSaveFails) {
    SaveAfterAnOutsideEdit(true);
}

}  // namespace
