// How a controller job reacts to the end of one of its steps (a sub-job run inline on the job's
// thread): a canceled step cancels the job, a failed step fails it with the step's own text
// followed by the sub-job's message, anything else lets the next step run. Every job worker of
// the controller goes through RunStep, so the texts are composed in one place.
#pragma once

#include <optional>
#include <string>

#include "base/Job.h"

namespace Controller {

struct StepOutcome {
    enum class Kind { Continue, Cancel, Fail };
    Kind kind = Kind::Continue;
    std::string message;  // the job's failure text for Fail
};

// ownText empty: the sub-job's message alone; else ownText, and " " + message when the message
// is not empty.
StepOutcome OutcomeOfStep(Base::JobStatus status, const std::string& subJobMessage,
                          const std::string& ownText);

// ownText followed by " " + detail when detail is not empty.
std::string ComposeFailure(const std::string& ownText, const std::string& detail);

// Adds the worker as a sub-job over range (handing down onSubJob), runs it to its end and applies
// OutcomeOfStep. Returns the end of the job when the step ended it, nothing when the next step
// may run; then, when note is given, it receives the step's message (a warning the step completed
// with, for the job to pass on).
std::optional<Base::JobEndIndicator> RunStep(Base::JobHandle handle, Base::JobWorker worker,
                                             Base::JobProgressRange range, Base::JobType type,
                                             const std::string& ownText,
                                             std::string* note = nullptr);

}  // namespace Controller
