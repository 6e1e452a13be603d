// How the pipeline's jobs pass on the end of a sub-job they ran: canceled ends the step
// canceled; failed ends it failed with the step's own text, followed by one blank and the
// sub-job's message when it has one.
#pragma once

#include <string>

#include "base/Job.h"

namespace Voxelization {

// The step's text, a blank and the sub-job's message; the text alone when the message is empty.
inline std::string FailureText(const std::string& text, const Base::Job& subJob) {
    std::string message = subJob.GetMessage();
    return message.empty() ? text : text + " " + message;
}

}  // namespace Voxelization
