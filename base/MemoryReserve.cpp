#include "base/MemoryReserve.h"

#include <malloc.h>
#include <sys/resource.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace Base {

namespace {

std::atomic<void*> reserve{nullptr};
std::atomic<std::uint64_t> failures{0};
std::once_flag installed;
// Set while this thread takes the reserve: that allocation may fail quietly.
thread_local bool taking = false;
std::atomic<int> workersTried{0};
// Room for the limit on the task library's threads under a limit on the address space: made in
// place once and never destroyed.
alignas(tbb::global_control) unsigned char heldThreadLimit[sizeof(tbb::global_control)];

// The address space the process has mapped, or nothing when it cannot be read.
std::optional<std::uint64_t> MappedBytes() noexcept {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return std::nullopt;
    unsigned long long pages = 0;
    const bool read = std::fscanf(file, "%llu", &pages) == 1;
    std::fclose(file);
    if (!read) return std::nullopt;
    return std::uint64_t(pages) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

void onAllocationFailure() {
    if (taking) throw std::bad_alloc();
    failures.fetch_add(1);
    if (void* block = reserve.exchange(nullptr)) ::operator delete(block);
    // Thrown in every case: the failure ends the step; what the reserve gave back is for the
    // way out, not for the allocation that failed.
    throw std::bad_alloc();
}

}  // namespace

bool TakeMemoryReserve() noexcept {
    std::call_once(installed, [] { std::set_new_handler(onAllocationFailure); });
    if (reserve.load() != nullptr) return true;
    taking = true;
    void* block = ::operator new(MemoryReserveBytes, std::nothrow);
    taking = false;
    if (block == nullptr) return false;
    void* none = nullptr;
    if (!reserve.compare_exchange_strong(none, block)) ::operator delete(block);
    return true;
}

std::uint64_t MemoryFailures() noexcept { return failures.load(); }

std::size_t TaskThreadsWithinAddressLimit(std::size_t wanted) noexcept {
    // Decided once, at the first call: the threads the library starts stay for the rest of the
    // process.
    static const std::size_t fitting = []() noexcept -> std::size_t {
        rlimit limit{};
        if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
        const std::uint64_t cap = limit.rlim_cur;
        mallopt(M_ARENA_MAX, int(std::clamp<std::uint64_t>(cap >> 30, 1, 64)));
        const std::optional<std::uint64_t> mapped = MappedBytes();
        const std::uint64_t room = mapped && cap > *mapped ? cap - *mapped : 0;
        // A worker's stack, and a megabyte for its guard page and its share of the libraries'
        // caches.
        const std::uint64_t perThread = std::uint64_t(tbb::global_control::active_value(
                                            tbb::global_control::thread_stack_size)) +
                                        (std::uint64_t(1) << 20);
        const auto fit = std::size_t(std::max<std::uint64_t>(room / 8 / perThread, 1));
        // Held for the rest of the process: when the limit a caller sets is lifted (the
        // controller's, at its shutdown), the library would start the threads that the default
        // allows at once.
        try {
            new (heldThreadLimit)
                tbb::global_control(tbb::global_control::max_allowed_parallelism, fit);
        } catch (...) {
            // The callers' own limits still hold the threads to the count returned.
        }
        return fit;
    }();
    return fitting == 0 ? wanted : std::min(std::max<std::size_t>(wanted, 1), fitting);
}

void StartTaskWorkers() noexcept {
    const int wanted = int(std::min<std::size_t>(
        std::size_t(tbb::this_task_arena::max_concurrency()),
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
    int tried = workersTried.load();
    do {
        if (tried >= wanted) return;
    } while (!workersTried.compare_exchange_weak(tried, wanted));
    // One task per thread, each held until all have arrived: the library has to start a worker
    // for every task but the caller's.
    std::atomic<int> arrived{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    try {
        tbb::task_group_context own(tbb::task_group_context::isolated);
        tbb::parallel_for(
            tbb::blocked_range<int>(0, wanted, 1),
            [&](const tbb::blocked_range<int>&) {
                arrived.fetch_add(1);
                while (arrived.load() < wanted && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
            },
            tbb::simple_partitioner(), own);
    } catch (...) {
        // The workers that could not start now are started when needed, as without this.
    }
}

}  // namespace Base
