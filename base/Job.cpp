/*
 * Implements the job life cycle: a job starts NotStarted, LaunchWorker moves it to Running under
 * the sync mutex and hands a wrapped worker to a JobFuture, and the worker ends it through
 * Completed, Failed or Canceled, each of which takes the same mutex and calls Finish to log and
 * notify onFinished. A cancel requested on a job is seen by its descendants through IsCanceled and
 * GetStatus, which walk the parent chain instead of visiting the sub-jobs. Progress flows upward:
 * each sub-job maps its own 0..1 value into its range of the parent's progress and forwards it.
 * JobHandle and SubJobHandle only forward to the Job they point at.
 */
#include "base/Job.h"

#include <array>
#include <exception>
#include <new>
#include <stdexcept>

#include "base/Logger.h"
#include "base/MemoryReserve.h"
#include "base/StringUtils.h"

namespace Base {

namespace {

// Indexed by the JobType value: the 36 entries follow Generic = 0 through WriteSliceFiles = 35, so
// a new JobType needs its name appended here and the array size raised.
constexpr std::array<const char*, 36> JobTypeNames = {
    "GENERIC",
    "Opening a 3MF project",
    "Saving a 3MF project",
    "Loading a Model",
    "Loading an Assembly",
    "Importing Slices",
    "Slicing",
    "Previewing",
    "Optimization",
    "Exporting Slices",
    "Opening a 3MF project file",
    "Loading from file",
    "Merging Geometry",
    "Joining Vertices",
    "Parsing GCVF File",
    "Reading Slice Files",
    "Converting Materials",
    "Reconstructing Geometry",
    "Slicing a Tray",
    "Slicing a Model",
    "Geometry Initialization",
    "Voxelizing Model",
    "Filling Volume",
    "Halftoning",
    "Combining Grids",
    "Wrapping and Support generation",
    "Wrapping an Object",
    "Projecting Support",
    "Rendering partial image",
    "Optimization Pipeline",
    "Forward Prediciton",
    "Surface Rendering",
    "Preview Rendering",
    "Side Preview",
    "Backward Refinement",
    "Writing Slice Files",
};

void LogLine(Logger::Severity severity, std::string message) {
    BaseLogger.Log(severity, std::move(message), "", 0);
}

// A pending cancellation already counts as ended here, since Cancel sets Canceled while the worker
// may still be running; IsFinished and SetOnFinished use this test.
bool HasEnded(JobStatus status) {
    return status == JobStatus::Completed || status == JobStatus::Canceled ||
           status == JobStatus::Failed;
}

}  // namespace

std::string_view GetJobTypeName(JobType type) {
    const int32_t value = static_cast<int32_t>(type);
    // Casting to int32_t first lets one check reject both negative values and values past the
    // table; for example, 36 yields "UNNAMED_JOB".
    if (value < 0 || value >= static_cast<int32_t>(JobTypeNames.size())) return "UNNAMED_JOB";
    return JobTypeNames[static_cast<size_t>(value)];
}

// ---- Job ------------------------------------------------------------------------------------

Job::Job(JobWorker worker, JobOnFinished onFinished, JobOnProgress onProgress, JobOnSubJob onSubJob,
         JobType type)
    : type(type),
      worker(Wrap(std::move(worker))),
      onFinished(std::move(onFinished)),
      onProgress(std::move(onProgress)),
      onSubJob(std::move(onSubJob)),
      sync(std::make_unique<SyncBlock>()) {}

// Sub-job constructor, reached through JobHandle::AddSubJob: it gets no observer callbacks here,
// and onSubJob may be copied in later by Job::AddSubJob.
Job::Job(JobHandle parent, JobWorker worker, JobProgressRange range, JobType type)
    : type(type),
      worker(Wrap(std::move(worker))),
      sync(std::make_unique<SyncBlock>()),
      parent(parent),
      progressRange(range) {}

// The sync block pointer moves too, so the moved-from job keeps no mutex; only destruction, which
// needs neither the mutex nor a future, is left for it.
Job::Job(Job&& other) noexcept
    : type(other.type),
      status(other.status.load()),
      message(std::move(other.message)),
      worker(std::move(other.worker)),
      onFinished(std::move(other.onFinished)),
      onProgress(std::move(other.onProgress)),
      onSubJob(std::move(other.onSubJob)),
      cancelNotifier(std::move(other.cancelNotifier)),
      result(std::move(other.result)),
      sync(std::move(other.sync)),
      subJobs(std::move(other.subJobs)),
      parent(other.parent),
      progressRange(other.progressRange) {}

Job::~Job() {
    // The worker may still touch everything below; nothing goes before it has returned.
    result.Join();
    subJobs.clear();
}

// The returned worker lets no exception escape: each kind becomes Failed with a message for the
// user. A Canceled call without pending cancellation throws std::runtime_error inside the worker;
// its lock_guard unwinds first, so this std::exception branch can call Failed, which locks again,
// and the job ends failed with "Unexpected exception: Job needs to be set for cancelation to be
// canceled!".
JobWorker Job::Wrap(JobWorker worker) {
    return [wrapped = std::move(worker)](JobHandle handle) -> JobEndIndicator {
        try {
            return wrapped(handle);
        } catch (const std::bad_alloc&) {
            // The library's text ("std::bad_alloc") tells a user nothing; the steps that know
            // their file or model say more where they catch it themselves.
            return handle.Failed("The computer's memory ran out before the work was done.");
        } catch (const std::exception& exception) {
            const std::string text = exception.what();
            // An exception with an empty what() text still gets a message, so this failure's
            // message is not empty.
            return handle.Failed(text.empty() ? std::string("Unexpected exception!")
                                              : "Unexpected exception: " + text);
        } catch (...) {
            return handle.Failed("Unexpected unknown exception!");
        }
    };
}

void Job::Cancel() {
    std::lock_guard<std::mutex> lock(sync->mutex);
    const JobStatus current = status.load();
    // Only a job that has not ended can be canceled; a second Cancel, or one after Completed or
    // Failed, leaves status and notifier untouched.
    if (current != JobStatus::NotStarted && current != JobStatus::Running) return;
    status = JobStatus::Canceled;
    // The notifier runs while the mutex is held, and std::mutex is not recursive, so the notifier
    // must not call a locking member of this job such as Completed or SetCancelNotifier.
    if (cancelNotifier) cancelNotifier();
}

std::string Job::GetMessage() const { return message; }

float Job::GetProgress() const { return sync->progress.load(); }

JobStatus Job::GetStatus() const { return ReportedStatus(); }

JobType Job::GetType() const { return type; }

// Walks the parent chain: each ancestor's IsCanceled checks its own status and then its own
// parent.
bool Job::IsCanceled() const { return status.load() == JobStatus::Canceled || ParentCanceled(); }

bool Job::IsFinished() const { return HasEnded(status.load()); }

bool Job::IsRunning() const { return status.load() == JobStatus::Running; }

bool Job::IsStarted() const { return status.load() != JobStatus::NotStarted; }

bool Job::IsSubJob() const { return parent.IsValid(); }

bool Job::ParentCanceled() const { return parent.IsValid() && parent.IsCanceled(); }

// A canceled ancestor overrides any own status, including Completed or Failed, so a sub-job that
// ended before its parent was canceled reports Canceled afterwards.
JobStatus Job::ReportedStatus() const {
    const JobStatus own = status.load();
    return own == JobStatus::Canceled || ParentCanceled() ? JobStatus::Canceled : own;
}

std::shared_ptr<Job> Job::AddSubJob(std::shared_ptr<Job> subJob, bool forwardOnSubJob) {
    subJobs.push_back(subJob);
    if (onSubJob) {
        onSubJob(SubJobHandle(subJob.get()));
        // The sub-job's own sub-jobs are announced to the same observer, level after level.
        if (forwardOnSubJob) subJob->onSubJob = onSubJob;
    }
    return subJob;
}

void Job::Progress(float progress) {
    sync->progress.store(progress);
    if (onProgress) onProgress(progress);
    // A sub-job maps its value into its range of the parent: with range (0.5, 1.0), Progress(0.4)
    // sends 0.5 + 0.5 * 0.4 = 0.7 upward, and the parent maps that into its own range in turn. A
    // zero or reversed range stops the forwarding.
    const float width = progressRange.second - progressRange.first;
    if (parent.IsValid() && width > 0.0f) parent.Progress(progressRange.first + width * progress);
}

void Job::ProgressBy(float delta) {
    float old = sync->progress.load();
    float updated;
    // compare_exchange_weak reloads old on failure, so concurrent ProgressBy calls from several
    // threads all add up; the own value is capped at 1, e.g. 0.95 + 0.1 stores 1.0.
    do {
        updated = std::min(1.0f, old + delta);
    } while (!sync->progress.compare_exchange_weak(old, updated));
    if (onProgress) onProgress(updated);
    const float width = progressRange.second - progressRange.first;
    // The parent receives the delta scaled by the width: with range (0.2, 0.6), a delta of 0.1
    // adds 0.04 to the parent.
    if (parent.IsValid() && width > 0.0f) parent.ProgressBy(width * delta);
}

JobEndIndicator Job::Completed(std::optional<std::string> note) {
    std::lock_guard<std::mutex> lock(sync->mutex);
    const JobStatus current = status.load();
    // Canceled is accepted because a worker may finish its work despite a pending cancellation;
    // the status then becomes Completed. Any other state only logs an error, and the job still
    // completes.
    if (current != JobStatus::Running && current != JobStatus::Canceled) {
        LogLine(Logger::Severity::Error,
                Format("Job should be running (or set for cancelation) when completed!"));
    }
    status = JobStatus::Completed;
    if (note) message = std::move(*note);
    // Progress runs with the mutex held, so onProgress and the parent chain's Progress are called
    // under this job's lock.
    Progress(1.0f);
    return Finish();
}

JobEndIndicator Job::Failed(std::string failure) {
    std::lock_guard<std::mutex> lock(sync->mutex);
    const JobStatus current = status.load();
    if (current != JobStatus::Running && current != JobStatus::Canceled) {
        LogLine(Logger::Severity::Error,
                Format("Job should be running (or set for cancelation) when failed!"));
    }
    status = JobStatus::Failed;
    message = std::move(failure);
    return Finish();
}

JobEndIndicator Job::Canceled() {
    std::lock_guard<std::mutex> lock(sync->mutex);
    // An ancestor's cancellation is enough: a sub-job may end canceled when only an ancestor was
    // canceled, and its own status is then set to Canceled.
    if (status.load() != JobStatus::Canceled && !ParentCanceled()) {
        throw std::runtime_error("Job needs to be set for cancelation to be canceled!");
    }
    status = JobStatus::Canceled;
    return Finish();
}

JobEndIndicator Job::Finish() {
    // Finish is reached only with the mutex held by Completed, Failed or Canceled. Sub-jobs still
    // NotStarted or Running are logged as warnings; they are neither waited for nor ended.
    for (const std::shared_ptr<Job>& subJob : subJobs) {
        const JobStatus own = subJob->status.load();
        if (own == JobStatus::NotStarted) {
            LogLine(Logger::Severity::Warning, Format("SubJob was not started!"));
        } else if (own == JobStatus::Running) {
            LogLine(Logger::Severity::Warning, Format("SubJob was not finished!"));
        }
    }
    const JobStatus reported = ReportedStatus();
    std::string line =
        Format("%s - job finished with status: %i and message: \"%s\"", GetJobTypeName(type).data(),
               static_cast<int>(reported), message.c_str());
    LogLine(reported == JobStatus::Failed ? Logger::Severity::Error : Logger::Severity::Debug,
            std::move(line));
    // onFinished gets the own status rather than ReportedStatus and runs with the mutex held, so
    // it must not call locking members of this job.
    if (onFinished) onFinished(status.load(), message);
    return JobEndIndicator{};
}

void Job::SetOnFinished(JobOnFinished callback) {
    std::lock_guard<std::mutex> lock(sync->mutex);
    onFinished = std::move(callback);
    // A callback set after the end is invoked at once, so an observer that attaches late still
    // learns the result.
    if (HasEnded(status.load())) onFinished(ReportedStatus(), message);
}

void Job::SetCancelNotifier(JobCancelNotifier callback) {
    std::lock_guard<std::mutex> lock(sync->mutex);
    cancelNotifier = std::move(callback);
    // A notifier set after cancellation is called immediately, so a worker installing it late
    // still sees a cancel that has already happened.
    if (cancelNotifier && (status.load() == JobStatus::Canceled || ParentCanceled()))
        cancelNotifier();
}

void Job::SetWorker(JobWorker newWorker) { worker = Wrap(std::move(newWorker)); }

void Job::LaunchWorker(std::launch policy) {
    {
        // Under the lock, so that a Cancel from another thread is never lost between the
        // check and the change.
        std::lock_guard<std::mutex> lock(sync->mutex);
        // A second launch, including Run after RunAsync, throws; Wait relies on NotStarted to know
        // that no future exists yet.
        if (status.load() != JobStatus::NotStarted) {
            throw std::runtime_error("Worker was already started.");
        }
        LogLine(Logger::Severity::Debug, Format("%s - job started", GetJobTypeName(type).data()));
        status = JobStatus::Running;
    }
    // Progress(0) resets the shown value and, for a sub-job, pushes the start of its range to the
    // parent.
    Progress(0.0f);
    const bool deferred = policy == std::launch::deferred;
    // A job of its own holds the way out of an allocation failure while it runs, and takes it
    // again after a failure so that the next job has it (see MemoryReserve.h).
    JobFuture::Function function = [launched = worker, handle = JobHandle(this),
                                    own = !IsSubJob()] {
        if (own) TakeMemoryReserve();
        const JobEndIndicator end = launched(handle);
        if (own) TakeMemoryReserve();
        return end;
    };
    try {
        result = JobFuture::Launch(deferred ? std::launch::deferred : std::launch::async,
                                   std::move(function));
    } catch (const std::exception& exception) {
        // Nobody would ever end a job that never reached a thread.
        Failed("Unexpected exception: " + std::string(exception.what()));
        throw;
    }
}

void Job::Run() {
    LaunchWorker(std::launch::deferred);
    // Moving the future out empties result, so a later Wait on this job returns at once and the
    // destructor has nothing to join.
    JobFuture taken = std::move(result);
    taken.Get();
}

void Job::RunAsync() { LaunchWorker(std::launch::async); }

void Job::Wait(const std::chrono::milliseconds& timeout) {
    if (status.load() == JobStatus::NotStarted)
        throw std::runtime_error("Job must be started first");
    // An empty future means Run or an earlier unlimited Wait has already collected the worker.
    if (!result.Valid()) return;
    // Only the maximum timeout collects the future and can rethrow; a finite timeout waits but
    // keeps the future, so a later Wait or the destructor still joins it.
    if (timeout == std::chrono::milliseconds::max()) {
        JobFuture taken = std::move(result);
        taken.Get();
        return;
    }
    result.WaitFor(timeout);
}

// ---- JobHandle ------------------------------------------------------------------------------

bool JobHandle::IsCanceled() const { return job->IsCanceled(); }

void JobHandle::Progress(float progress) { job->Progress(progress); }

void JobHandle::ProgressBy(float delta) { job->ProgressBy(delta); }

void JobHandle::SetCancelNotifier(JobCancelNotifier notifier) {
    job->SetCancelNotifier(std::move(notifier));
}

void JobHandle::RequestCancel() { job->Cancel(); }

std::shared_ptr<Job> JobHandle::AddSubJob(JobWorker worker, JobProgressRange range, JobType type,
                                          bool forwardOnSubJob) {
    // Plain new is needed because this Job constructor is private: JobHandle is a friend, but
    // std::make_shared is not.
    std::shared_ptr<Job> subJob(new Job(*this, std::move(worker), range, type));
    return job->AddSubJob(std::move(subJob), forwardOnSubJob);
}

std::shared_ptr<Job> JobHandle::AddSubJob(Job&& moved, JobProgressRange range,
                                          bool forwardOnSubJob) {
    // Parent and range are set before the move, so the public move constructor carries them into
    // the shared job; the caller's object is then left for destruction only.
    moved.parent = *this;
    moved.progressRange = range;
    return job->AddSubJob(std::make_shared<Job>(std::move(moved)), forwardOnSubJob);
}

JobEndIndicator JobHandle::Completed() { return job->Completed(); }

JobEndIndicator JobHandle::Completed(std::string message) {
    return job->Completed(std::move(message));
}

JobEndIndicator JobHandle::Failed(std::string message) { return job->Failed(std::move(message)); }

JobEndIndicator JobHandle::Canceled() { return job->Canceled(); }

// ---- SubJobHandle ---------------------------------------------------------------------------

float SubJobHandle::GetProgress() const { return job->GetProgress(); }

JobType SubJobHandle::GetType() const { return job->GetType(); }

bool SubJobHandle::IsFinished() const { return job->IsFinished(); }

bool SubJobHandle::IsRunning() const { return job->IsRunning(); }

void SubJobHandle::SetOnFinished(JobOnFinished onFinished) {
    job->SetOnFinished(std::move(onFinished));
}

void SubJobHandle::SetOnProgress(JobOnProgress onProgress) {
    job->onProgress = std::move(onProgress);
}

void SubJobHandle::SetOnSubJob(JobOnSubJob onSubJob) { job->onSubJob = std::move(onSubJob); }

}  // namespace Base
