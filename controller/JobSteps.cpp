/*
 * Implements the step protocol declared in JobSteps.h. RunStep creates a sub-job and runs it to
 * its end on the calling thread. It then classifies the end with OutcomeOfStep and turns a Cancel
 * or Fail into the parent job's own end.
 */
#include "controller/JobSteps.h"

#include <utility>

namespace Controller {

std::string ComposeFailure(const std::string& ownText, const std::string& detail) {
    // An empty ownText passes the detail through unchanged, with no leading space.
    if (ownText.empty()) return detail;
    return detail.empty() ? ownText : ownText + " " + detail;
}

StepOutcome OutcomeOfStep(Base::JobStatus status, const std::string& subJobMessage,
                          const std::string& ownText) {
    switch (status) {
        case Base::JobStatus::Canceled:
            return {StepOutcome::Kind::Cancel, {}};
        case Base::JobStatus::Failed:
            return {StepOutcome::Kind::Fail, ComposeFailure(ownText, subJobMessage)};
        // Any other status, completed included, lets the job go on, and the outcome carries no
        // text.
        default:
            return {StepOutcome::Kind::Continue, {}};
    }
}

std::optional<Base::JobEndIndicator> RunStep(Base::JobHandle handle, Base::JobWorker worker,
                                             Base::JobProgressRange range, Base::JobType type,
                                             const std::string& ownText, std::string* note) {
    std::shared_ptr<Base::Job> step = handle.AddSubJob(std::move(worker), range, type, true);
    // Run returns only once the step has ended, so the status and message read next are final.
    step->Run();
    const StepOutcome outcome = OutcomeOfStep(step->GetStatus(), step->GetMessage(), ownText);
    switch (outcome.kind) {
        case StepOutcome::Kind::Cancel:
            return handle.Canceled();
        case StepOutcome::Kind::Fail:
            return handle.Failed(outcome.message);
        case StepOutcome::Kind::Continue:
            break;
    }
    // The note is written only on Continue, so a caller's warning string stays untouched when the
    // job ends here.
    if (note != nullptr) *note = step->GetMessage();
    return std::nullopt;
}

}  // namespace Controller
