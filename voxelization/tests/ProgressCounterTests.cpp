/*
 * Checks how ProgressCounter turns item counts into job progress. RunInJob runs a test body as the
 * worker of a real Base::Job, so the counter reports through the job's handle and the test can
 * read job.GetProgress() between calls. Reset sets the total, the step size and the progress span,
 * and Add reports only whole steps. The last test gives the counter a TBB task group context and
 * shows that canceling the job stops a parallel loop through it.
 */
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <functional>

#include "voxelization/ProgressCounter.h"

namespace Voxelization {
namespace {

// Runs body as the worker of a job and returns the job's progress values seen by its callback.
std::vector<float> RunInJob(const std::function<void(Base::Job&, Base::JobHandle)>& body) {
    std::vector<float> reported;
    // The worker lambda must reach the job it runs in, which does not exist yet when the lambda is
    // built. self is filled in after construction and is read only during Run.
    Base::Job* self = nullptr;
    Base::Job job(
        [&](Base::JobHandle handle) {
            body(*self, handle);
            // Ending with Canceled after job.Cancel() keeps the job's final status in line with
            // what the body did.
            return handle.IsCanceled() ? handle.Canceled() : handle.Completed();
        },
        {}, [&](float progress) { reported.push_back(progress); }, {}, Base::JobType::Generic);
    self = &job;
    job.Run();
    return reported;
}

TEST(ProgressCounter, ReportsWholeStepsOfTheRange) {
    std::vector<float> seen;
    RunInJob([&](Base::Job& job, Base::JobHandle handle) {
        ProgressCounter counter(handle);
        // 2.5 million items in steps of one million. Progress moves to 1 / 2.5 = 0.4 and then 2 /
        // 2.5 = 0.8, and the final half step never shows.
        counter.Reset(2'500'000, 1'000'000, 0.0f, 1.0f);
        seen.push_back(job.GetProgress());
        counter.Add(999'999);
        seen.push_back(job.GetProgress());
        counter.Add(1);
        seen.push_back(job.GetProgress());
        counter.Add(1'000'000);
        seen.push_back(job.GetProgress());
        counter.Add(500'000);
        seen.push_back(job.GetProgress());
    });
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_FLOAT_EQ(seen[0], 0.0f);
    EXPECT_FLOAT_EQ(seen[1], 0.0f);
    EXPECT_FLOAT_EQ(seen[2], 0.4f);
    EXPECT_FLOAT_EQ(seen[3], 0.8f);
    EXPECT_FLOAT_EQ(seen[4], 0.8f);
}

TEST(ProgressCounter, ResetStartsAtFromAndOneAddMayCrossSeveralSteps) {
    std::vector<float> seen;
    RunInJob([&](Base::Job& job, Base::JobHandle handle) {
        ProgressCounter counter(handle);
        counter.Reset(1000, 100, 0.2f, 0.6f);
        seen.push_back(job.GetProgress());
        // 350 items hold three whole steps of 100, so progress is 0.2 + 0.4 × 300 / 1000 = 0.32.
        counter.Add(350);
        seen.push_back(job.GetProgress());
        counter.Add(10'000);  // more than the total: the job clamps at 1
        seen.push_back(job.GetProgress());
    });
    EXPECT_FLOAT_EQ(seen[0], 0.2f);
    EXPECT_FLOAT_EQ(seen[1], 0.2f + 3 * 0.04f);
    EXPECT_FLOAT_EQ(seen[2], 1.0f);
}

TEST(ProgressCounter, EmptyTotalReportsNothingAndCountsBeyond32Bits) {
    std::vector<float> seen;
    RunInJob([&](Base::Job& job, Base::JobHandle handle) {
        ProgressCounter counter(handle);
        // With a total of zero, Reset still sets progress to from (0.5), and Add reports nothing
        // after that.
        counter.Reset(0, 100, 0.5f, 1.0f);
        counter.Add(1000);
        seen.push_back(job.GetProgress());
        // Five billion items in steps of one billion: the count must not wrap at 2^32.
        counter.Reset(5'000'000'000ull, 1'000'000'000ull, 0.0f, 1.0f);
        // 4.5 billion items make four whole steps of one billion, so progress is 0.8.
        counter.Add(4'500'000'000ull);
        seen.push_back(job.GetProgress());
    });
    EXPECT_FLOAT_EQ(seen[0], 0.5f);
    EXPECT_FLOAT_EQ(seen[1], 0.8f);
}

TEST(ProgressCounter, CancelStopsTheLoopFromStartingFurtherRanges) {
    std::atomic<int> processed{0};
    std::atomic<int> answeredTrue{0};
    RunInJob([&](Base::Job& job, Base::JobHandle handle) {
        tbb::task_group_context context;
        ProgressCounter counter(handle, &context);
        counter.Reset(10'000, 1000, 0.0f, 1.0f);
        EXPECT_FALSE(counter.CheckCanceled());
        // CheckCanceled answered false just before this, and the TBB context has not been canceled
        // yet; canceling only the job must reach the loop through the counter.
        job.Cancel();
        // A grain of one with simple_partitioner splits the range into single-item bodies, so up
        // to 10,000 could start. Fewer than that answering true shows the context stopped further
        // ranges from starting.
        tbb::parallel_for(
            tbb::blocked_range<int>(0, 10'000, 1),
            [&](const tbb::blocked_range<int>& range) {
                if (counter.CheckCanceled()) {
                    ++answeredTrue;
                    return;
                }
                processed += static_cast<int>(range.size());
            },
            tbb::simple_partitioner(), context);
        EXPECT_TRUE(context.is_group_execution_cancelled());
    });
    EXPECT_EQ(processed.load(), 0);
    EXPECT_GE(answeredTrue.load(), 1);
    EXPECT_LT(answeredTrue.load(), 10'000);
}

}  // namespace
}  // namespace Voxelization
