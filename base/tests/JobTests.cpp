/*
 * Exercises the Job lifecycle: a Job wraps a worker that receives a JobHandle and returns a
 * JobEndIndicator. It runs either on the calling thread through Run or on the shared ThreadPool
 * through RunAsync, and reports status, progress and a message to optional finished, progress and
 * sub-job observers. The tests cover cancellation and its notifier, the start and finish lines
 * captured by TestSupport::LogCapture, and how worker exceptions become failures. They also cover
 * sub-jobs made with AddSubJob, whose progress maps into a range of the parent and whose
 * cancellation follows the ancestor chain. SubJobHandle lets outside code inspect a job and attach
 * observers to it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <new>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "base/Job.h"
#include "base/ThreadPool.h"

using Base::Job;
using Base::JobEndIndicator;
using Base::JobHandle;
using Base::JobStatus;
using Base::JobType;
using Base::SubJobHandle;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Builds a job from a worker alone; by constructor position the three nullptr arguments leave the
// finished, progress and sub-job observers unset.
Job MakeJob(Base::JobWorker worker, JobType type = JobType::Generic) {
    return Job(std::move(worker), nullptr, nullptr, nullptr, type);
}

// Worker that ends at once with Completed, used wherever the work itself does not matter.
JobEndIndicator Complete(JobHandle handle) { return handle.Completed(); }

// One recorded finished-observer call; the defaulted == compares status and message, so whole call
// sequences can be matched with ElementsAre.
struct FinishedCall {
    JobStatus status;
    std::string message;
    bool operator==(const FinishedCall&) const = default;
};

}  // namespace

TEST(JobTypeName, KnownValuesHaveTheirNamesOthersAreUnnamed) {
    struct Case {
        int value;
        const char* name;
    };
    // Values 36 and -1 lie outside the named set and must both fall back to "UNNAMED_JOB".
    for (const Case& c :
         {Case{0, "GENERIC"}, Case{3, "Loading a Model"},
          Case{25, "Wrapping and Support generation"}, Case{30, "Forward Prediciton"},
          Case{35, "Writing Slice Files"}, Case{36, "UNNAMED_JOB"}, Case{-1, "UNNAMED_JOB"}}) {
        const std::string_view name = Base::GetJobTypeName(static_cast<JobType>(c.value));
        EXPECT_EQ(name, c.name) << c.value;
        // The returned view must be backed by a NUL-terminated string, so its data() can be handed
        // on as a C string.
        EXPECT_EQ(name.data()[name.size()], '\0');
    }
}

TEST(Job, NewJobIsNotStarted) {
    Job job = MakeJob(Complete);
    EXPECT_EQ(job.GetStatus(), JobStatus::NotStarted);
    EXPECT_EQ(job.GetProgress(), 0.0f);
    EXPECT_FALSE(job.IsStarted());
    EXPECT_FALSE(job.IsRunning());
    EXPECT_FALSE(job.IsFinished());
    EXPECT_FALSE(job.IsCanceled());
    EXPECT_EQ(job.GetMessage(), "");
}

// A canceled job counts as started and finished, so both launch paths must be refused and the
// worker must never run.
TEST(Job, CancelBeforeLaunchNotifiesOnceAndRefusesLaunch) {
    bool workerRan = false;
    int notified = 0;
    Job job = MakeJob([&](JobHandle handle) {
        workerRan = true;
        return handle.Completed();
    });
    // The notifier is installed through a temporary handle before launch; the first Cancel calls
    // it exactly once.
    JobHandle(&job).SetCancelNotifier([&] { ++notified; });
    EXPECT_EQ(notified, 0);
    job.Cancel();
    EXPECT_EQ(notified, 1);
    // Clearing the notifier of a canceled job calls nothing.
    EXPECT_NO_THROW(JobHandle(&job).SetCancelNotifier({}));
    EXPECT_EQ(job.GetStatus(), JobStatus::Canceled);
    EXPECT_TRUE(job.IsStarted());
    EXPECT_TRUE(job.IsFinished());
    EXPECT_TRUE(job.IsCanceled());
    job.Cancel();
    EXPECT_EQ(notified, 1);
    // Iterates over member-function pointers so Run and RunAsync are checked with the same
    // expectations.
    for (auto launch : {&Job::Run, &Job::RunAsync}) {
        try {
            (job.*launch)();
            FAIL() << "launch accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Worker was already started.");
        }
    }
    EXPECT_FALSE(workerRan);
    EXPECT_EQ(job.GetStatus(), JobStatus::Canceled);
}

// The worker installs a notifier and then spins, so Cancel from the test thread finds the job
// running; notified is already 1 when Cancel returns, and later Cancel calls, before or after the
// end, never call it again.
TEST(Job, CancelNotifierRunsInsideCancelOnceAndNotAfterTheEnd) {
    int notified = 0;
    std::atomic<bool> installed = false;
    std::atomic<bool> canceled = false;
    Job job = MakeJob([&](JobHandle handle) {
        handle.SetCancelNotifier([&] { ++notified; });
        installed = true;
        while (!canceled) std::this_thread::yield();
        return handle.Canceled();
    });
    job.RunAsync();
    while (!installed) std::this_thread::yield();
    job.Cancel();
    EXPECT_EQ(notified, 1);
    job.Cancel();
    EXPECT_EQ(notified, 1);
    canceled = true;
    job.Wait();
    EXPECT_EQ(job.GetStatus(), JobStatus::Canceled);
    job.Cancel();
    EXPECT_EQ(notified, 1);
}

// For both a failed and a completed end, a later Cancel keeps the ended status and IsCanceled
// stays false.
TEST(Job, CancelAfterTheEndChangesNothing) {
    for (bool fail : {false, true}) {
        Job job = MakeJob([fail](JobHandle handle) {
            return fail ? handle.Failed("broken") : handle.Completed();
        });
        job.Run();
        const JobStatus ended = job.GetStatus();
        job.Cancel();
        EXPECT_EQ(job.GetStatus(), ended);
        EXPECT_FALSE(job.IsCanceled());
    }
}

// Cancel from inside the worker makes IsFinished true while the worker still runs. An observer
// attached after that is called at once with Canceled, and again when the worker returns Canceled,
// which gives two equal entries.
TEST(Job, CanceledWhileRunningIsFinishedAndLateObserverIsCalledTwice) {
    std::vector<FinishedCall> calls;
    // The worker reaches its own job through this pointer, which is filled in after construction
    // and before Run.
    Job* self = nullptr;
    bool finishedWhileRunning = false;
    Job job = MakeJob([&](JobHandle handle) {
        self->Cancel();
        finishedWhileRunning = self->IsFinished();
        SubJobHandle(self).SetOnFinished([&](JobStatus status, std::string message) {
            calls.push_back({status, std::move(message)});
        });
        return handle.Canceled();
    });
    self = &job;
    job.Run();
    EXPECT_TRUE(finishedWhileRunning);
    EXPECT_THAT(calls, ElementsAre(FinishedCall{JobStatus::Canceled, ""},
                                   FinishedCall{JobStatus::Canceled, ""}));
}

// Calling Canceled() without a prior Cancel throws inside the worker; the job stays Running and
// the worker can still end normally with Completed.
TEST(Job, CanceledWithoutRequestThrowsAndKeepsRunning) {
    std::string error;
    JobStatus during = JobStatus::NotStarted;
    Job* self = nullptr;
    Job job = MakeJob([&](JobHandle handle) {
        try {
            handle.Canceled();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        during = self->GetStatus();
        return handle.Completed();
    });
    self = &job;
    job.Run();
    EXPECT_EQ(error, "Job needs to be set for cancelation to be canceled!");
    EXPECT_EQ(during, JobStatus::Running);
    EXPECT_EQ(job.GetStatus(), JobStatus::Completed);
}

// Every end gives exactly one observer call and two log lines. The finish line is Error for a
// failure and Debug otherwise, and carries the numeric status. The last case shows that percent
// signs in a message are written literally, not used as a format.
TEST(Job, FinishedLineAndCallbackForEachEnd) {
    struct Case {
        std::function<JobEndIndicator(JobHandle)> worker;
        JobStatus status;
        std::string message;
        std::string line;
    };
    const std::vector<Case> cases = {
        {[](JobHandle h) { return h.Failed("abc"); }, JobStatus::Failed, "abc",
         "Error: Loading a Model - job finished with status: 3 and message: \"abc\""},
        {[](JobHandle h) { return h.Completed(); }, JobStatus::Completed, "",
         "Debug: Loading a Model - job finished with status: 0 and message: \"\""},
        {[](JobHandle h) { return h.Completed("2 of 3 kept"); }, JobStatus::Completed,
         "2 of 3 kept",
         "Debug: Loading a Model - job finished with status: 0 and message: \"2 of 3 kept\""},
        {[](JobHandle h) { return h.Failed("100% %s %d"); }, JobStatus::Failed, "100% %s %d",
         "Error: Loading a Model - job finished with status: 3 and message: \"100% %s %d\""},
    };
    for (const Case& c : cases) {
        TestSupport::LogCapture log;
        std::vector<FinishedCall> calls;
        Job job(
            c.worker,
            [&](JobStatus status, std::string message) {
                calls.push_back({status, std::move(message)});
            },
            nullptr, nullptr, JobType::LoadModel);
        job.Run();
        EXPECT_EQ(job.GetStatus(), c.status);
        EXPECT_EQ(job.GetMessage(), c.message);
        EXPECT_THAT(calls, ElementsAre(FinishedCall{c.status, c.message}));
        EXPECT_THAT(log.Lines(), ElementsAre("Debug: Loading a Model - job started", c.line));
    }
}

// Failed followed by Completed: the second end still applies (status Completed, progress 1), the
// observer runs twice, and the message-less Completed keeps "first". The third of the four log
// lines is the precondition error, logged before the second end is applied.
TEST(Job, SecondEndOverwritesAfterLoggingThePrecondition) {
    TestSupport::LogCapture log;
    std::vector<FinishedCall> calls;
    Job job(
        [](JobHandle handle) {
            handle.Failed("first");
            return handle.Completed();
        },
        [&](JobStatus status, std::string message) {
            calls.push_back({status, std::move(message)});
        },
        nullptr, nullptr, JobType::Generic);
    job.Run();
    EXPECT_EQ(job.GetStatus(), JobStatus::Completed);
    EXPECT_EQ(job.GetProgress(), 1.0f);
    EXPECT_THAT(calls, ElementsAre(FinishedCall{JobStatus::Failed, "first"},
                                   FinishedCall{JobStatus::Completed, "first"}));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Error: Job should be running (or set for cancelation) when completed!");
}

// Each kind of throw maps to a fixed message: what() is appended when it is not empty, non-std
// values count as unknown, bad_alloc gets a memory message, and an empty std::function throws
// bad_function_call when invoked. Run swallows all of them, and the async path gives the same
// result.
TEST(Job, WorkerExceptionsBecomeFailures) {
    struct EmptyText : std::exception {
        const char* what() const noexcept override { return ""; }
    };
    struct Case {
        std::function<JobEndIndicator(JobHandle)> worker;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[](JobHandle) -> JobEndIndicator { throw std::runtime_error("disk full"); },
         "Unexpected exception: disk full"},
        {[](JobHandle) -> JobEndIndicator { throw EmptyText(); }, "Unexpected exception!"},
        {[](JobHandle) -> JobEndIndicator { throw 42; }, "Unexpected unknown exception!"},
        {[](JobHandle) -> JobEndIndicator { throw std::bad_alloc(); },
         "The computer's memory ran out before the work was done."},
        {nullptr, "Unexpected exception: bad_function_call"},
    };
    for (const Case& c : cases) {
        for (bool async : {false, true}) {
            Job job = MakeJob(c.worker);
            if (async) {
                job.RunAsync();
                job.Wait();
            } else {
                EXPECT_NO_THROW(job.Run());
            }
            EXPECT_EQ(job.GetStatus(), JobStatus::Failed);
            EXPECT_EQ(job.GetMessage(), c.message);
        }
    }
}

// When the finished observer throws while a worker failure is being reported, its exception
// escapes from Run, or from Wait after RunAsync, and the status is still Failed.
TEST(Job, ExceptionWhileReportingAFailureReachesRunAndWait) {
    for (bool async : {false, true}) {
        Job job([](JobHandle) -> JobEndIndicator { throw std::runtime_error("worker"); },
                [](JobStatus, std::string) { throw std::logic_error("observer"); }, nullptr,
                nullptr, JobType::Generic);
        try {
            if (async) {
                job.RunAsync();
                job.Wait();
            } else {
                job.Run();
            }
            FAIL() << "nothing thrown";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "observer");
        }
        EXPECT_EQ(job.GetStatus(), JobStatus::Failed);
    }
}

// The worker sees Running at progress 0. The progress observer receives 0 at start, the worker's
// 0.5, and 1 at completion. A second Run is refused without changing the status, and the log holds
// only one start and one finish line.
TEST(JobExecution, LaunchLogsOnceAndWorkerSeesRunningAtZero) {
    TestSupport::LogCapture log;
    JobStatus seenStatus = JobStatus::NotStarted;
    float seenProgress = -1.0f;
    std::vector<float> reported;
    Job* self = nullptr;
    Job job(
        [&](JobHandle handle) {
            seenStatus = self->GetStatus();
            seenProgress = self->GetProgress();
            handle.Progress(0.5f);
            return handle.Completed();
        },
        nullptr, [&](float p) { reported.push_back(p); }, nullptr, JobType::Slicing);
    self = &job;
    job.Run();
    EXPECT_EQ(seenStatus, JobStatus::Running);
    EXPECT_EQ(seenProgress, 0.0f);
    EXPECT_THAT(reported, ElementsAre(0.0f, 0.5f, 1.0f));
    try {
        job.Run();
        FAIL() << "second launch accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Worker was already started.");
    }
    EXPECT_EQ(job.GetStatus(), JobStatus::Completed);
    EXPECT_NO_THROW(job.Wait());  // after Run it returns at once
    EXPECT_THAT(log.Lines(),
                ElementsAre("Debug: Slicing - job started",
                            "Debug: Slicing - job finished with status: 0 and message: \"\""));
}

// Waiting on a job that was never launched throws rather than blocking forever.
TEST(JobExecution, WaitBeforeLaunchThrows) {
    Job job = MakeJob(Complete);
    try {
        job.Wait();
        FAIL() << "wait accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Job must be started first");
    }
}

// The worker blocks until released and then sleeps 20 ms after calling Completed, so the job's end
// and the worker's return can be told apart.
TEST(JobExecution, LimitedWaitReturnsWhileTheWorkerRunsUnlimitedWaitJoins) {
    std::atomic<bool> release = false;
    std::atomic<bool> returned = false;
    Job job = MakeJob([&](JobHandle handle) {
        while (!release) std::this_thread::yield();
        auto end = handle.Completed();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        returned = true;
        return end;
    });
    job.RunAsync();
    // Timed waits of 0 and 10 ms return even though the worker is still blocked, and the job stays
    // Running.
    job.Wait(std::chrono::milliseconds(0));
    job.Wait(std::chrono::milliseconds(10));
    EXPECT_TRUE(job.IsRunning());
    release = true;
    job.Wait();
    EXPECT_TRUE(returned);  // the end came before the worker returned; Wait joined the latter
    EXPECT_EQ(job.GetStatus(), JobStatus::Completed);
    job.Wait();  // a second unlimited wait returns at once
}

// The job leaves scope while its worker is still sleeping for 50 ms; returned being true
// afterwards shows that the destructor waits for the worker.
TEST(JobExecution, DestroyingAJobRightAfterRunAsyncJoinsTheWorker) {
    std::atomic<bool> returned = false;
    {
        Job job = MakeJob([&](JobHandle handle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto end = handle.Completed();
            returned = true;
            return end;
        });
        job.RunAsync();
    }
    EXPECT_TRUE(returned);
}

// Once a warm-up job has left an idle pool thread, 50 back-to-back async jobs may start at most
// one new thread between them.
TEST(JobExecution, SequentialJobsReuseThreads) {
    // Warm up so an idle thread exists.
    Job first = MakeJob(Complete);
    first.RunAsync();
    first.Wait();
    const size_t startedBefore = Base::ThreadPool::Shared().ThreadsStarted();
    for (int i = 0; i < 50; ++i) {
        Job job = MakeJob(Complete);
        job.RunAsync();
        job.Wait();
    }
    EXPECT_LE(Base::ThreadPool::Shared().ThreadsStarted() - startedBefore, 1u);
}

// 64 outer jobs each launch 4 async sub-jobs and block on them from inside their own pool thread;
// the test checks that this nesting finishes and that all 256 inner workers ran.
TEST(JobExecution, NestedAsynchronousFanOutFinishes) {
    constexpr int Outer = 64;
    constexpr int Inner = 4;
    std::atomic<int> innerDone = 0;
    std::vector<std::unique_ptr<Job>> jobs;
    for (int i = 0; i < Outer; ++i) {
        jobs.push_back(std::make_unique<Job>(
            [&](JobHandle handle) {
                std::vector<std::shared_ptr<Job>> subJobs;
                for (int k = 0; k < Inner; ++k) {
                    subJobs.push_back(handle.AddSubJob(
                        [&](JobHandle sub) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            ++innerDone;
                            return sub.Completed();
                        },
                        {0.0f, 0.0f}, JobType::RenderPartialImage));
                    subJobs.back()->RunAsync();
                }
                for (auto& subJob : subJobs) subJob->Wait();
                return handle.Completed();
            },
            nullptr, nullptr, nullptr, JobType::Previewing));
        jobs.back()->RunAsync();
    }
    for (auto& job : jobs) {
        job->Wait();
        EXPECT_EQ(job->GetStatus(), JobStatus::Completed);
        EXPECT_EQ(job->GetProgress(), 1.0f);
    }
    EXPECT_EQ(innerDone, Outer * Inner);
}

// Refused launch: the job is marked Failed with a message and its observer is called once before
// RunAsync throws, and Wait afterwards returns without throwing.
TEST(JobExecution, RefusedLaunchFailsTheJobBeforeThrowing) {
    Base::ThreadPool& pool = Base::ThreadPool::Shared();
    // Occupy every thread of the pool, then allow no new one.
    const size_t blockers = pool.ThreadCount() + 1;
    std::latch started(static_cast<std::ptrdiff_t>(blockers));
    std::latch release(1);
    std::latch finished(static_cast<std::ptrdiff_t>(blockers));
    for (size_t i = 0; i < blockers; ++i) {
        pool.Submit([&] {
            started.count_down();
            release.wait();
            finished.count_down();
        });
    }
    started.wait();
    // Caps the pool at its current size, so RunAsync can neither find a free thread nor start one.
    pool.SetMaxThreads(pool.ThreadCount());

    std::vector<FinishedCall> calls;
    Job job(
        Complete,
        [&](JobStatus status, std::string message) {
            calls.push_back({status, std::move(message)});
        },
        nullptr, nullptr, JobType::Generic);
    EXPECT_THROW(job.RunAsync(), std::runtime_error);
    // The cap is raised again before the blockers are released; finished.wait keeps the latches,
    // captured by reference, alive until every blocker is done.
    pool.SetMaxThreads(4096);
    release.count_down();
    finished.wait();

    EXPECT_EQ(job.GetStatus(), JobStatus::Failed);
    EXPECT_THAT(job.GetMessage(), HasSubstr("Unexpected exception: The thread pool cannot"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, JobStatus::Failed);
    EXPECT_NO_THROW(job.Wait());
}

// Expected parent progress after the parent reported 0.2 and the sub-job reported 0.5. Range {0.5,
// 1} gives 0.5 + 0.5 * 0.5 = 0.75. The empty range {0.5, 0.5} and the reversed range {0.6, 0.4}
// leave the parent at 0.2. The last case is written as a + (b - a) * 0.5, because EXPECT_EQ needs
// an exact float match.
TEST(SubJob, ProgressForwardsIntoTheParentsRange) {
    struct Case {
        Base::JobProgressRange range;
        float parentProgress;  // after the sub-job reported 0.5
    };
    const float a = 0.1f;
    const float b = 0.3f;
    for (const Case& c : {Case{{0.5f, 1.0f}, 0.75f}, Case{{0.5f, 0.5f}, 0.2f},
                          Case{{0.6f, 0.4f}, 0.2f}, Case{{a, b}, a + (b - a) * 0.5f}}) {
        Job parent = MakeJob([&](JobHandle handle) {
            handle.Progress(0.2f);
            // The sub-job reports and returns without an end, which would move the parent on.
            handle
                .AddSubJob(
                    [](JobHandle sub) {
                        sub.Progress(0.5f);
                        return JobEndIndicator{};
                    },
                    c.range, JobType::Generic)
                ->Run();
            // The parent also returns without an end, so its progress stays where the sub-job left
            // it instead of moving to 1.
            return JobEndIndicator{};
        });
        parent.Run();
        EXPECT_EQ(parent.GetProgress(), c.parentProgress)
            << c.range.first << ".." << c.range.second;
    }
}

// With range {0, 0.5}, the sub-job's own progress goes 0, 0.5, 0.8, and then 1.1 and 1.4 are both
// clamped to 1.0. Each ProgressBy still sends the parent 0.3 * 0.5 = 0.15 unclamped.
TEST(SubJob, ProgressByClampsItselfButForwardsTheRawDelta) {
    std::vector<float> own;
    float parentAfter = -1.0f;
    Job parent = MakeJob([&](JobHandle handle) {
        auto subJob = handle.AddSubJob(
            [&](JobHandle sub) {
                sub.Progress(0.5f);
                for (int i = 0; i < 3; ++i) sub.ProgressBy(0.3f);
                return JobEndIndicator{};
            },
            {0.0f, 0.5f}, JobType::Generic);
        // The observer is attached before Run, so it also receives the initial 0 reported at
        // launch.
        SubJobHandle(subJob.get()).SetOnProgress([&](float p) { own.push_back(p); });
        subJob->Run();
        // This reads the sub-job's own progress, which is clamped to 1.0, not the parent's.
        parentAfter = subJob->GetProgress();
        return JobEndIndicator{};
    });
    parent.Run();
    EXPECT_THAT(own, ElementsAre(0.0f, 0.5f, 0.5f + 0.3f, 1.0f, 1.0f));
    EXPECT_EQ(parentAfter, 1.0f);
    // 0.25 from Progress(0.5), then three unclamped 0.15 steps.
    EXPECT_FLOAT_EQ(parent.GetProgress(), 0.25f + 3 * 0.15f);
}

// A completed sub-job moves the parent to the upper bound of its range, 0.6.
TEST(SubJob, CompletedMovesTheParentToTheEndOfTheRange) {
    Job parent = MakeJob([](JobHandle handle) {
        handle.AddSubJob(Complete, {0.2f, 0.6f}, JobType::Generic)->Run();
        return JobEndIndicator{};
    });
    parent.Run();
    EXPECT_EQ(parent.GetProgress(), 0.6f);
}

// The leaf cancels the root from inside. A notifier set before that Cancel is never called, while
// one set afterwards is called once. The leaf sees IsCanceled and returns Completed. Its observer
// receives Completed, while GetStatus reports Canceled and its log finish line carries status 2.
TEST(SubJob, CancelOfAnAncestorReachesEveryLevel) {
    TestSupport::LogCapture log;
    std::vector<FinishedCall> grandchildCalls;
    JobStatus seenStatus = JobStatus::NotStarted;
    bool seenCanceled = false;
    int earlyNotifier = 0;
    int lateNotifier = 0;
    Job* top = nullptr;
    Job root = MakeJob([&](JobHandle handle) {
        handle
            .AddSubJob(
                [&](JobHandle child) {
                    auto grandchild = child.AddSubJob(
                        [&](JobHandle leaf) {
                            leaf.SetCancelNotifier([&] { ++earlyNotifier; });
                            top->Cancel();
                            leaf.SetCancelNotifier([&] { ++lateNotifier; });
                            seenCanceled = leaf.IsCanceled();
                            return leaf.Completed();
                        },
                        {0.0f, 1.0f}, JobType::Halftoning);
                    SubJobHandle(grandchild.get())
                        .SetOnFinished([&](JobStatus status, std::string message) {
                            grandchildCalls.push_back({status, std::move(message)});
                        });
                    grandchild->Run();
                    seenStatus = grandchild->GetStatus();
                    return child.Canceled();
                },
                {0.0f, 1.0f}, JobType::SliceModel)
            ->Run();
        return handle.Canceled();
    });
    top = &root;
    root.Run();
    EXPECT_TRUE(seenCanceled);
    EXPECT_EQ(earlyNotifier, 0);
    EXPECT_EQ(lateNotifier, 1);
    EXPECT_EQ(seenStatus, JobStatus::Canceled);  // own status 0, reported through the chain
    EXPECT_THAT(grandchildCalls, ElementsAre(FinishedCall{JobStatus::Completed, ""}));
    EXPECT_EQ(root.GetStatus(), JobStatus::Canceled);
    const auto lines = log.Lines();
    EXPECT_THAT(lines, testing::Contains(
                           "Debug: Halftoning - job finished with status: 2 and message: \"\""));
}

// A sub-job that was never launched and one that returned without an end make the parent log these
// two warnings, in that order, just before its own finish line.
TEST(SubJob, FinishWarnsAboutSubJobsNotStartedAndNotFinished) {
    TestSupport::LogCapture log;
    Job parent = MakeJob([](JobHandle handle) {
        handle.AddSubJob(Complete, {0.0f, 0.5f}, JobType::Generic);  // never launched
        handle
            .AddSubJob([](JobHandle) { return JobEndIndicator{}; }, {0.5f, 1.0f},
                       JobType::Generic)
            ->Run();  // returns without an end: still running
        return handle.Completed();
    });
    parent.Run();
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
                ElementsAre("Warning: SubJob was not started!", "Warning: SubJob was not finished!",
                            "Debug: GENERIC - job finished with status: 0 and message: \"\""));
}

// The root's sub-job observer is called for each direct sub-job. For a forwarding sub-job (the
// default), the observer is handed down and also announces FillVolume. For SliceTray, made with
// false, the observer that the root's callback installed stays in place and receives Halftoning.
TEST(SubJob, ObserverIsHandedDownWhenForwarding) {
    std::vector<JobType> announced;
    std::vector<JobType> childOwnObserver;
    Job root(
        [](JobHandle handle) {
            auto child = handle.AddSubJob(
                [](JobHandle c) {
                    c.AddSubJob(Complete, {0.0f, 1.0f}, JobType::FillVolume)->Run();
                    return c.Completed();
                },
                {0.0f, 0.5f}, JobType::SliceModel);
            child->Run();
            auto quiet = handle.AddSubJob(
                [](JobHandle c) {
                    c.AddSubJob(Complete, {0.0f, 1.0f}, JobType::Halftoning)->Run();
                    return c.Completed();
                },
                {0.5f, 1.0f}, JobType::SliceTray, false);
            quiet->Run();
            return handle.Completed();
        },
        nullptr, nullptr,
        [&](SubJobHandle sub) {
            announced.push_back(sub.GetType());
            // Replaced right after this call when forwarding.
            sub.SetOnSubJob(
                [&](SubJobHandle inner) { childOwnObserver.push_back(inner.GetType()); });
        },
        JobType::Slicing);
    root.Run();
    EXPECT_THAT(announced,
                ElementsAre(JobType::SliceModel, JobType::FillVolume, JobType::SliceTray));
    EXPECT_THAT(childOwnObserver, ElementsAre(JobType::Halftoning));
}

// A whole Job moved into AddSubJob keeps its own sub-job observer; the root has none, so only the
// child's observer sees Halftoning, and the child's Completed still moves the root to 1.
TEST(SubJob, WithoutObserverNothingIsAnnouncedOrHandedDown) {
    std::vector<JobType> ownObserver;
    Job root = MakeJob([&](JobHandle handle) {
        Job child(
            [](JobHandle c) {
                c.AddSubJob(Complete, {0.0f, 1.0f}, JobType::Halftoning)->Run();
                return c.Completed();
            },
            nullptr, nullptr, [&](SubJobHandle inner) { ownObserver.push_back(inner.GetType()); },
            JobType::SliceModel);
        handle.AddSubJob(std::move(child), {0.0f, 1.0f})->Run();
        return handle.Completed();
    });
    root.Run();
    EXPECT_THAT(ownObserver, ElementsAre(JobType::Halftoning));
    EXPECT_EQ(root.GetProgress(), 1.0f);
}

// An observer attached to an already failed sub-job is called at once with Failed and "no mesh". A
// progress observer attached late is never called. After the root is canceled, attaching again
// reports Canceled but keeps the old message.
TEST(SubJobHandle, LateObserverOfAnEndedSubJobIsCalledAtOnce) {
    std::vector<FinishedCall> calls;
    int progressCalls = 0;
    Job* top = nullptr;
    Job root = MakeJob([&](JobHandle handle) {
        auto subJob = handle.AddSubJob([](JobHandle s) { return s.Failed("no mesh"); },
                                       {0.0f, 1.0f}, JobType::LoadFromFile);
        subJob->Run();
        SubJobHandle view(subJob.get());
        EXPECT_TRUE(view.IsFinished());
        EXPECT_FALSE(view.IsRunning());
        auto record = [&](JobStatus status, std::string message) {
            calls.push_back({status, std::move(message)});
        };
        view.SetOnFinished(record);
        view.SetOnProgress([&](float) { ++progressCalls; });
        top->Cancel();
        view.SetOnFinished(record);
        return handle.Canceled();
    });
    top = &root;
    root.Run();
    EXPECT_THAT(calls, ElementsAre(FinishedCall{JobStatus::Failed, "no mesh"},
                                   FinishedCall{JobStatus::Canceled, "no mesh"}));
    EXPECT_EQ(progressCalls, 0);
}

// A default handle is invalid. A copy-assigned handle points to the same job, so progress set
// through it is visible through a separate SubJobHandle even before launch.
TEST(JobHandles, DefaultHandlesAreInvalidCopiesShareTheJob) {
    EXPECT_FALSE(JobHandle().IsValid());
    EXPECT_FALSE(SubJobHandle().IsValid());
    Job job = MakeJob(Complete);
    JobHandle first(&job);
    JobHandle second;
    second = first;
    EXPECT_TRUE(second.IsValid());
    second.Progress(0.4f);
    EXPECT_EQ(SubJobHandle(&job).GetProgress(), 0.4f);
    EXPECT_EQ(SubJobHandle(&job).GetType(), JobType::Generic);
}
