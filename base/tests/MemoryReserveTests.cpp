#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/MemoryReserve.h"
#include "base/tests/TestSupport.h"

namespace {

// Under a limit on the address space that leaves room for a few threads but far from all those
// asked for, only the threads that fit are run, and a loop that allocates on every one of them
// completes: a worker that the task library cannot start ends the process. A later, wider limit
// does not let the library start more. In a child process of its own, whose task library starts
// under the limit and where the limit cannot harm the other tests.
TEST(TaskThreads, OnlyThoseThatFitTheAddressSpaceRun) {
    constexpr std::size_t Wanted = 192;
    if (std::getenv("LUMETRA_THREADS_CHILD") != nullptr) {
        const rlim_t limit = rlim_t(TestSupport::MappedBytes() + (std::uint64_t(320) << 20));
        const rlimit bound{limit, limit};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &bound), 0);
        const std::size_t threads = Base::TaskThreadsWithinAddressLimit(Wanted);
        EXPECT_GE(threads, 2u);
        EXPECT_LT(threads, Wanted);
        // An arena of its own: the default one is as wide as the machine.
        const tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
        tbb::task_arena arena{int(threads)};
        std::atomic<std::size_t> blocks{0};
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, 4000, 1),
                              [&](const tbb::blocked_range<int>& range) {
                                  const std::vector<char> block(std::size_t(64) << 10, 1);
                                  blocks.fetch_add(range.size() * std::size_t(block.back()));
                              });
        });
        EXPECT_EQ(blocks.load(), 4000u);
        // No later limit raises the threads beyond those that fit.
        const tbb::global_control wider(tbb::global_control::max_allowed_parallelism, Wanted);
        EXPECT_EQ(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism),
                  threads);
        return;
    }
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &own), 0);
    if (own.rlim_cur == RLIM_INFINITY) {
        EXPECT_EQ(Base::TaskThreadsWithinAddressLimit(Wanted), Wanted);
    }
    const int status = TestSupport::RunTestInChild(
        "LUMETRA_THREADS_CHILD", "TaskThreads.OnlyThoseThatFitTheAddressSpaceRun");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace
