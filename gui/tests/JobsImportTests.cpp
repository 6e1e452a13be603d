// Importing GCVF slice stacks from the design workspace with the real controller and the main
// window offscreen: the "Import slices" action through the file dialog seam, the importing card
// with its end report, the imported object in the scene explorer, failures and a cancel that
// leave the document as it was.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "JobsTestSupport.h"
#include "components/VoxelGridStatus.h"
#include "gui/design/DesignActions.h"
#include "gui/design/DesignTab.h"
#include "gui/design/ModelProperties.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/design/TransformComponentWidget.h"
#include "gui/jobs/LongRunningJobs.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/kit/FileDialogs.h"
#include "gui/kit/Globals.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/CommonActions.h"
#include "gui/window/Workspaces.h"
#include "voxelization/tests/GcvfStackWriter.h"

namespace {

namespace fs = std::filesystem;

// Cone pixels take the one material's colour; every other pixel is white, which is not among the
// stack's materials.
const GcvfTest::Color ImportOrange{250, 107, 12, 255};
const GcvfTest::Color ImportWhite{255, 255, 255, 255};

// A cone narrowing layer by layer, in the SL1 printer's one material.
GcvfTest::Color ImportCone(std::uint64_t slice, std::uint64_t column, std::uint64_t row) {
    // The radius shrinks by 0.8 per slice, from 25 at slice 0 to 16.2 at slice 11. Centred at (30,
    // 30) in a 60 by 60 image, every layer's disc stays at least 5 pixels inside the edge.
    const double radius = 25.0 - 0.8 * double(slice);
    const double x = double(column) - 30.0;
    const double y = double(row) - 30.0;
    return x * x + y * y <= radius * radius ? ImportOrange : ImportWhite;
}

// A stack at the SL1 tray's resolution.
GcvfTest::StackDescription ImportSl1Stack() {
    GcvfTest::StackDescription d;
    // The x and y dpi are the SL1 tray's, and 50000 nm layers give 25.4 mm / 0.05 mm = 508 dpi in
    // z. The failure case below reports these three values rounded as 537.57, 537.57 and 508.00.
    d.xDpi = d.yDpi = "537.566162";
    d.thicknessNm = "50000";
    d.width = d.height = 60;
    d.sliceCount = 12;
    d.materials = {{"Prusament Resin Tough Prusa Orange", ImportOrange, {}, {}}};
    return d;
}

// Returns an empty string when the card has no badge, so the tooltip check below fails rather than
// crashing.
QString ImportBadgeToolTip(QWidget* card) {
    auto* badge = card->findChild<Gui::SpectrumBadge*>(QStringLiteral("TrackingWidgetStatusBadge"));
    return badge == nullptr ? QString() : badge->toolTip();
}

class JobsImport : public testing::Test {
protected:
    // The profile is selected, the scene cleared and the settings file removed before the window
    // is built, so every test starts from the SL1 tray and an empty explorer. The cancel test
    // needs ASK_IF_CANCEL_JOB set so that cancelling asks a question first.
    void SetUp() override {
        GuiTest::SharedApplication();
        GuiTest::SelectTemplateProfile(GuiTest::SL1Template);
        GuiTest::ClearScene();
        fs::remove(GuiTest::SettingsFile());
        Gui::GlobalSettings::ASK_IF_CANCEL_JOB = true;
        folder = GuiTest::MakeTemporaryDirectory();
        window = std::make_unique<Gui::ApplicationWindow>();
    }
    void TearDown() override {
        // The window is destroyed before the instance pointers are cleared, and the dialog handler
        // is reset so no later test gets this fixture's chosen files.
        window.reset();
        Gui::ClearInstancePointers();
        Gui::SetFileDialogHandler({});
        Gui::GlobalSettings::ASK_IF_CANCEL_JOB = true;
        fs::remove_all(folder);
    }

    QString Status() const { return window->statusBar()->currentMessage(); }
    void ExpectStatus(const QString& expected) const {
        // Polls for up to 10000 ms and then compares anyway, so a timeout reports the status that
        // was actually shown.
        GuiTest::WaitUntil([&] { return Status() == expected; }, 10000);
        EXPECT_EQ(Status(), expected);
    }

    // Chooses the files in the action's file dialog and triggers it; returns the cards it started.
    QList<Gui::TrackingWidget*> TriggerImport(const QStringList& files) {
        // Snapshots the existing cards so that only cards added by this trigger are returned. In
        // the failure loop, cards from earlier cases are still listed and must be excluded.
        const QList<Gui::TrackingWidget*> before = Gui::ProgressTrackerInstance->JobList()->Cards();
        // The handler checks the dialog's kind, caption and filter, then answers with the given
        // files as though the user had picked them.
        Gui::SetFileDialogHandler([&](const Gui::FileDialogRequest& request) {
            EXPECT_EQ(request.kind, Gui::FileDialogRequest::Kind::OpenFiles);
            EXPECT_EQ(request.caption, QStringLiteral("Import GCVF slices from:"));
            EXPECT_EQ(request.filter, QStringLiteral("ConfigFile.xml"));
            return files;
        });
        // Cards are collected right after the trigger returns, so the import must add its card
        // while the trigger is still running.
        Gui::DesignTabInstance->Actions()->ImportSlicesAction()->trigger();
        QList<Gui::TrackingWidget*> started;
        for (Gui::TrackingWidget* card : Gui::ProgressTrackerInstance->JobList()->Cards())
            if (!before.contains(card)) started.append(card);
        return started;
    }

    static bool WaitForEnd(Gui::TrackingWidget* card) {
        // A valid end time marks any ending (complete, error or canceled), with a limit of 300000
        // ms.
        return GuiTest::WaitUntil([card] { return card->JobState().endTime.isValid(); }, 300000);
    }

    static QString PathText(const fs::path& path) { return QString::fromStdString(path.string()); }

    fs::path folder;
    std::unique_ptr<Gui::ApplicationWindow> window;
};

TEST_F(JobsImport, TheActionImportsAStackIntoTheExplorer) {
    // Records message boxes; a successful import must show none.
    GuiTest::BoxRecorder boxes;
    const fs::path config = GcvfTest::WriteStack(folder / "cone", ImportSl1Stack(), ImportCone);
    // The root's children before the import are kept so the new object can be found by difference.
    const SceneGraph::ImmutableSceneGraph before = ControllerSingleton.SceneGraph().Read();
    const std::vector<uint32_t> topBefore = before.NodeById(before.RootId())->Children();
    const QList<Gui::TrackingWidget*> cards = TriggerImport({PathText(config)});
    ASSERT_EQ(cards.size(), 1);
    Gui::TrackingWidget* card = cards[0];
    EXPECT_EQ(card->JobState().title, QStringLiteral("Importing"));
    EXPECT_EQ(card->JobState().description, QStringLiteral("ConfigFile.xml"));
    EXPECT_TRUE(card->JobState().detail.contains(QStringLiteral("Importing: ")));
    EXPECT_EQ(card->JobState().type, Base::JobType::ImportSlices);
    // The status message is already set when the trigger returns, before the job ends.
    EXPECT_EQ(Status(), QStringLiteral("Importing slices..."));

    ASSERT_TRUE(WaitForEnd(card));
    EXPECT_EQ(GuiTest::BadgeText(card), QStringLiteral("Complete"))
        << card->JobState().failureMessage.toStdString();
    ExpectStatus(QStringLiteral("Importing of slices finished!"));
    EXPECT_TRUE(boxes.boxes.empty());

    // One new object at the top, marked imported, and the explorer shows it.
    const SceneGraph::ImmutableSceneGraph after = ControllerSingleton.SceneGraph().Read();
    std::vector<uint32_t> added;
    for (uint32_t id : after.NodeById(after.RootId())->Children())
        if (std::find(topBefore.begin(), topBefore.end(), id) == topBefore.end())
            added.push_back(id);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(Component::IsImported(*after.NodeById(added[0])));
    EXPECT_EQ(after.NodeById(added[0])->Children().size(), 1u);
    Gui::SceneExplorer* explorer = Gui::SceneExplorerInstance;
    ASSERT_NE(explorer, nullptr);
    EXPECT_EQ(Gui::SceneExplorer::TopLevelNodeIds(explorer->Tree()), QList<uint32_t>{added[0]});
    EXPECT_TRUE(explorer->HasImportedItems());
}

// The slices of an imported object are what was imported: the window offers no mirror (nor
// rotation or scale) for it, so its slices never fall behind its shape.
TEST_F(JobsImport, AnImportedObjectCannotBeMirroredFromTheWindow) {
    const fs::path config = GcvfTest::WriteStack(folder / "cone", ImportSl1Stack(), ImportCone);
    const QList<Gui::TrackingWidget*> cards = TriggerImport({PathText(config)});
    ASSERT_EQ(cards.size(), 1);
    ASSERT_TRUE(WaitForEnd(cards[0]));
    ExpectStatus(QStringLiteral("Importing of slices finished!"));
    const SceneGraph::ImmutableSceneGraph imported = ControllerSingleton.SceneGraph().Read();
    // Stays 0 when no top-level node is imported, which the assertion below catches.
    uint32_t object = 0;
    for (uint32_t id : imported.NodeById(imported.RootId())->Children())
        if (Component::IsImported(*imported.NodeById(id))) object = id;
    ASSERT_NE(object, 0u);

    Gui::SceneExplorerTreeWidget* tree = Gui::SceneExplorerInstance->Tree();
    tree->clearSelection();
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (Gui::NodeIdFromTreeItem(tree->topLevelItem(i)) == object)
            tree->topLevelItem(i)->setSelected(true);
    // Lets the selection change reach the properties panel before the transform editor's node is
    // checked.
    QCoreApplication::processEvents();
    Gui::TransformComponentWidget* editor = Gui::DesignTabInstance->Properties()->TransformEditor();
    ASSERT_EQ(editor->NodeId(), object);
    // The version is taken after selecting, so any change caused by the mirror clicks would show
    // as a new version.
    const std::uint32_t selected = ControllerSingleton.SceneGraph().Read().Version();
    for (const char* axis : {"X", "Y", "Z"}) {
        SCOPED_TRACE(axis);
        auto* mirror = editor->findChild<QAbstractButton*>(
            QStringLiteral("TransformComponentWidget%1MirrorButton").arg(QLatin1String(axis)));
        ASSERT_NE(mirror, nullptr);
        EXPECT_FALSE(mirror->isEnabled());
        // Clicking a disabled Qt button does nothing, so this checks that no other path applies a
        // mirror.
        mirror->click();
    }
    // Nothing changed: the same document, the imported grids untouched.
    EXPECT_EQ(ControllerSingleton.SceneGraph().Read().Version(), selected);
}

TEST_F(JobsImport, FailuresReportTheReadersMessageAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;  // returns the file chosen in the dialog
        std::string expected;                           // the message, when known exactly
    };
    // An empty expected string means the exact text is not pinned, and only a non-empty message is
    // required.
    const std::vector<Case> cases = {
        {"another dpi",
         [](const fs::path& where) {
             GcvfTest::StackDescription d = ImportSl1Stack();
             // Only x and y change: 300 against 537.57, while z stays at 508.
             d.xDpi = d.yDpi = "300";
             return GcvfTest::WriteStack(where, d, ImportCone);
         },
         "Slices dpi [300.00, 300.00, 508.00] doesn't match the current printer tray dpi "
         "[537.57, 537.57, 508.00]."},
        {"a missing slice image",
         [](const fs::path& where) {
             const GcvfTest::StackDescription d = ImportSl1Stack();
             const fs::path config = GcvfTest::WriteStack(where, d, ImportCone);
             // Removes slice 5 of the 12 images but keeps the config file, so the stack is found
             // but incomplete.
             fs::remove(where / GcvfTest::SliceName(d, 5));
             return config;
         },
         ""},
        {"a stack deleted after the choice",
         [](const fs::path& where) {
             const fs::path config = GcvfTest::WriteStack(where, ImportSl1Stack(), ImportCone);
             // The whole folder is deleted, so the dialog returns a path that no longer exists.
             fs::remove_all(where);
             return config;
         },
         ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh recorder for each case keeps the count of boxes per case.
        GuiTest::BoxRecorder boxes;
        // Each case writes into its own subfolder, named after the case.
        const fs::path config = test.make(folder / test.name);
        const uint32_t version = ControllerSingleton.SceneGraph().Read().Version();
        const QList<Gui::TrackingWidget*> cards = TriggerImport({PathText(config)});
        ASSERT_EQ(cards.size(), 1);
        Gui::TrackingWidget* card = cards[0];
        ASSERT_TRUE(WaitForEnd(card));
        // The failure box can appear after the end time is set, so it is waited for separately.
        GuiTest::WaitUntil([&] { return !boxes.boxes.empty(); }, 10000);
        EXPECT_EQ(GuiTest::BadgeText(card), QStringLiteral("Error"));
        const QString message = card->JobState().failureMessage;
        EXPECT_FALSE(message.isEmpty());
        if (!test.expected.empty()) {
            EXPECT_EQ(message.toStdString(), test.expected);
        }
        // Only the message's first 20 characters are looked for in the badge tooltip.
        EXPECT_TRUE(ImportBadgeToolTip(card).contains(message.left(20)))
            << ImportBadgeToolTip(card).toStdString();
        ExpectStatus(QStringLiteral("Importing of slices failed!"));
        // Exactly one box: the failure is reported once, not once per card or per retry.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Importing of slices failure"));
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Importing of slices failed!"));
        EXPECT_EQ(boxes.boxes[0].informative, message);
        EXPECT_EQ(ControllerSingleton.SceneGraph().Read().Version(), version);
        // The explorer stays empty, because SetUp cleared the scene and the failed import added
        // nothing.
        EXPECT_TRUE(
            Gui::SceneExplorer::TopLevelNodeIds(Gui::SceneExplorerInstance->Tree()).isEmpty());
    }
}

TEST_F(JobsImport, CancelThroughTheQuestionLeavesTheDocument) {
    // Large enough that the import still runs when the question is answered.
    GcvfTest::StackDescription d = ImportSl1Stack();
    // At 240 by 240 pixels and 60 slices, the disc's radius runs from 110 at slice 0 to 51 at
    // slice 59 around (120, 120).
    d.width = d.height = 240;
    d.sliceCount = 60;
    const fs::path config = GcvfTest::WriteStack(
        folder / "big", d, [](std::uint64_t s, std::uint64_t c, std::uint64_t r) {
            const double x = double(c) - 120.0, y = double(r) - 120.0, radius = 110.0 - double(s);
            return x * x + y * y <= radius * radius ? ImportOrange : ImportWhite;
        });
    const uint32_t version = ControllerSingleton.SceneGraph().Read().Version();
    const QList<Gui::TrackingWidget*> cards = TriggerImport({PathText(config)});
    ASSERT_EQ(cards.size(), 1);
    Gui::TrackingWidget* card = cards[0];
    // The click returns while the question is still open, so the box can be found as a child of
    // the card and answered here.
    card->findChild<Gui::SpectrumActionButton*>(QStringLiteral("TrackingWidgetJobCancelButton"))
        ->click();
    auto* question = card->findChild<QMessageBox*>();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Cancel operation?"));
    EXPECT_EQ(question->text(), QStringLiteral("Do you want to cancel operation: Importing?"));
    // Answering Yes goes on to the cancel; the job then ends with the Canceled badge.
    question->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(WaitForEnd(card));
    EXPECT_EQ(GuiTest::BadgeText(card), QStringLiteral("Canceled"));
    ExpectStatus(QStringLiteral("Importing of slices canceled!"));
    // An unchanged version and an empty explorer show that the partly read stack was not added to
    // the document.
    EXPECT_EQ(ControllerSingleton.SceneGraph().Read().Version(), version);
    EXPECT_TRUE(Gui::SceneExplorer::TopLevelNodeIds(Gui::SceneExplorerInstance->Tree()).isEmpty());
}

}  // namespace
