// Job cards and the progress tracker with jobs whose workers the tests drive: progress shown,
// sub-job rows, tooltip times, cancelling, list order and the average progress, the tool-bar
// ring, and destroying a card whose job still runs.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "JobsTestSupport.h"
#include "gui/jobs/ProgressTracker.h"
#include "gui/jobs/ToolBarProgress.h"
#include "gui/jobs/TrackingWidget.h"
#include "gui/kit/Globals.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumProgressCircle.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/WidgetKit.h"
#include "gui/window/ApplicationWindow.h"
#include "gui/window/CommonActions.h"
#include "gui/window/Workspaces.h"

namespace {

using Base::JobHandle;
using Base::JobStatus;

// What the test tells a worker: the progress to report, and how to end.
struct Script {
    // Written by the test thread while the worker reads it on each pass, hence atomic; the worker
    // reports whatever value it finds, even if unchanged.
    std::atomic<float> progress{0.0f};
    std::atomic<int> end{-1};  // -1 keep running, else a JobStatus value
    // When set, the worker adds and runs one sub-job on its next pass; later passes never add
    // another.
    std::atomic<bool> subJob{false};
    // Ends the sub-job's loop, after which the sub-job returns Completed.
    std::atomic<bool> subJobDone{false};
    // Raised by the worker once it sees a cancel or an end value of 0 or more, so a test can tell
    // whether the worker has reached its end.
    std::atomic<bool> returned{false};
    std::string note;  // the message of a completed end; set before the job starts
};

// Worker body polled every 2 ms. Each pass reports progress, then starts the sub-job once if
// asked, then checks for a cancel, and only then checks the scripted end. A cancel therefore wins
// over an end set in the same pass. Only a cancel, Failed or Completed leaves the loop.
Base::JobEndIndicator RunScript(JobHandle handle, Script& script) {
    bool subJobRun = false;
    for (;;) {
        // Reports on every pass. The card tests expect a signal only for a change, so these
        // repeats give none.
        handle.Progress(script.progress.load());
        // The local flag keeps a set subJob from adding a second sub-job on later passes.
        if (script.subJob.load() && !subJobRun) {
            subJobRun = true;
            // The lambda holds the Script by reference, so the Script must outlive the sub-job.
            // The sub-job reports 0.5, which the card's sub-job bar shows as 50.
            auto sub = handle.AddSubJob(
                [&script](JobHandle subHandle) {
                    while (!script.subJobDone.load()) {
                        subHandle.Progress(0.5f);
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                    return subHandle.Completed();
                },
                {0.0f, 0.5f}, Base::JobType::Halftoning);
            sub->Run();
        }
        // Checked before the scripted end, so a cancel returns Canceled even when an end is
        // already set.
        if (handle.IsCanceled()) {
            script.returned = true;
            return handle.Canceled();
        }
        // Read fresh on every pass, so the test can end the job at any time after Start.
        const int end = script.end.load();
        if (end >= 0) {
            script.returned = true;
            // Fails with a fixed message, which the failure test expects on the card state, the
            // badge tooltip and the card tooltip.
            if (end == int(JobStatus::Failed)) return handle.Failed("disk full");
            // An empty note gives a plain Completed. A note becomes the card's warning message.
            if (end == int(JobStatus::Completed))
                return script.note.empty() ? handle.Completed() : handle.Completed(script.note);
        }
        // The 2 ms sleep sets how soon the worker sees a change to the Script.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Card whose job runs RunScript against a Script the caller owns. The job lambda captures that
// Script by reference, so the Script must outlive the card. The job is wired to the card's own
// finished, progress and sub-job callbacks, so every worker report reaches this card. The job type
// is Slicing.
class ScriptedCard : public Gui::TrackingWidget {
public:
    explicit ScriptedCard(Script& script, const QString& title = QStringLiteral("Scripted")) {
        SetJob(std::make_unique<Base::Job>([&script](JobHandle handle) { return RunScript(handle, script); },
                                           FinishedCallback(), ProgressCallback(), SubJobCallback(),
                                           Base::JobType::Slicing));
        SetTitle(title);
        // The detail text is wrapped unjustified (false).
        SetDetail(Gui::WrapToolTipText(QStringLiteral("details"), false));
    }
};

// Looks the main bar up by object name. After the job ends the card has no such bar and this
// returns null, so only use it on a running card.
QProgressBar* Bar(QWidget* card) {
    return card->findChild<QProgressBar*>(QStringLiteral("TrackingWidgetJobProgressBar"));
}

using GuiTest::BadgeText;

// A valid end time shows the card has taken in the job's end. The tests wait on this rather than
// on the status.
bool Ended(Gui::TrackingWidget* card) { return card->JobState().endTime.isValid(); }

// ASK_IF_CANCEL_JOB is a global that the cancel test turns off. Resetting it both before and after
// each test keeps every test starting with asking on.
class JobCardTest : public testing::Test {
protected:
    void SetUp() override {
        GuiTest::SharedApplication();
        Gui::GlobalSettings::ASK_IF_CANCEL_JOB = true;
    }
    void TearDown() override {
        Gui::GlobalSettings::ASK_IF_CANCEL_JOB = true;
        Gui::ClearInstancePointers();
    }
};

// Cases trace how the shown percent is derived: 0.999 shows 99, so it is truncated rather than
// rounded. 1.7 clamps to 100 and -0.3 to 0. 0.257 shows 25.
TEST_F(JobCardTest, ShowsWholePercentClampedAndNoUpdateBeforeTheFirstChange) {
    Script script;
    ScriptedCard card(script);
    // The spy is made before Start so that no signal is missed.
    QSignalSpy progress(&card, &Gui::TrackingWidget::JobProgress);
    card.Start();
    EXPECT_EQ(card.JobState().status, JobStatus::Running);
    // Right after Start the tooltip shows a zero runtime and an empty last-update cell.
    EXPECT_TRUE(card.toolTip().contains(
        "<b>Runtime</b></td><td align=\"left\">00:00:00</td>"));
    EXPECT_TRUE(card.toolTip().contains("<b>Last update</b></td><td align=\"left\"></td>"));
    struct Case {
        float progress;
        int percent;
    };
    // Each value differs from the one before it, so each one should give exactly one progress
    // signal.
    const Case cases[] = {{0.999f, 99}, {0.5f, 50}, {1.7f, 100}, {-0.3f, 0}, {0.257f, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        // The worker picks up the new value on a later pass. The wait gives up after 5000 ms.
        script.progress = c.progress;
        EXPECT_TRUE(GuiTest::WaitUntil([&] { return Bar(&card)->value() == c.percent; }, 5000));
    }
    // Five changes give five signals. The worker's initial reports of 0.0 gave none.
    EXPECT_EQ(progress.count(), 5);
    // The signal carries the raw fraction, not the clamped whole percent shown on the bar.
    EXPECT_FLOAT_EQ(progress.last()[0].toFloat(), 0.257f);
    EXPECT_TRUE(card.JobState().lastUpdateTime.isValid());
    script.end = int(JobStatus::Completed);
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return Ended(&card); }));
    // After the end, the bar is removed, the card drops its job, and the tooltip gains an End row.
    EXPECT_EQ(BadgeText(&card), QStringLiteral("Complete"));
    EXPECT_EQ(Bar(&card), nullptr);
    EXPECT_FALSE(card.HasJob());
    EXPECT_TRUE(card.toolTip().contains("<b>End</b>"));
}

// The end is set before Start, so the first pass reports 0.0 and then fails at once. The test
// expects neither a progress signal nor a last-update time from that lone report.
TEST_F(JobCardTest, JobEndingBeforeTheFirstPollShowsEndAndNoUpdate) {
    Script script;
    script.end = int(JobStatus::Failed);
    ScriptedCard card(script);
    QSignalSpy progress(&card, &Gui::TrackingWidget::JobProgress);
    card.Start();
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return Ended(&card); }));
    EXPECT_EQ(progress.count(), 0);
    EXPECT_FALSE(card.JobState().lastUpdateTime.isValid());
    EXPECT_EQ(card.JobState().status, JobStatus::Failed);
    EXPECT_EQ(card.JobState().failureMessage, QStringLiteral("disk full"));
    EXPECT_EQ(BadgeText(&card), QStringLiteral("Error"));
    // The badge is found by object name. Its tooltip repeats the failure message and its variant
    // is "negative".
    auto* badge = card.findChild<Gui::SpectrumBadge*>(QStringLiteral("TrackingWidgetStatusBadge"));
    EXPECT_TRUE(badge->toolTip().contains("with message: disk full"));
    EXPECT_EQ(badge->property("variant").toString(), QStringLiteral("negative"));
    const QString tip = card.toolTip();
    EXPECT_TRUE(tip.contains("<b>Failure message</b>"));
    // The End cell must hold the end time formatted with the card's TIME_FORMAT.
    EXPECT_TRUE(tip.contains("<b>End</b></td><td align=\"left\">" +
                             card.JobState().endTime.toString(Gui::TrackingWidget::TIME_FORMAT)));
    // The regex allows any runtime from 0 to 9 seconds, to cover a slow start.
    EXPECT_TRUE(tip.contains(QRegularExpression("<b>Runtime</b></td><td align=\"left\">00:00:0\\d</td>")));
}

// A job that completes with a message (what it left undone) ends its card with a warning: the
// "Complete" badge in the warning colour, and the message, as text, on the badge and the card.
TEST_F(JobCardTest, ACompletedJobsMessageEndsTheCardWithAWarning) {
    // shown texts must appear in both tooltips, and notShown texts in neither.
    struct Case {
        const char* name;
        std::string note;
        const char* variant;
        QStringList shown;     // in the badge's and the card's tooltips
        QStringList notShown;  // in neither
    };
    // The first case expects the positive colour and no warning text. The second expects quotes,
    // angle brackets and the ampersand HTML-escaped, the newline turned into <br>, and the raw
    // "<cow>" absent.
    const Case cases[] = {
        {"no message", "", "positive", {}, {QStringLiteral("Warning"), QStringLiteral("warning")}},
        {"two lines naming <cow> & co",
         "The project does not keep textures: \"<cow> & co\".\nSecond line.",
         "notice",
         {QStringLiteral("&quot;&lt;cow&gt; &amp; co&quot;.<br>Second line.")},
         {QStringLiteral("<cow>")}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Script script;
        // The note and the end are both set before Start, as Script requires, so the job completes
        // on its first pass.
        script.note = test.note;
        script.end = int(JobStatus::Completed);
        ScriptedCard card(script);
        card.Start();
        ASSERT_TRUE(GuiTest::WaitUntil([&] { return Ended(&card); }));
        EXPECT_EQ(card.JobState().status, JobStatus::Completed);
        // The state keeps the note as given. Escaping appears only in the tooltips.
        EXPECT_EQ(card.JobState().warningMessage, QString::fromStdString(test.note));
        EXPECT_TRUE(card.JobState().failureMessage.isEmpty());
        EXPECT_EQ(BadgeText(&card), QStringLiteral("Complete"));
        auto* badge =
            card.findChild<Gui::SpectrumBadge*>(QStringLiteral("TrackingWidgetStatusBadge"));
        ASSERT_NE(badge, nullptr);
        EXPECT_EQ(badge->property("variant").toString(), QString::fromLatin1(test.variant));
        const QString badgeTip = badge->toolTip();
        const QString cardTip = card.toolTip();
        // With no note the badge says plain success. With a note it gets the warning wording and
        // the card tooltip gets a Warning row.
        if (test.note.empty()) {
            EXPECT_TRUE(badgeTip.contains(QStringLiteral("Successfully finished at ")))
                << badgeTip.toStdString();
        } else {
            EXPECT_TRUE(badgeTip.contains(QStringLiteral(" with a warning: ")))
                << badgeTip.toStdString();
            EXPECT_TRUE(cardTip.contains(QStringLiteral("<b>Warning</b>")))
                << cardTip.toStdString();
        }
        for (const QString& text : test.shown) {
            EXPECT_TRUE(badgeTip.contains(text)) << badgeTip.toStdString();
            EXPECT_TRUE(cardTip.contains(text)) << cardTip.toStdString();
        }
        for (const QString& text : test.notShown) {
            EXPECT_FALSE(badgeTip.contains(text)) << badgeTip.toStdString();
            EXPECT_FALSE(cardTip.contains(text)) << cardTip.toStdString();
        }
    }
}

TEST_F(JobCardTest, SubJobRowsAppearCollapsedAndGoWhenTheSubJobEnds) {
    Script script;
    ScriptedCard card(script);
    // The card is shown so that isVisible can tell the collapsed rows from the expanded ones.
    card.show();
    card.Start();
    // Set after Start; the worker adds the sub-job on its next pass.
    script.subJob = true;
    // Waits for the sub-job rows to be created before looking up their widgets.
    ASSERT_TRUE(GuiTest::WaitUntil(
        [&] { return card.findChild<QWidget*>(QStringLiteral("TrackingWidgetSubJobLabel")) != nullptr; }));
    auto* label = card.findChild<Gui::ElidedLabel*>(QStringLiteral("TrackingWidgetSubJobLabel"));
    auto* expand = card.findChild<Gui::SpectrumActionButton*>(QStringLiteral("TrackingWidgetJobExpandButton"));
    EXPECT_EQ(label->FullText(), QStringLiteral("Halftoning"));
    // New sub-job rows start collapsed: the label stays hidden while the expand button shows.
    EXPECT_FALSE(label->isVisible());
    EXPECT_TRUE(expand->isVisible());
    EXPECT_TRUE(expand->isEnabled());
    // Expanding shows the label and swaps the button icon to chevronUp. Icons are compared by
    // cache key.
    expand->click();
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(expand->icon().cacheKey(), Gui::GetIcon(QStringLiteral("chevronUp")).cacheKey());
    auto* subBar = card.findChild<QProgressBar*>(QStringLiteral("TrackingWidgetSubJobProgressBar"));
    // The sub-job's 0.5 appears as 50 on the sub-job bar.
    EXPECT_TRUE(GuiTest::WaitUntil([&] { return subBar->value() == 50; }, 5000));
    // The spy is made before the sub-job is told to finish, so its end is caught.
    QSignalSpy subFinished(&card, &Gui::TrackingWidget::SubJobFinished);
    script.subJobDone = true;
    EXPECT_TRUE(GuiTest::WaitUntil([&] { return subFinished.count() == 1; }, 5000));
    // The sub-job rows go by deferred deletion, so those events are flushed before checking that
    // the label is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(card.findChild<QWidget*>(QStringLiteral("TrackingWidgetSubJobLabel")), nullptr);
    // Ends the main job before the card leaves scope.
    script.end = int(JobStatus::Completed);
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return Ended(&card); }));
}

TEST_F(JobCardTest, CancelAsksUnlessToldNotToAndTheQuestionClosesWhenTheJobEnds) {
    Script script;
    ScriptedCard card(script, QStringLiteral("Slicing"));
    card.Start();
    auto* cancel = card.findChild<Gui::SpectrumActionButton*>(QStringLiteral("TrackingWidgetJobCancelButton"));

    // Ticked and answered No: the job runs on and the next cancel does not ask.
    cancel->click();
    // The question box is a child of the card, so findChild reaches it.
    auto* box = card.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Cancel operation?"));
    EXPECT_EQ(box->text(), QStringLiteral("Do you want to cancel operation: Slicing?"));
    // Ticking the box turns the global off at once, before any answer.
    box->checkBox()->setChecked(true);
    EXPECT_FALSE(Gui::GlobalSettings::ASK_IF_CANCEL_JOB);
    // No leaves the job running and the worker not yet returned.
    box->button(QMessageBox::No)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(card.JobState().status, JobStatus::Running);
    EXPECT_FALSE(script.returned);
    // With asking off, this click cancels without a question and returns only after the worker has
    // returned.
    cancel->click();
    EXPECT_TRUE(script.returned);  // CancelAndWait returned after the worker
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return Ended(&card); }));
    EXPECT_EQ(BadgeText(&card), QStringLiteral("Canceled"));

    // A question open when the job ends closes, and asking is on again even though it was ticked.
    Gui::GlobalSettings::ASK_IF_CANCEL_JOB = true;
    Script second;
    ScriptedCard other(second);
    other.Start();
    other.findChild<Gui::SpectrumActionButton*>(QStringLiteral("TrackingWidgetJobCancelButton"))->click();
    QMessageBox* question = other.findChild<QMessageBox*>();
    ASSERT_NE(question, nullptr);
    // The QPointer turns null if the box is deleted, so the check holds whether the box is deleted
    // or only hidden.
    QPointer<QMessageBox> watched(question);
    question->checkBox()->setChecked(true);
    // The job ends while the question is still open and ticked.
    second.end = int(JobStatus::Completed);
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return Ended(&other); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull() || !watched->isVisible());
    // The tick is not applied, because the question closed without an answer.
    EXPECT_TRUE(Gui::GlobalSettings::ASK_IF_CANCEL_JOB);
    EXPECT_EQ(BadgeText(&other), QStringLiteral("Complete"));
}

// A card with no parent, deleted with its job still running.
TEST_F(JobCardTest, DestroyingACardWithARunningJobWaitsForTheWorker) {
    Script script;
    auto* card = new ScriptedCard(script);
    card->Start();
    script.progress = 0.3f;
    // Sets the end 100 ms later, so the destructor has a running worker to wait for.
    std::thread ender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        script.end = int(JobStatus::Completed);
    });
    delete card;  // no cancel: waits for the worker, whose end reaches no card
    // The worker already returned once delete comes back, so the destructor waited for it.
    EXPECT_TRUE(script.returned);
    ender.join();
    // Runs any events queued by the worker's end after the card is gone.
    QCoreApplication::processEvents();
}

TEST_F(JobCardTest, TrackerOrdersCardsAveragesProgressAndClearsFinishedOnes) {
    Gui::ProgressTracker tracker;
    // Points the global tracker instance at this tracker for the test.
    Gui::ProgressTrackerInstance = &tracker;
    Gui::ConnectAllSignals(tracker);
    QSignalSpy first(&tracker, &Gui::ProgressTracker::FirstJobStart);
    QSignalSpy average(&tracker, &Gui::ProgressTracker::AverageProgress);
    QSignalSpy allEnded(&tracker, &Gui::ProgressTracker::AllJobsEnded);
    Script a;
    Script b;
    Script never;
    auto* cardA = new ScriptedCard(a, QStringLiteral("A"));
    auto* cardB = new ScriptedCard(b, QStringLiteral("B"));
    auto* unstarted = new ScriptedCard(never, QStringLiteral("never"));
    // Tracked cards stay NotStarted, and the tracker reports no running jobs, until a card is
    // started.
    for (auto* card : {cardA, cardB, unstarted}) Gui::TrackJob(card);
    EXPECT_EQ(cardA->JobState().type, Base::JobType::Slicing);
    EXPECT_EQ(cardA->JobState().status, JobStatus::NotStarted);
    EXPECT_FALSE(tracker.HasRunningJobs());
    cardA->Start();
    cardB->Start();
    // Two starts give one FirstJobStart.
    EXPECT_EQ(first.count(), 1);
    EXPECT_TRUE(tracker.HasRunningJobs());
    // The card started last is listed first.
    EXPECT_EQ(tracker.JobList()->Cards(), (QList<Gui::TrackingWidget*>{cardB, cardA}));

    // B has reported nothing yet and counts as 0.
    a.progress = 0.8f;
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return average.count() > 0; }));
    // Average over both running cards: (0.8 + 0) / 2 = 0.4.
    EXPECT_FLOAT_EQ(average.last()[0].toFloat(), 0.4f);
    a.progress = 0.2f;
    b.progress = 0.6f;
    // (0.2 + 0.6) / 2 is again 0.4. The bar checks make sure the average compared is computed
    // after both new values arrived.
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return std::abs(average.last()[0].toFloat() - 0.4f) < 1e-6f && Bar(cardB)->value() == 60 && Bar(cardA)->value() == 20; }));

    auto* clear = tracker.findChild<Gui::SpectrumActionButton*>(
        QStringLiteral("ProgressTrackerTitleBarClearFinishedButton"));
    // Stays disabled while no card has finished.
    EXPECT_FALSE(clear->isEnabled());
    b.end = int(JobStatus::Completed);
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return Ended(cardB); }));
    // The finished card B moves below the still-running A, and clearing becomes possible.
    EXPECT_EQ(tracker.JobList()->Cards(), (QList<Gui::TrackingWidget*>{cardA, cardB}));
    EXPECT_TRUE(clear->isEnabled());
    a.progress = 0.9f;
    // With B ended, the average is A's alone: 0.9.
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return std::abs(average.last()[0].toFloat() - 0.9f) < 1e-6f; }));
    a.end = int(JobStatus::Completed);
    ASSERT_TRUE(GuiTest::WaitUntil([&] { return Ended(cardA); }));
    // AllJobsEnded fires once, when the last running card ends.
    EXPECT_EQ(allEnded.count(), 1);
    EXPECT_EQ(tracker.JobList()->Cards(), (QList<Gui::TrackingWidget*>{cardA, cardB}));

    // Removes every finished card, leaving the list empty and the clear button disabled.
    tracker.DeleteFinishedJobs();
    EXPECT_TRUE(tracker.JobList()->Cards().isEmpty());
    EXPECT_FALSE(clear->isEnabled());
    // The card never started was never listed, yet stays a child of the tracker.
    EXPECT_EQ(unstarted->parent(), &tracker);  // never listed, kept until the tracker goes
}

TEST_F(JobCardTest, ToolBarButtonSpinsThenShowsTheAverageRing) {
    // Building the window sets the global tracker instance that this test uses below.
    Gui::ApplicationWindow window;
    Gui::ToolBarProgressTracker toolBar;
    toolBar.ConnectSignals();
    auto* button = toolBar.findChild<Gui::ProgressToolButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(button->property("LastItem").toBool());
    EXPECT_EQ(button->property("ToolBar").toString(), QStringLiteral("ToolBarProgressTracker"));
    QAction* toggle = window.TabWidget()->Actions()->ViewProgressTrackerAction();
    EXPECT_EQ(button->defaultAction(), toggle);
    EXPECT_EQ(button->icon().cacheKey(), Gui::GetIcon(QStringLiteral("widgetProgressTracker")).cacheKey());

    Gui::ProgressTracker* tracker = Gui::ProgressTrackerInstance;
    // The tracker's signals are emitted by hand; no job runs.
    emit tracker->FirstJobStart();
    EXPECT_TRUE(button->IsBusy());
    // A maximum of 0 is the busy spin. An average of 0 keeps the spin.
    EXPECT_EQ(button->Circle()->Maximum(), 0);
    emit tracker->AverageProgress(0.0f);
    EXPECT_EQ(button->Circle()->Maximum(), 0);
    // The first nonzero average switches to a ring out of 100. 0.257 gives 25, truncated.
    emit tracker->AverageProgress(0.257f);
    EXPECT_EQ(button->Circle()->Maximum(), 100);
    EXPECT_EQ(button->Circle()->Value(), 25);
    // grab forces a paint of the ring.
    button->grab();  // paints the ring
    emit tracker->AllJobsEnded();
    EXPECT_FALSE(button->IsBusy());

    // The toggle shows and hides the tracker; the tracker's Hide button unchecks it.
    window.show();
    // Checking the toggle shows the tracker. The tracker's Hide button hides it and unchecks the
    // toggle.
    toggle->setChecked(true);
    EXPECT_TRUE(tracker->isVisible());
    tracker->findChild<Gui::SpectrumActionButton*>(QStringLiteral("ProgressTrackerTitleBarHideButton"))->click();
    EXPECT_FALSE(tracker->isVisible());
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(JobCardTest, TrackerDockFollowsTheShownWorkspaceWithItsWidthAndVisibility) {
    Gui::ApplicationWindow window;
    window.show();
    Gui::ProgressTracker* tracker = Gui::ProgressTrackerInstance;
    QAction* toggle = window.TabWidget()->Actions()->ViewProgressTrackerAction();
    // The tracker starts docked in the design workspace.
    EXPECT_EQ(tracker->parentWidget(), static_cast<QWidget*>(Gui::DesignTabInstance));
    toggle->setChecked(true);
    // Sets a known dock width, so the test can check that switching workspaces keeps it.
    static_cast<QMainWindow*>(Gui::DesignTabInstance)->resizeDocks({tracker}, {300}, Qt::Horizontal);
    QCoreApplication::processEvents();
    const int width = tracker->width();
    // Showing another workspace moves the tracker into it, on the left, with the same visibility
    // and width.
    window.TabWidget()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(tracker->parentWidget(), static_cast<QWidget*>(Gui::PreviewTabInstance));
    EXPECT_EQ(static_cast<QMainWindow*>(Gui::PreviewTabInstance)->dockWidgetArea(tracker), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(tracker->isVisible());
    EXPECT_EQ(tracker->width(), width);
    // Unchecked and then moved to the print workspace, the tracker is reparented but stays hidden.
    toggle->setChecked(false);
    window.TabWidget()->setCurrentIndex(2);
    EXPECT_EQ(tracker->parentWidget(), static_cast<QWidget*>(Gui::PrintTabInstance));
    EXPECT_FALSE(tracker->isVisible());

    // The toggle's state goes into the layout and comes back from it.
    toggle->setChecked(true);
    // The toggle is saved checked, then unchecked, then restored. Restoring must check it again
    // and show the tracker.
    window.SaveLayout(QStringLiteral("saved"), true);
    toggle->setChecked(false);
    window.RestoreLayout(QStringLiteral("saved"));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(tracker->isVisible());
}

TEST_F(JobCardTest, ActionToolTipsJustifyWideTextsAndEndWithTheShortcut) {
    QAction action;
    action.setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    const QString narrow = QStringLiteral("Save");
    const QString wide = QStringLiteral("Save the state of the application to a .3mf file, with every object, "
                                        "its materials and its placement on the tray");
    // Guards the case table: the wide text must measure more than 240 pixels in the action's font
    // for its justified case to apply.
    ASSERT_GT(QFontMetrics(action.font()).horizontalAdvance(wide), 240);
    struct Case {
        QString text;
        bool justified;
    };
    for (const Case& c : {Case{narrow, false}, Case{wide, true}}) {
        SCOPED_TRACE(c.text.toStdString());
        Gui::SetActionToolTip(&action, c.text);
        // The tooltip is the text with the shortcut appended and then wrapped. Either ending is
        // accepted, with or without a closing paragraph tag before the cell's end.
        EXPECT_EQ(action.toolTip(),
                  Gui::WrapToolTipText(Gui::AppendShortcutToToolTip(action.shortcut(), c.text), c.justified));
        EXPECT_TRUE(action.toolTip().endsWith(QStringLiteral("<kbd>[<tt>Ctrl+S</tt>]</kbd></td>")) ||
                    action.toolTip().endsWith(QStringLiteral("<kbd>[<tt>Ctrl+S</tt>]</kbd></p></td>")));
    }
    // Empty text clears the tooltip rather than showing only the shortcut.
    Gui::SetActionToolTip(&action, QString());
    EXPECT_TRUE(action.toolTip().isEmpty());
    QWidget widget;
    // A widget tooltip gets no shortcut. Empty stays empty and wide text is justified.
    EXPECT_EQ(Gui::FormatWidgetToolTip(&widget, QString()), QString());
    EXPECT_EQ(Gui::FormatWidgetToolTip(&widget, wide), Gui::WrapToolTipText(wide, true));
}

}  // namespace
