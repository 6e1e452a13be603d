/*
 * Tests the slice tab's actions with every check, job launcher, freeze, start and file dialog
 * replaced by lambdas that append a string to events. Each test therefore compares the exact
 * sequence of steps. Launchers return a FakeTracking parented to the window, and a test ends that
 * job by calling Finish with a status, which the actions read back through the status seam. Take
 * hands over and clears the events between phases. Status 0 lets a chain continue from slice to
 * export or from export to upload, while 2 and 3 end it and restore the actions.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStatusBar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SliceTestSupport.h"
#include "base/PathManager.h"
#include "gui/slice/SliceActions.h"
#include "gui/slice/SliceLinks.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/Workspaces.h"

namespace {

// A job's tracking object as the launchers hand it out.
class FakeTracking : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Finish stores the status before emitting, so the status seam returns the end status inside
    // the finish handler.
    int status = 0;
    void Finish(int endStatus) {
        status = endStatus;
        emit JobFinished();
    }

signals:
    void JobFinished();
};

class SliceActionsTest : public testing::Test {
protected:
    void SetUp() override {
        SliceTest::EnsureController();
        // Removing the settings file makes the remembered export folder start empty, which the
        // first dialog shows as ''.
        std::filesystem::remove(GuiTest::SettingsFile());
        window = std::make_unique<Gui::ApplicationWindow>();
        // Taken only after the window exists, because the slice tab instance comes with it.
        actions = Gui::SliceTabInstance->Actions();
        // Records each switch of the long-running actions as enabled or disabled.
        QObject::connect(window.get(), &Gui::ApplicationWindow::LongRunningActionsEnabledChanged,
                         [this](bool enabled) { events.push_back(enabled ? "enabled" : "disabled"); });
        Gui::SliceJobSeams& jobs = Gui::JobSeams();
        // show tells whether the check may show its dialog. checkPasses decides the outcome.
        jobs.checkSliceSettings = [this](bool show) {
            events.push_back(show ? "check shown" : "check");
            return checkPasses;
        };
        jobs.allObjectsSliced = [this] { return allSliced; };
        jobs.slice = [this] { return Track("slice"); };
        jobs.exportSlices = [this](const QString& path) { return Track("export " + path.toStdString()); };
        jobs.uploadSlices = [this](const QString& path) { return Track("upload " + path.toStdString()); };
        jobs.start = [this](QObject*) { events.push_back("start"); };
        // Every tracking object here comes from Track, so the cast to FakeTracking holds.
        jobs.status = [](QObject* tracking) { return static_cast<FakeTracking*>(tracking)->status; };
        jobs.freezeItems = [this](bool voxelized) { events.push_back(voxelized ? "freeze sliced" : "freeze all"); };
        jobs.unfreezeItems = [this] { events.push_back("unfreeze"); };
        jobs.slicingStatusChanged = [this] { events.push_back("refresh"); };
        // Records the caption, filter and start folder, and returns answer. An empty answer acts
        // as a cancelled dialog.
        Gui::DialogSeams().saveFileName = [this](QWidget*, const QString& caption, const QString& folder,
                                                 const QString& filter) {
            events.push_back("dialog " + caption.toStdString() + " " + filter.toStdString() + " in '" +
                             folder.toStdString() + "'");
            return answer;
        };
    }
    void TearDown() override {
        // The seams capture this fixture, so they are reset first. ApplicationTabWidgetInstance is
        // nulled because the window owned that widget.
        Gui::JobSeams() = {};
        window.reset();
        Gui::ClearInstancePointers();
        Gui::ApplicationTabWidgetInstance = nullptr;  // gone with the window
    }

    QObject* Track(const std::string& what) {
        events.push_back(what);
        // Parented to the window so it is freed with it. last points at the most recent job.
        last = new FakeTracking(window.get());
        return last;
    }
    QString StatusText() const { return window->statusBar()->currentMessage(); }
    std::vector<std::string> Take() { return std::exchange(events, {}); }

    SliceTest::ScopedSeams seams;
    std::unique_ptr<Gui::ApplicationWindow> window;
    Gui::SliceActions* actions = nullptr;
    std::vector<std::string> events;
    FakeTracking* last = nullptr;
    bool checkPasses = true;
    bool allSliced = true;
    QString answer;
};

using Events = std::vector<std::string>;

TEST_F(SliceActionsTest, SlicingRunsOneJobWithTheActionsDisabledAndRestoresEverything) {
    EXPECT_EQ(actions->SliceAction()->text(), QStringLiteral("&Slice"));
    EXPECT_TRUE(actions->SliceAction()->isEnabled());
    actions->SliceAction()->trigger();
    // The shown check comes first, then disabling the actions, freezing all items, launching and
    // starting the job.
    EXPECT_EQ(Take(), (Events{"check shown", "disabled", "freeze all", "slice", "start"}));
    EXPECT_EQ(StatusText(), QStringLiteral("Slicing in progress..."));
    EXPECT_FALSE(actions->SliceAction()->isEnabled());
    EXPECT_FALSE(actions->ExportAction()->isEnabled());
    // The end handler unfreezes, refreshes the slicing status and re-enables the actions even for
    // status 3.
    last->Finish(3);
    EXPECT_EQ(Take(), (Events{"unfreeze", "refresh", "enabled"}));
    EXPECT_TRUE(actions->ExportAction()->isEnabled());
    last->Finish(0);  // a second end report changes nothing
    EXPECT_TRUE(Take().empty());
}

TEST_F(SliceActionsTest, AFailedPreCheckStartsNothing) {
    checkPasses = false;
    actions->onSlice();
    EXPECT_EQ(Take(), (Events{"check shown"}));
    EXPECT_TRUE(window->LongRunningActionsEnabled());
}

TEST_F(SliceActionsTest, ALauncherThatStartsNothingRestoresTheState) {
    // A launcher returning nullptr means no job, so the freeze and disable are undone at once.
    Gui::JobSeams().slice = [this]() -> QObject* { events.push_back("slice refused"); return nullptr; };
    actions->onSlice();
    EXPECT_EQ(Take(), (Events{"check shown", "disabled", "freeze all", "slice refused", "unfreeze",
                              "refresh", "enabled"}));
}

TEST_F(SliceActionsTest, ExportWithUnslicedObjectsSlicesFirstThenExports) {
    const QString folder = QString::fromStdString(GuiTest::MakeTemporaryDirectory().string());
    answer = folder + QStringLiteral("/tray");
    allSliced = false;
    // With unsliced objects, the export dialog comes first and then a slice job, whose status text
    // is not the plain slicing one.
    actions->ExportAction()->trigger();
    EXPECT_EQ(Take(), (Events{"dialog Export Prusa SL1 slices to: Prusa SL1 (*.sl1) in ''", "disabled",
                              "freeze all", "slice", "start"}));
    EXPECT_NE(StatusText(), QStringLiteral("Slicing in progress..."));
    last->Finish(0);
    // The chosen name has no extension, so .sl1 is appended for the SL1 format.
    const std::string target = (folder + QStringLiteral("/tray.sl1")).toStdString();
    EXPECT_EQ(Take(), (Events{"freeze sliced", "export " + target, "start"}));
    EXPECT_EQ(StatusText(), QStringLiteral("Exporting slices..."));
    EXPECT_FALSE(window->LongRunningActionsEnabled());
    last->Finish(0);
    EXPECT_EQ(Take(), (Events{"unfreeze", "enabled"}));
    // The folder of the exported file is remembered for the next dialog.
    EXPECT_EQ(actions->LastExportFolder(), folder);

    // The next dialog opens in the remembered folder; a cancelled one changes nothing.
    answer.clear();
    actions->onExportSlices(true);
    EXPECT_EQ(Take(), (Events{"dialog Export Prusa SL1 slices to: Prusa SL1 (*.sl1) in '" +
                              folder.toStdString() + "'"}));
    QDir(folder).removeRecursively();
}

TEST_F(SliceActionsTest, ACanceledOrFailedSlicingEndsTheExportChain) {
    answer = QStringLiteral("/tmp/never.sl1");
    allSliced = false;
    // A slice that ends with 2 or 3 restores the state without an export step, and the export
    // action stays usable for the next round.
    for (int status : {2, 3}) {
        SCOPED_TRACE(status);
        actions->onExportSlices(true);
        Take();
        last->Finish(status);
        EXPECT_EQ(Take(), (Events{"unfreeze", "refresh", "enabled"}));
        EXPECT_TRUE(actions->ExportAction()->isEnabled());
    }
}

TEST_F(SliceActionsTest, PrintExportsToTmpUploadsAndRemovesTheExportedFolder) {
    // false selects printing: export to a temporary .hdf5, then upload it. No dialog event is
    // expected; the second event freezes sliced items and the third names the export target.
    actions->onExportSlices(false);
    Events started = Take();
    ASSERT_EQ(started.size(), 4u);
    EXPECT_EQ(started[1], "freeze sliced");
    const std::string prefix = "export ";
    const QString target = QString::fromStdString(started[2].substr(prefix.size()));
    const QString tmp = QString::fromStdString(PathManager.AbsolutePath("tmp").string());
    EXPECT_TRUE(target.startsWith(tmp + QStringLiteral("/")));
    // The name is a date and time stamp, then a double underscore and a 13-digit number.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    "/\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d__\\d{13}\\.hdf5$"))
                    .match(target)
                    .hasMatch())
        << target.toStdString();
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/thumbnail")));  // the SL1 writer's folder
    last->Finish(0);
    // A successful export unfreezes and re-enables before the upload starts, so the upload does
    // not hold the actions.
    EXPECT_EQ(Take(), (Events{"unfreeze", "enabled", "upload " + target.toStdString(), "start"}));
    last->Finish(3);  // removed whatever the upload's end
    EXPECT_FALSE(QFileInfo::exists(target));

    // A failed export uploads nothing.
    actions->onExportSlices(false);
    Take();
    last->Finish(3);
    EXPECT_EQ(Take(), (Events{"unfreeze", "enabled"}));
}

TEST(SliceExportTarget, ExtensionsAndFolders) {
    SliceTest::EnsureController();
    const std::filesystem::path folder = GuiTest::MakeTemporaryDirectory();
    const QString existing = QString::fromStdString(folder.string());
    const QString stamped = QStringLiteral("/\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d__\\d+$");
    struct Case {
        QString chosen;
        unsigned format;
        QString expected;  // a pattern for a name inside a folder
        bool pattern;
    };
    // Format 0 appends .sl1 unless the name already ends in lowercase .sl1, and format 1 appends
    // .hdf5. Format 2 builds a stamped name inside an existing folder but keeps a plain name as
    // given. In each case folder is the chosen file's folder.
    const Case cases[] = {
        {existing + "/tray", 0, existing + "/tray.sl1", false},
        {existing + "/tray.sl1", 0, existing + "/tray.sl1", false},
        {existing + "/tray.SL1", 0, existing + "/tray.SL1.sl1", false},  // case-sensitive
        {existing + "/tray", 1, existing + "/tray.hdf5", false},
        {existing, 2, QRegularExpression::escape(existing) + stamped, true},
        {existing + "/tray", 2, existing + "/tray", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString() + " format " + std::to_string(c.format));
        const Gui::SliceActions::Target target = Gui::SliceActions::ResolveExportTarget(c.chosen, c.format);
        if (c.pattern)
            EXPECT_TRUE(QRegularExpression(c.expected).match(target.path).hasMatch()) << target.path.toStdString();
        else
            EXPECT_EQ(target.path, c.expected);
        EXPECT_EQ(target.folder, existing);
    }
    std::filesystem::remove_all(folder);
}

TEST(SliceExportTarget, DeleteAfterUploadRemovesFilesAndOnlyTemporaryFolders) {
    SliceTest::EnsureController();
    const std::filesystem::path outside = GuiTest::MakeTemporaryDirectory();
    // A directory named like an export, outside the tmp folder, is kept, while a regular file is
    // removed.
    std::filesystem::create_directories(outside / "export.hdf5");
    Gui::DeleteFileAfterUpload(QString::fromStdString((outside / "export.hdf5").string()));
    EXPECT_TRUE(std::filesystem::exists(outside / "export.hdf5"));
    { std::ofstream(outside / "file.hdf5") << "x"; }
    Gui::DeleteFileAfterUpload(QString::fromStdString((outside / "file.hdf5").string()));
    EXPECT_FALSE(std::filesystem::exists(outside / "file.hdf5"));
    std::filesystem::remove_all(outside);
}

}  // namespace

#include "SliceActionsTests.moc"
