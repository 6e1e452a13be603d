/*
 * Table-driven tests of the small helpers the controller's jobs are built from. The first maps the
 * status of a finished step to continue, cancel or fail, with a composed failure text. The second
 * shows RunStep ending the enclosing job only when its step did not complete. The third checks the
 * thread cap for each count of hardware threads. Each table entry is wrapped in SCOPED_TRACE so
 * that a failing case names itself.
 */
#include <gtest/gtest.h>

#include "controller/JobSteps.h"
#include "controller/ThreadLimit.h"

namespace {

using Kind = Controller::StepOutcome::Kind;

TEST(JobStepsTests, OutcomeOfAStepFollowsItsStatusAndComposesTheFailureText) {
    struct Case {
        Base::JobStatus status;
        std::string subJobMessage;
        std::string ownText;
        Kind kind;
        std::string message;
    };
    // Failed joins the own text and the sub-job's message with one space, so "Own." and "Why."
    // give "Own. Why."; either one stands alone when the other is empty. Completed and Canceled
    // drop the sub-job message whatever it holds.
    const Case cases[] = {
        {Base::JobStatus::Completed, "", "Own.", Kind::Continue, ""},
        {Base::JobStatus::Completed, "ignored", "Own.", Kind::Continue, ""},
        {Base::JobStatus::Canceled, "ignored", "Own.", Kind::Cancel, ""},
        {Base::JobStatus::Failed, "Why.", "Own.", Kind::Fail, "Own. Why."},
        {Base::JobStatus::Failed, "", "Own.", Kind::Fail, "Own."},
        {Base::JobStatus::Failed, "Why.", "", Kind::Fail, "Why."},
        {Base::JobStatus::Failed, "", "", Kind::Fail, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        SCOPED_TRACE(c.subJobMessage + "|" + c.ownText);
        const Controller::StepOutcome outcome =
            Controller::OutcomeOfStep(c.status, c.subJobMessage, c.ownText);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.message, c.message);
    }
}

TEST(JobStepsTests, RunStepEndsTheJobOnlyWhenTheStepDidNotComplete) {
    struct Case {
        const char* name;
        Base::JobWorker step;
        bool cancelFirst;
        Base::JobStatus status;
        std::string message;
    };
    const Case cases[] = {
        {"completed", [](Base::JobHandle h) { return h.Completed(); }, false,
         Base::JobStatus::Completed, ""},
        {"failed", [](Base::JobHandle h) { return h.Failed("inner"); }, false,
         Base::JobStatus::Failed, "Outer failed. inner"},
        {"canceled", [](Base::JobHandle h) { return h.Canceled(); }, true,
         Base::JobStatus::Canceled, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outer job returns the step's end when RunStep gives one and completes otherwise. A
        // completed step therefore lets the outer job complete with an empty message, while a
        // failed one ends it with the outer text followed by the step's.
        Base::Job job(
            [&](Base::JobHandle handle) {
                // The cancel is requested before the step runs, so the step's Canceled reply
                // matches a pending request.
                if (c.cancelFirst) handle.RequestCancel();
                if (auto end = Controller::RunStep(handle, c.step, {0.0f, 0.5f},
                                                   Base::JobType::LoadFromFile, "Outer failed.")) {
                    return *end;
                }
                return handle.Completed();
            },
            nullptr, nullptr, nullptr, Base::JobType::LoadModel);
        job.Run();
        EXPECT_EQ(job.GetStatus(), c.status);
        EXPECT_EQ(job.GetMessage(), c.message);
    }
}

TEST(JobStepsTests, ThreadLimitLeavesCoresToTheInterfaceAndTheJobs) {
    struct Case {
        unsigned hardwareThreads;
        std::size_t limit;
    };
    // Traced through the cap: 0 and 2 give 1, 7 gives 6 as n − 1, and 8 also gives 6 as n − 2, so
    // the cap stays level across the step from 7 to 8.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 1},   {3, 2},  {4, 3},
                          {7, 6}, {8, 6}, {16, 14}, {64, 62}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hardwareThreads);
        EXPECT_EQ(Controller::ThreadLimitForHardware(c.hardwareThreads), c.limit);
    }
}

}  // namespace
