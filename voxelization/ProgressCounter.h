// Progress and cancellation for the pipeline's data-parallel loops (halftoning, volume filling,
// wrapping, support). All bodies of one loop share a counter: each adds the items it has
// processed, and the counter turns the running total into job progress in whole steps, so a
// range costs one atomic addition and only now and then a progress report. Any body can ask
// whether the job was canceled; the answer also cancels the loop's task group so that no
// further ranges start. A body that cannot allocate says so here instead of throwing: the loop
// stops as when canceled, and the caller raises the failure once the loop has returned. The
// failure so never depends on the task library carrying an exception out of the loop, which
// needs memory of its own. A loop that returns canceled when the job was not is taken as run
// out of memory too: the task library cancels a loop whose exception it cannot allocate, and
// the loop then returns as if its work were done. So does one during which an allocation failed
// anywhere in the process (see Base::MemoryWatch); the bodies stop at their next check then.
#pragma once

#include <tbb/task_group.h>

#include <atomic>
#include <cstdint>

#include "base/Job.h"
#include "base/MemoryReserve.h"

namespace Voxelization {

class ProgressCounter {
public:
    // context: the task group context the loop runs in, canceled by CheckCanceled. Without
    // one, the context of the calling task is canceled.
    explicit ProgressCounter(Base::JobHandle handle, tbb::task_group_context* context = nullptr);

    ProgressCounter(const ProgressCounter&) = delete;
    ProgressCounter& operator=(const ProgressCounter&) = delete;

    void SetTaskGroupContext(tbb::task_group_context* context) { this->context = context; }

    // Before the loop: the count restarts at 0, the job's progress is set to from, and every
    // full step of total items adds step / total * (to - from). A total of 0 reports nothing.
    void Reset(std::uint64_t total, std::uint64_t step, float from, float to);
    // From any body: adds n processed items and reports the steps they complete.
    void Add(std::uint64_t n);
    // From any body: true once the job is canceled or an allocation failed in the process since
    // the counter was made; then also cancels the loop's task group.
    bool CheckCanceled();
    // From any body that caught std::bad_alloc: cancels the loop's task group.
    void NoteOutOfMemory();
    // After the loop: whether a body ran out of memory.
    bool RanOutOfMemory() const { return outOfMemory.load(); }
    // After a loop in the counter's task group context: throws std::bad_alloc when the loop ran
    // out of memory (see above), unless the job was canceled.
    void ThrowIfOutOfMemory() const;

private:
    void cancelGroup();

    Base::JobHandle handle;
    tbb::task_group_context* context;
    std::atomic<std::uint64_t> count{0};
    std::atomic<bool> outOfMemory{false};
    const Base::MemoryWatch memory;
    std::uint64_t total = 0;
    std::uint64_t step = 100100;
    float progressPerStep = 0.0f;
};

}  // namespace Voxelization
