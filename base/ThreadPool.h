// The process-wide pool of worker threads on which asynchronous jobs run. Idle threads are
// reused; when every thread is busy the pool grows, so a pooled job may start asynchronous
// sub-jobs and wait for them without starving; threads idle for a while retire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Base {

class ThreadPool {
public:
    using Task = std::function<void()>;

    explicit ThreadPool(std::chrono::milliseconds idleTimeout = std::chrono::seconds(30),
                        size_t maxThreads = 4096);
    // Runs what is still queued, then joins every thread.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The pool that every asynchronous job shares.
    static ThreadPool& Shared();

    // Hands the task to an idle thread, or to a new one when none is idle. Throws
    // std::runtime_error when the pool is stopping or cannot make a thread; the task is then
    // not run. done, if given, runs after the task once the thread counts as idle again: a
    // completion signalled from there lets the waiter's next submission reuse this thread.
    void Submit(Task task, Task done = nullptr);

    // Upper bound on the number of threads; a submission that would need more is refused.
    void SetMaxThreads(size_t maxThreads);

    size_t ThreadCount() const;
    // Threads ever started, for observing reuse.
    size_t ThreadsStarted() const;

private:
    void WorkerLoop();
    void JoinRetired();

    const std::chrono::milliseconds idleTimeout;
    mutable std::mutex mutex;
    std::condition_variable wakeUp;
    std::condition_variable allGone;
    std::deque<std::pair<Task, Task>> tasks;
    std::unordered_map<std::thread::id, std::thread> threads;
    std::vector<std::thread> retired;
    size_t idleThreads = 0;
    size_t maxThreads;
    size_t threadsStarted = 0;
    bool stopping = false;
};

}  // namespace Base
