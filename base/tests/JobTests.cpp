#include <gtest/gtest.h>

#include "base/Job.h"
#include "base/Logger.h"
#include "base/StringUtils.h"
TEST(Smoke, JobRunsAsync) {
    Base::Job job([](Base::JobHandle h) { return h.Completed(); }, nullptr, nullptr, nullptr,
                  Base::JobType::Generic);
    job.RunAsync();
    job.Wait();
    EXPECT_EQ(job.GetStatus(), Base::JobStatus::Completed);
    BaseLogger.Log(Base::Logger::Severity::Warning, Base::Format("x%d", 1), "", 0);
}
