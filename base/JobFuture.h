// Single-use future of a job's worker: the link between a job and the execution of its worker.
// A deferred launch runs the function inside the first request for the result; an asynchronous
// launch runs it on the shared thread pool, and releasing such a future before the function has
// returned blocks until it has.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>

namespace Base {

struct JobEndIndicator;

class JobFuture {
public:
    using Function = std::function<JobEndIndicator()>;

    JobFuture() = default;
    JobFuture(JobFuture&&) noexcept = default;
    JobFuture& operator=(JobFuture&& other) noexcept;
    JobFuture(const JobFuture&) = delete;
    JobFuture& operator=(const JobFuture&) = delete;
    ~JobFuture();

    // std::launch::deferred runs nothing now; any other policy submits one task to the shared
    // pool (the pool's refusal is thrown from here).
    static JobFuture Launch(std::launch policy, Function function);

    bool Valid() const { return state != nullptr; }
    // Blocks until the function has returned (running it first when deferred), empties the
    // future, and returns the result or rethrows the captured exception.
    JobEndIndicator Get();
    // Waits at most timeout for the result of an asynchronous launch; does not rethrow and
    // keeps the state.
    void WaitFor(std::chrono::milliseconds timeout) const;
    // Blocks until an asynchronous function has returned; does nothing for a deferred one.
    void Join() const;

private:
    struct State;
    std::shared_ptr<State> state;
};

}  // namespace Base
