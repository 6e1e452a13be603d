/*
 * Turns item counts from parallel loop bodies into job progress and turns job cancellation or
 * memory exhaustion into cancellation of the loop's task group.
 */
#include "voxelization/ProgressCounter.h"

#include <tbb/task.h>

#include <new>

namespace Voxelization {

ProgressCounter::ProgressCounter(Base::JobHandle handle, tbb::task_group_context* context)
    : handle(handle), context(context) {}

// Example: total 1000, step 100, from 0.2, to 0.6 gives progressPerStep = 100 / 1000 * 0.4 = 0.04,
// so ten full steps take the job from 0.2 to 0.6.
void ProgressCounter::Reset(std::uint64_t total, std::uint64_t step, float from, float to) {
    count.exchange(0);
    this->total = total;
    // A step of 0 would divide by zero in Add; one item per step is the closest meaning.
    this->step = step == 0 ? 1 : step;
    progressPerStep =
        total == 0 ? 0.0f
                   : static_cast<float>(this->step) / static_cast<float>(total) * (to - from);
    handle.Progress(from);
}

void ProgressCounter::Add(std::uint64_t n) {
    // fetch_add gives each caller a disjoint slice of the count, so each step boundary is crossed
    // by exactly one caller. With step 100, before 250 and n 100, the steps go from 2 to 3 and one
    // step's progress is reported.
    const std::uint64_t before = count.fetch_add(n);
    const std::uint64_t stepsBefore = before / step;
    const std::uint64_t stepsAfter = (before + n) / step;
    if (stepsAfter != stepsBefore) {
        handle.ProgressBy(static_cast<float>(stepsAfter - stepsBefore) * progressPerStep);
    }
}

bool ProgressCounter::CheckCanceled() {
    // Memory is checked first, so a body sees exhaustion even when the job was not canceled, and
    // the flag is recorded for ThrowIfOutOfMemory.
    if (memory.RanOut()) {
        NoteOutOfMemory();
        return true;
    }
    if (!handle.IsCanceled()) return false;
    cancelGroup();
    return true;
}

void ProgressCounter::NoteOutOfMemory() {
    outOfMemory.store(true);
    cancelGroup();
}

void ProgressCounter::ThrowIfOutOfMemory() const {
    // A canceled job takes precedence: its loop ends as canceled, never as out of memory.
    if (handle.IsCanceled()) return;
    const bool canceled = context != nullptr && context->is_group_execution_cancelled();
    if (outOfMemory.load() || memory.RanOut() || canceled) throw std::bad_alloc();
}

void ProgressCounter::cancelGroup() {
    // Without a given context, the context of the task running the body is canceled instead.
    tbb::task_group_context* group = context != nullptr ? context : tbb::task::current_context();
    if (group != nullptr) group->cancel_group_execution();
}

}  // namespace Voxelization
