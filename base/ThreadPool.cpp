#include "base/ThreadPool.h"

#include <stdexcept>
#include <string>
#include <system_error>

namespace Base {

ThreadPool::ThreadPool(std::chrono::milliseconds idleTimeout, size_t maxThreads)
    : idleTimeout(idleTimeout), maxThreads(maxThreads) {}

ThreadPool::~ThreadPool() {
    std::vector<std::thread> toJoin;
    {
        std::unique_lock<std::mutex> lock(mutex);
        stopping = true;
        wakeUp.notify_all();
        allGone.wait(lock, [this] { return threads.empty(); });
        toJoin.swap(retired);
    }
    for (std::thread& thread : toJoin) thread.join();
}

ThreadPool& ThreadPool::Shared() {
    // Built on first use, after the foundation's globals, so it is destroyed before them.
    static ThreadPool pool;
    return pool;
}

void ThreadPool::Submit(Task task, Task done) {
    JoinRetired();
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) throw std::runtime_error("The thread pool is shutting down.");
    tasks.emplace_back(std::move(task), std::move(done));
    // Every queued task needs a thread that will look at the queue: an idle one, or a new one.
    if (idleThreads >= tasks.size()) {
        wakeUp.notify_one();
        return;
    }
    if (threads.size() >= maxThreads) {
        tasks.pop_back();
        throw std::runtime_error("The thread pool cannot start more than " +
                                 std::to_string(maxThreads) + " threads.");
    }
    try {
        std::thread thread([this] { WorkerLoop(); });
        const std::thread::id id = thread.get_id();
        threads.emplace(id, std::move(thread));
        ++threadsStarted;
        ++idleThreads;  // the new thread starts out looking at the queue
    } catch (const std::system_error& error) {
        tasks.pop_back();
        throw std::runtime_error(std::string("The thread pool cannot start a thread: ") +
                                 error.what());
    }
}

void ThreadPool::SetMaxThreads(size_t limit) {
    std::lock_guard<std::mutex> lock(mutex);
    maxThreads = limit;
}

size_t ThreadPool::ThreadCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.size();
}

size_t ThreadPool::ThreadsStarted() const {
    std::lock_guard<std::mutex> lock(mutex);
    return threadsStarted;
}

void ThreadPool::WorkerLoop() {
    // The thread is counted in idleThreads whenever it is not running a task.
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wakeUp.wait_for(lock, idleTimeout, [this] { return !tasks.empty() || stopping; });
        if (tasks.empty()) break;  // stopping, or idle too long: retire
        auto [task, done] = std::move(tasks.front());
        tasks.pop_front();
        --idleThreads;
        lock.unlock();
        task();  // tasks capture their own exceptions
        task = nullptr;
        lock.lock();
        ++idleThreads;
        if (done) {
            lock.unlock();
            done();
            done = nullptr;
            lock.lock();
        }
    }
    --idleThreads;
    // The handle of this thread is joined later by a submitter or by the destructor.
    auto self = threads.find(std::this_thread::get_id());
    retired.push_back(std::move(self->second));
    threads.erase(self);
    if (threads.empty()) allGone.notify_all();
}

void ThreadPool::JoinRetired() {
    std::vector<std::thread> toJoin;
    {
        std::lock_guard<std::mutex> lock(mutex);
        toJoin.swap(retired);
    }
    for (std::thread& thread : toJoin) thread.join();
}

}  // namespace Base
