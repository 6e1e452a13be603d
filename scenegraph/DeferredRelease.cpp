/*
 * Runs a single background thread that drops queued node-map references, so any map whose last
 * reference is queued is freed there. Enqueue pushes under the mutex and wakes the thread. Run
 * pops one entry at a time and releases it outside the lock. Shutdown clears the running flag,
 * pushes an empty entry as a wake-up, joins the thread, and drops what is left on the caller's
 * thread; after that, Enqueue releases inline.
 */
#include "scenegraph/DeferredRelease.h"

#include <cstdlib>

namespace SceneGraph {

DeferredRelease::DeferredRelease() {
    // The thread is started in the body, after every member it uses (queue, mutex, running) has
    // been initialised.
    thread = std::thread([this] { Run(); });
}

DeferredRelease::~DeferredRelease() { Shutdown(); }

void DeferredRelease::Enqueue(std::shared_ptr<const NodeMap> map) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!stopped) {
            queue.push_back(std::move(map));
            condition.notify_one();
            return;
        }
    }
    // After shutdown, the reference is dropped here, outside the lock, on the calling thread.
    map.reset();
}

void DeferredRelease::Run() {
    while (running.load()) {
        std::shared_ptr<const NodeMap> taken;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The wait ends only on a non-empty queue. Shutdown's empty entry therefore always
            // wakes the thread, so the loop can see that running is false.
            condition.wait(lock, [this] { return !queue.empty(); });
            taken = std::move(queue.front());
            queue.pop_front();
        }
        taken.reset();
    }
}

void DeferredRelease::Shutdown() {
    std::deque<std::shared_ptr<const NodeMap>> remaining;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped) return;
        stopped = true;
        running.store(false);
        queue.push_back(nullptr);
        condition.notify_one();
    }
    if (thread.joinable()) thread.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Entries the thread never reached are swapped out and then dropped here, outside the
        // lock.
        remaining.swap(queue);
    }
    remaining.clear();
}

namespace {

// The process-wide instance is never destroyed: graphs held by other static objects may be
// destroyed after its shutdown at exit, and must still find a queue that drops them inline.
DeferredRelease* processInstance() {
    // Created on the first call, which startedAtStartUp forces during static initialisation. It is
    // stopped by an atexit handler and never deleted.
    static DeferredRelease* instance = [] {
        auto* created = new DeferredRelease();
        std::atexit([] { DeferredRelease::Instance().Shutdown(); });
        return created;
    }();
    return instance;
}

const bool startedAtStartUp = (processInstance(), true);

}  // namespace

DeferredRelease& DeferredRelease::Instance() { return *processInstance(); }

}  // namespace SceneGraph
