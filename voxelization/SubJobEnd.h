// How the pipeline's jobs pass on the end of a sub-job they ran: canceled ends the step
// canceled; failed ends it failed with the step's own text, followed by one blank and the
// sub-job's message when it has one.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/Job.h"
#include "base/MemoryReserve.h"

namespace Voxelization {

// The step's text, a blank and the sub-job's message; the text alone when the message is empty.
inline std::string FailureText(const std::string& text, const Base::Job& subJob) {
    std::string message = subJob.GetMessage();
    return message.empty() ? text : text + " " + message;
}

// A step that runs out of memory ends failed with a text that starts with this one and, where
// the step is known, names it ("The memory ran out while halftoning."); the job that knows which
// object it was working on passes it on with the object's name.
inline constexpr const char* OutOfMemoryText = "The memory ran out.";
inline constexpr std::string_view OutOfMemoryLead = "The memory ran out";

// The texts of the steps.
inline constexpr const char* MergeOutOfMemoryText =
    "The memory ran out while merging the geometry.";
inline constexpr const char* DistanceFieldsOutOfMemoryText =
    "The memory ran out while building the distance fields.";
inline constexpr const char* FillOutOfMemoryText = "The memory ran out while filling the volume.";
inline constexpr const char* HalftoningOutOfMemoryText = "The memory ran out while halftoning.";
inline constexpr const char* WrappingOutOfMemoryText =
    "The memory ran out while wrapping the object in its clear and support shell.";
inline constexpr const char* SupportOutOfMemoryText =
    "The memory ran out while generating the support below the object.";
inline constexpr const char* ExportOutOfMemoryText = "The memory ran out while writing the slices.";

// An allocation failure that names the step it ended: what() is the step's text (static). Thrown
// on by a job whose step ran out, so that the job above it can name the object.
class OutOfMemory : public std::bad_alloc {
public:
    explicit OutOfMemory(const char* text) noexcept : text(text) {}
    const char* what() const noexcept override { return text; }

private:
    const char* text;
};

// The worker with an allocation failure turned into the step's end with the text: the step's own,
// or that of the inner step that ran out when it is known.
template <class Worker>
Base::JobWorker FailOnOutOfMemory(Worker worker, const char* text = OutOfMemoryText) {
    return [worker = std::move(worker), text](Base::JobHandle handle) mutable {
        try {
            return worker(handle);
        } catch (const OutOfMemory& named) {
            return handle.Failed(named.what());
        } catch (const std::bad_alloc&) {
            return handle.Failed(text);
        }
    };
}

// Whether the step ended because the memory ran out (see FailOnOutOfMemory).
inline bool RanOutOfMemory(const Base::Job& step) {
    return step.GetStatus() == Base::JobStatus::Failed &&
           step.GetMessage().rfind(OutOfMemoryLead, 0) == 0;
}

// Whether the step ran out of memory: it failed so, or it completed while an allocation failed
// in the process since the watch was made. A loop that a failure canceled (a library's loop whose
// exception the task library could not carry) returns as if its work were done: such a step
// counts as run out, never as completed.
inline bool RanOutOfMemory(const Base::Job& step, const Base::MemoryWatch& since) {
    return RanOutOfMemory(step) ||
           (step.GetStatus() == Base::JobStatus::Completed && since.RanOut());
}

}  // namespace Voxelization
