#include "base/JobFuture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/Job.h"
#include "base/ThreadPool.h"

namespace Base {

struct JobFuture::State {
    std::mutex mutex;
    std::condition_variable readyChanged;
    Function function;
    std::optional<JobEndIndicator> result;
    std::exception_ptr exception;
    bool ready = false;
    bool deferred = false;

    void Execute() {
        try {
            result = function();
        } catch (...) {
            exception = std::current_exception();
        }
        // Whatever the function captured goes before anyone sees the result.
        function = nullptr;
    }

    void Publish() {
        std::lock_guard<std::mutex> lock(mutex);
        ready = true;
        readyChanged.notify_all();
    }

    void WaitReady() {
        std::unique_lock<std::mutex> lock(mutex);
        readyChanged.wait(lock, [this] { return ready; });
    }
};

JobFuture& JobFuture::operator=(JobFuture&& other) noexcept {
    if (this != &other) {
        Join();
        state = std::move(other.state);
    }
    return *this;
}

JobFuture::~JobFuture() { Join(); }

JobFuture JobFuture::Launch(std::launch policy, Function function) {
    auto state = std::make_shared<State>();
    state->function = std::move(function);
    if (policy == std::launch::deferred) {
        state->deferred = true;
    } else {
        // Published once the pool thread is free again, so that a waiter's next launch can reuse
        // it instead of growing the pool.
        ThreadPool::Shared().Submit([state] { state->Execute(); }, [state] { state->Publish(); });
    }
    // Only a submitted state may make the future wait on release.
    JobFuture future;
    future.state = std::move(state);
    return future;
}

JobEndIndicator JobFuture::Get() {
    std::shared_ptr<State> taken = std::move(state);
    if (!taken) throw std::future_error(std::future_errc::no_state);
    if (taken->deferred) {
        taken->Execute();
        taken->ready = true;
    } else {
        taken->WaitReady();
    }
    if (taken->exception) {
        // The exception leaves the shared state: the pool thread may drop the last reference to
        // the state while the caller still reads the exception it caught.
        std::exception_ptr exception = std::move(taken->exception);
        std::rethrow_exception(exception);
    }
    return *taken->result;
}

void JobFuture::WaitFor(std::chrono::milliseconds timeout) const {
    if (!state || state->deferred) return;
    std::unique_lock<std::mutex> lock(state->mutex);
    if (timeout <= std::chrono::milliseconds::zero()) return;
    // Far beyond any run, and far from overflowing the clock's range.
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365 * 100));
    state->readyChanged.wait_until(lock,
                                   std::chrono::steady_clock::now() + std::min(timeout, limit),
                                   [this] { return state->ready; });
}

void JobFuture::Join() const {
    if (state && !state->deferred) state->WaitReady();
}

}  // namespace Base
