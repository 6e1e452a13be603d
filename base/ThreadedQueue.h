// First-in first-out queue drained by a thread of its own: producers push entries and return at
// once, the thread hands each entry to a callable, one at a time and in push order. The logger
// writes its lines through one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

namespace Base {

template <typename... Elements>
class ThreadedQueue {
public:
    using Callable = std::function<void(Elements&&...)>;

    ThreadedQueue(Callable callable, uint32_t capacity)
        : callable(std::move(callable)), capacity(capacity) {
        thread = std::thread([this, alive = alive] { Run(alive); });
    }

    ThreadedQueue(const ThreadedQueue&) = delete;
    ThreadedQueue& operator=(const ThreadedQueue&) = delete;

    ~ThreadedQueue() {
        Stop(true);
        // Destroyed on its own thread (the callable released the queue's owner): that thread
        // cannot be joined; it is let go and told not to touch this object again.
        if (thread.joinable()) {
            *alive = false;
            thread.detach();
        }
    }

    void Push(Elements&&... elements) { PushEntry(Entry(std::move(elements)...)); }
    void Push(const Elements&... elements) { PushEntry(Entry(elements...)); }

    // Stops taking entries. With drain, the thread writes what is queued before it ends;
    // without, queued entries are discarded. Joins the thread unless called on it.
    void Stop(bool drain) {
        std::deque<Entry> discarded;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            stopped = true;
            if (!drain) discarded.swap(queue);
        }
        notFull.notify_all();
        notEmpty.notify_all();
        discarded.clear();
        std::lock_guard<std::mutex> joinLock(joinMutex);
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }

private:
    using Entry = std::tuple<Elements...>;

    void PushEntry(Entry&& entry) {
        std::unique_lock<std::mutex> lock(queueMutex);
        notFull.wait(lock, [this] { return queue.size() < capacity || stopped; });
        if (stopped) {
            lock.unlock();
            return;  // the entry is discarded with the argument
        }
        queue.push_back(std::move(entry));
        lock.unlock();
        notEmpty.notify_one();
    }

    void Run(std::shared_ptr<std::atomic<bool>> stillAlive) {
        std::unique_lock<std::mutex> lock(queueMutex);
        for (;;) {
            notEmpty.wait(lock, [this] { return !queue.empty() || stopped; });
            if (queue.empty()) return;  // stopped and drained
            {
                Entry entry = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                notFull.notify_one();
                std::apply([this](Elements&... e) { callable(std::move(e)...); }, entry);
            }  // releasing the entry may destroy this queue
            if (!*stillAlive) return;
            lock.lock();
        }
    }

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::thread thread;
    Callable callable;
    std::deque<Entry> queue;
    uint32_t capacity;
    std::mutex queueMutex;
    std::mutex joinMutex;
    std::condition_variable notFull;
    std::condition_variable notEmpty;
    std::atomic<bool> stopped{false};
};

}  // namespace Base
