// How the pipeline's jobs pass on the end of a sub-job they ran: canceled ends the step
// canceled; failed ends it failed with the step's own text, followed by one blank and the
// sub-job's message when it has one.
#pragma once

#include <new>
#include <string>
#include <utility>

#include "base/Job.h"

namespace Voxelization {

// The step's text, a blank and the sub-job's message; the text alone when the message is empty.
inline std::string FailureText(const std::string& text, const Base::Job& subJob) {
    std::string message = subJob.GetMessage();
    return message.empty() ? text : text + " " + message;
}

// A step that runs out of memory ends failed with this text; the job that knows which object it
// was working on passes it on with the object's name.
inline constexpr const char* OutOfMemoryText = "The memory ran out.";

// The worker with an allocation failure turned into the step's end with OutOfMemoryText.
template <class Worker>
Base::JobWorker FailOnOutOfMemory(Worker worker) {
    return [worker = std::move(worker)](Base::JobHandle handle) mutable {
        try {
            return worker(handle);
        } catch (const std::bad_alloc&) {
            return handle.Failed(OutOfMemoryText);
        }
    };
}

// Whether the step ended because the memory ran out (see FailOnOutOfMemory).
inline bool RanOutOfMemory(const Base::Job& step) {
    return step.GetStatus() == Base::JobStatus::Failed && step.GetMessage() == OutOfMemoryText;
}

}  // namespace Voxelization
