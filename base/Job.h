// Long operations of the whole program. A Base::Job carries its type, status, message, progress,
// worker, observer callbacks, cancel notifier and sub-jobs; it runs its worker on the calling
// thread (Run) or on the shared thread pool (RunAsync). The worker acts on its job only through
// a Base::JobHandle: it reports progress, checks for cancellation, creates sub-jobs and ends the
// job through exactly one of Completed, Failed and Canceled. Observers see sub-jobs through
// Base::SubJobHandle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/JobFuture.h"

namespace Base {

enum class JobStatus : int32_t {
    NotStarted = -1,
    Completed = 0,
    Running = 1,
    Canceled = 2,  // also while a requested cancellation is pending
    Failed = 3,
};

enum class JobType : int32_t {
    Generic = 0,
    OpenProject = 1,
    SaveProject = 2,
    LoadModel = 3,
    LoadAssembly = 4,
    ImportSlices = 5,
    Slicing = 6,
    Previewing = 7,
    Optimization = 8,
    ExportSlices = 9,
    OpenProjectFile = 10,
    LoadFromFile = 11,
    MergeGeometry = 12,
    JoinVertices = 13,
    ParseGCVFFile = 14,
    ReadSliceFiles = 15,
    ConvertMaterials = 16,
    ReconstructGeometry = 17,
    SliceTray = 18,
    SliceModel = 19,
    GeometryInitialization = 20,
    VoxelizeModel = 21,
    FillVolume = 22,
    Halftoning = 23,
    CombineGrids = 24,
    WrappingAndSupport = 25,
    WrapObject = 26,
    ProjectSupport = 27,
    RenderPartialImage = 28,
    OptimizationPipeline = 29,
    ForwardPrediction = 30,
    SurfaceRendering = 31,
    PreviewRendering = 32,
    SidePreview = 33,
    BackwardRefinement = 34,
    WriteSliceFiles = 35,
};

// Display name of a job type (zero-terminated static text); "UNNAMED_JOB" for other values.
std::string_view GetJobTypeName(JobType type);

// The token every end of a job returns and every worker returns in turn.
struct JobEndIndicator {};

class Job;
class JobHandle;
class SubJobHandle;

using JobWorker = std::function<JobEndIndicator(JobHandle)>;
using JobOnFinished = std::function<void(JobStatus, std::string)>;
using JobOnProgress = std::function<void(float)>;
using JobOnSubJob = std::function<void(SubJobHandle)>;
using JobCancelNotifier = std::function<void()>;
using JobProgressRange = std::pair<float, float>;

// Non-owning handle a worker receives for its own job.
class JobHandle {
public:
    JobHandle() = default;
    JobHandle(Job* job) : job(job) {}

    bool IsValid() const { return job != nullptr; }
    // Own status canceled, or any ancestor's.
    bool IsCanceled() const;
    void Progress(float progress);
    void ProgressBy(float delta);
    // Called at once when the job or its parent chain is already canceled.
    void SetCancelNotifier(JobCancelNotifier notifier);
    // Requests cancellation of the job, as Job::Cancel does: for an owner that keeps only the
    // handle of a running worker (the controller stopping its jobs at shutdown).
    void RequestCancel();

    // A new sub-job covering [range.first, range.second] of this job's progress. It is not
    // started: the caller runs it.
    std::shared_ptr<Job> AddSubJob(JobWorker worker, JobProgressRange range, JobType type,
                                   bool forwardOnSubJob = true);
    std::shared_ptr<Job> AddSubJob(Job&& job, JobProgressRange range, bool forwardOnSubJob = true);

    JobEndIndicator Completed();
    // Completed, with the message saying what the job left undone (a warning for the user).
    JobEndIndicator Completed(std::string message);
    JobEndIndicator Failed(std::string message);
    // Throws std::runtime_error when no cancellation is pending.
    JobEndIndicator Canceled();

private:
    Job* job = nullptr;
};

// Observer view of a sub-job, handed to onSubJob callbacks.
class SubJobHandle {
public:
    SubJobHandle() = default;
    SubJobHandle(Job* job) : job(job) {}

    bool IsValid() const { return job != nullptr; }
    float GetProgress() const;
    JobType GetType() const;
    bool IsFinished() const;
    bool IsRunning() const;
    // Called at once when the sub-job has already ended.
    void SetOnFinished(JobOnFinished onFinished);
    // The two setters below take no lock: use them only before the sub-job is launched, for
    // example inside onSubJob.
    void SetOnProgress(JobOnProgress onProgress);
    void SetOnSubJob(JobOnSubJob onSubJob);

private:
    Job* job = nullptr;
};

class Job {
public:
    Job(JobWorker worker, JobOnFinished onFinished, JobOnProgress onProgress, JobOnSubJob onSubJob,
        JobType type);
    // Only before the worker is launched and before any sub-job refers to the job; the moved-from
    // job may only be destroyed.
    Job(Job&& other) noexcept;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    Job& operator=(Job&&) = delete;
    // Waits for an asynchronous worker that has not returned; neither cancels nor ends the job.
    ~Job();

    // Requests cancellation of a job that has not ended; the worker sees it and may end canceled.
    void Cancel();

    // Plain read: meant for after the end, or from the job's own callbacks.
    std::string GetMessage() const;
    float GetProgress() const;
    // Canceled when the job or any ancestor is canceled, else the own status.
    JobStatus GetStatus() const;
    JobType GetType() const;
    bool IsCanceled() const;
    bool IsFinished() const;  // own status completed, canceled or failed
    bool IsRunning() const;
    bool IsStarted() const;

    // Executes the worker on the calling thread; returns when it has returned. Rethrows only an
    // exception raised while a failure of the worker was being reported.
    void Run();
    // Hands the worker to the shared thread pool and returns.
    void RunAsync();
    // Joins the worker (no limit: the largest count), or waits for it at most timeout.
    void Wait(const std::chrono::milliseconds& timeout = std::chrono::milliseconds::max());

private:
    friend class JobHandle;
    friend class SubJobHandle;

    struct SyncBlock {
        std::mutex mutex;
        std::atomic<float> progress{0.0f};
    };

    Job(JobHandle parent, JobWorker worker, JobProgressRange range, JobType type);

    static JobWorker Wrap(JobWorker worker);

    std::shared_ptr<Job> AddSubJob(std::shared_ptr<Job> subJob, bool forwardOnSubJob);
    void Progress(float progress);
    void ProgressBy(float delta);
    // A note, when given, becomes the job's message; otherwise the message stays as it was.
    JobEndIndicator Completed(std::optional<std::string> note = std::nullopt);
    JobEndIndicator Failed(std::string message);
    JobEndIndicator Canceled();
    JobEndIndicator Finish();
    void SetOnFinished(JobOnFinished callback);
    void SetCancelNotifier(JobCancelNotifier callback);
    void SetWorker(JobWorker newWorker);
    bool IsSubJob() const;
    bool ParentCanceled() const;
    JobStatus ReportedStatus() const;
    void LaunchWorker(std::launch policy);

    JobType type;
    std::atomic<JobStatus> status{JobStatus::NotStarted};
    std::string message;
    JobWorker worker;
    JobOnFinished onFinished;
    JobOnProgress onProgress;
    JobOnSubJob onSubJob;
    JobCancelNotifier cancelNotifier;
    JobFuture result;
    std::unique_ptr<SyncBlock> sync;
    std::vector<std::shared_ptr<Job>> subJobs;
    JobHandle parent;
    JobProgressRange progressRange{0.0f, 1.0f};
};

}  // namespace Base
