/*
 * Runs the controller: a facade whose calls forward to Impl, Impl's start and stop, and the
 * wrapping of every long-running request into a job. Initialize sets the thread limit and builds
 * the scene graph, profile store, material subscription, renderer and slices exporter, then admits
 * workers. Shutdown stops admitting workers, cancels and waits for the running ones, then releases
 * those members, clearing each pointer before its object is destroyed. Each job body runs inside a
 * RunningWorker, whose registration under workersMutex lets stopWorkers find and await it. The
 * destructor logs an error when Shutdown was skipped but still stops and releases.
 */
#include "controller/Controller.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Mitsuba3Wrapper/src/MitsubaRenderer.h"
#include "base/Logger.h"
#include "base/MemoryReserve.h"
#include "base/PathManager.h"
#include "base/StringUtils.h"
#include "controller/ControllerImpl.h"
#include "controller/ThreadLimit.h"
#include "core/BitmapUtils.h"
#include "printer/ProfileJson.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/MappingRGBtoCMYKW.h"

// The process-wide instance of the facade.
Base::Singleton<Controller::Controller> ControllerSingleton;

namespace Controller {

namespace {

using Severity = Base::Logger::Severity;

// Thrown by accessors whose member is absent, that is before Initialize or after Shutdown.
constexpr const char* NotRunningText = "The controller is not running.";
// Failure text of a job whose worker was refused admission.
constexpr const char* RefusedJobText =
    "The controller is not running (not initialised yet or shut down); the job did not run.";

// Builds the colour-table catalogue, here a single set of five materials from one maker.
// FindColorTable loads the file named by tableUuid under the data folder the first time the active
// materials hold all five, with names matched without regard to case.
std::vector<ColorTableEntry> BuiltInColorTables() {
    const std::string maker = "Prusa Polymers";
    ColorTableEntry prusament;
    prusament.materials = {{maker, "Prusament Resin Model Bright Cyan"},
                           {maker, "Prusament Resin Model Bright Magenta"},
                           {maker, "Prusament Resin Model Bright Yellow"},
                           {maker, "Prusament Resin Model Rich Black"},
                           {maker, "Prusament Resin Model Alabaster White"}};
    // Used only as the file name of the table.
    prusament.tableUuid = "a370d104-ae11-4a57-8f16-72f494b20322";
    return {prusament};
}

}  // namespace

// Registers a running worker with its controller for as long as the worker runs; refused when
// the controller is not running.
class RunningWorker {
public:
    // Reads acceptingWorkers under the same lock that stopWorkers takes. A worker therefore either
    // registers before admission stops, and is then cancelled and awaited, or is refused.
    RunningWorker(Controller::Impl& owner, Base::JobHandle handle) : owner(owner) {
        std::lock_guard<std::mutex> lock(owner.workersMutex);
        admitted = owner.acceptingWorkers;
        if (admitted) {
            // A fresh id for each worker lets the destructor remove exactly its own entry.
            id = ++owner.lastWorkerId;
            owner.workers.emplace_back(id, handle);
        }
    }
    // A refused worker never registered, so it has nothing to remove.
    ~RunningWorker() {
        if (!admitted) return;
        std::lock_guard<std::mutex> lock(owner.workersMutex);
        auto& list = owner.workers;
        list.erase(std::find_if(list.begin(), list.end(),
                                [&](const auto& entry) { return entry.first == id; }));
        // Wakes stopWorkers, whose wait then rechecks whether the list is empty.
        owner.workersChanged.notify_all();
    }
    // Not copyable, because a copy would try to remove the same entry a second time.
    RunningWorker(const RunningWorker&) = delete;
    RunningWorker& operator=(const RunningWorker&) = delete;

    bool Admitted() const { return admitted; }

private:
    Controller::Impl& owner;
    // Stays zero unless admitted. Admitted ids are one past lastWorkerId.
    std::uint64_t id = 0;
    bool admitted = false;
};

// ---- Impl: lifecycle --------------------------------------------------------------------------

Controller::Impl::Impl() : colorTables(BuiltInColorTables()) {}

// Logs when Shutdown was skipped, then does the same work anyway, so no worker outlives the
// members it uses.
Controller::Impl::~Impl() {
    if (!shutDown) {
        BaseLogger.Log(
            Severity::Error,
            Base::Format("Controller::Shutdown() needs to be called before the destructor"), "", 0);
    }
    stopWorkers();
    release();
}

void Controller::Impl::Initialize() {
    // Runs only once. The initialized flag is never reset, so a call after Shutdown also returns
    // here.
    std::lock_guard<std::mutex> once(initializeMutex);
    if (initialized) return;
    InitVoxelLibrary();
    const unsigned hardwareThreads = std::thread::hardware_concurrency();
    BaseLogger.Log(Severity::Message,
                   Base::Format("Available hardware concurrency: %d", int(hardwareThreads)), "", 0);
    // The thread limit is set from the hardware count before any other member is built.
    SetMaxThreadCount(ThreadLimitForHardware(hardwareThreads));
    {
        // The graph is built outside the lock, and only the hand-over holds mutex, which is the
        // lock SceneGraph() reads under.
        auto graph = std::make_unique<::SceneGraph::MasterSceneGraph>();
        std::lock_guard<std::mutex> lock(mutex);
        sceneGraph = std::move(graph);
    }
    profileStore = std::make_unique<PrinterProfileStore>(
        PathManager.AbsolutePath("data/printers") / "templates.json",
        PathManager.AbsolutePath("appdata/printers"));
    SubscribeToMaterialConfig();
    renderer = MitsubaWrapper::MitsubaRenderer::Create();
    slicesExporter = std::make_unique<Voxelization::SlicesExporter>();
    shutDown = false;
    initialized = true;
    // Workers are admitted last, once every member they may use exists.
    std::lock_guard<std::mutex> lock(workersMutex);
    acceptingWorkers = true;
}

void Controller::Impl::Shutdown() {
    // Repeated calls do nothing.
    if (shutDown) return;
    // Workers are stopped before release, so no job reads a member while it is being destroyed.
    stopWorkers();
    release();
    shutDown = true;
}

void Controller::Impl::stopWorkers() {
    std::unique_lock<std::mutex> lock(workersMutex);
    // Closing admission under workersMutex means no worker can register after the cancel requests
    // below.
    acceptingWorkers = false;
    // Registered handles stay valid: a worker leaves the list only after its last step.
    for (auto& [id, handle] : workers) handle.RequestCancel();
    // wait releases the lock while sleeping, which lets each RunningWorker destructor take it,
    // remove its entry and notify. The call returns once the list is empty.
    workersChanged.wait(lock, [this] { return workers.empty(); });
}

void Controller::Impl::release() {
    // Each pointer is cleared before its object goes.
    std::unique_ptr<Voxelization::SlicesExporter>(std::move(slicesExporter)).reset();
    std::unique_ptr<MitsubaWrapper::MitsubaRenderer>(std::move(renderer)).reset();
    // Replacing the subscription with an empty one ends it before the profile store is released.
    materialConfigSubscription = Printer::MaterialConfigPublisher::Subscription();
    std::unique_ptr<PrinterProfileStore>(std::move(profileStore)).reset();
    std::unique_ptr<::SceneGraph::MasterSceneGraph> graph;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The graph is taken under mutex but destroyed after the lock is released, so SceneGraph()
        // callers wait only for the hand-over.
        graph = std::move(sceneGraph);
    }
    graph.reset();
    // The thread limit goes last, after every other member.
    std::unique_ptr<tbb::global_control>(std::move(threadLimit)).reset();
}

::SceneGraph::MasterSceneGraph& Controller::Impl::SceneGraph() {
    // Throws std::logic_error when there is no graph. The returned reference outlives the lock and
    // stays usable only until release takes the graph.
    std::lock_guard<std::mutex> lock(mutex);
    if (!sceneGraph) throw std::logic_error(NotRunningText);
    return *sceneGraph;
}

PrinterProfileStore& Controller::Impl::Store() const {
    // Unlike SceneGraph, this check runs without a lock.
    if (!profileStore) throw std::logic_error(NotRunningText);
    return *profileStore;
}

std::size_t Controller::Impl::MaxThreadCount() {
    // The limit in force, as the task library reports it.
    return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

void Controller::Impl::SetMaxThreadCount(std::size_t count) {
    // The thread library refuses a zero limit.
    count = std::max<std::size_t>(count, 1);
    // Under a limit on the address space only the threads that fit in it run.
    if (const std::size_t fit = Base::TaskThreadsWithinAddressLimit(count); fit < count) {
        BaseLogger.Log(Severity::Warning,
                       Base::Format("The address space of this process is limited: %d of the %d "
                                    "threads run",
                                    int(fit), int(count)),
                       "", 0);
        count = fit;
    }
    BaseLogger.Log(Severity::Message,
                   Base::Format("Setting maximal allowed concurrency to: %d", int(count)), "", 0);
    auto limit =
        std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, count);
    // The task library enforces the smallest of all live limits, so the old one must go before a
    // higher new one can take effect.
    std::swap(limit, threadLimit);
    limit.reset();  // the workers start under the new limit alone
    // The task library's workers start now, while memory is plentiful: a worker that the library
    // starts later, when a step has used up the memory, ends the process.
    Base::StartTaskWorkers();
}

bool Controller::Impl::HasBackend(Rendering::RendererBackend backend) const {
    // Nothing renders before Initialize or after Shutdown.
    return renderer && MitsubaWrapper::HasBackend(*renderer, backend);
}

Base::Job Controller::Impl::MakeJob(Base::JobWorker worker, OnFinished onFinished,
                                    OnProgress onProgress, OnSubJob onSubJob, Base::JobType type) {
    // Every job body is wrapped so that the guard lives for the whole worker call, which keeps the
    // worker registered until its last step.
    Base::JobWorker guarded = [this, worker = std::move(worker)](Base::JobHandle handle) {
        RunningWorker running(*this, handle);
        // A refused worker fails with RefusedJobText instead of reaching members that may already
        // be released.
        if (!running.Admitted()) return handle.Failed(RefusedJobText);
        return worker(handle);
    };
    return Base::Job(std::move(guarded), std::move(onFinished), std::move(onProgress),
                     std::move(onSubJob), type);
}

// ---- Facade -----------------------------------------------------------------------------------

Controller::Controller() : impl(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, so that the unique_ptr can destroy it.
Controller::~Controller() = default;

void Controller::Initialize() { impl->Initialize(); }

void Controller::Shutdown() { impl->Shutdown(); }

::SceneGraph::MasterSceneGraph& Controller::SceneGraph() { return impl->SceneGraph(); }

std::size_t Controller::MaxThreadCount() { return impl->MaxThreadCount(); }

void Controller::SetMaxThreadCount(std::size_t count) { impl->SetMaxThreadCount(count); }

bool Controller::HasBackend(Rendering::RendererBackend backend) const {
    return impl->HasBackend(backend);
}

Base::Job Controller::LoadModel(LoadModelSettings settings, LoadModelOutput& output,
                                OnFinished onFinished, OnProgress onProgress, OnSubJob onSubJob) {
    // The job keeps a raw pointer to Impl and takes output by reference, so the caller's output
    // must stay alive until the job has finished writing it.
    Impl* owner = impl.get();
    return impl->MakeJob(
        [owner, settings = std::move(settings), &output](Base::JobHandle handle) {
            return owner->LoadModelWorker(handle, settings, output);
        },
        std::move(onFinished), std::move(onProgress), std::move(onSubJob),
        Base::JobType::LoadModel);
}

Base::Job Controller::LoadAssembly(LoadAssemblySettings settings, LoadAssemblyOutput& output,
                                   OnFinished onFinished, OnProgress onProgress,
                                   OnSubJob onSubJob) {
    Impl* owner = impl.get();
    return impl->MakeJob(
        [owner, settings = std::move(settings), &output](Base::JobHandle handle) {
            return owner->LoadAssemblyWorker(handle, settings, output);
        },
        std::move(onFinished), std::move(onProgress), std::move(onSubJob),
        Base::JobType::LoadAssembly);
}

Base::Job Controller::OpenProject(OpenProjectSettings settings, OnFinished onFinished,
                                  OnProgress onProgress, OnSubJob onSubJob) {
    Impl* owner = impl.get();
    return impl->MakeJob(
        [owner, settings = std::move(settings)](Base::JobHandle handle) {
            return owner->OpenProjectWorker(handle, settings);
        },
        std::move(onFinished), std::move(onProgress), std::move(onSubJob),
        Base::JobType::OpenProject);
}

Base::Job Controller::SaveProject(SaveProjectSettings settings, OnFinished onFinished,
                                  OnProgress onProgress, OnSubJob onSubJob) {
    Impl* owner = impl.get();
    return impl->MakeJob(
        [owner, settings = std::move(settings)](Base::JobHandle handle) {
            return owner->SaveProjectWorker(handle, settings);
        },
        std::move(onFinished), std::move(onProgress), std::move(onSubJob),
        Base::JobType::SaveProject);
}

Base::Job Controller::Slice(SliceSettings settings, OnFinished onFinished, OnProgress onProgress,
                            OnSubJob onSubJob) {
    // Every slice reads the distance field only as far as this request's later steps need it.
    Voxelization::LimitDistanceFieldReach(settings.slicing, settings.wrapping);
    // The reach is limited before the settings are moved into the job, so the worker sees the
    // adjusted copy.
    Impl* owner = impl.get();
    return impl->MakeJob(
        [owner, settings = std::move(settings)](Base::JobHandle handle) {
            return owner->SliceWorker(handle, settings);
        },
        std::move(onFinished), std::move(onProgress), std::move(onSubJob), Base::JobType::Slicing);
}

Base::Job Controller::ExportSlices(ExportSlicesSettings settings, OnFinished onFinished,
                                   OnProgress onProgress, OnSubJob onSubJob) {
    Impl* owner = impl.get();
    return impl->MakeJob(
        [owner, settings = std::move(settings)](Base::JobHandle handle) {
            return owner->ExportSlicesWorker(handle, settings);
        },
        std::move(onFinished), std::move(onProgress), std::move(onSubJob),
        Base::JobType::ExportSlices);
}

Base::Job Controller::ImportSlices(ImportSlicesSettings settings, ImportSlicesOutput& output,
                                   OnFinished onFinished, OnProgress onProgress,
                                   OnSubJob onSubJob) {
    // An imported object's distance fields never include the boundary field.
    settings.voxelizer.skipDistanceFieldBoundary = true;
    // The settings are moved in after the flag is set, so the worker always sees it.
    Impl* owner = impl.get();
    return impl->MakeJob(
        [owner, settings = std::move(settings), &output](Base::JobHandle handle) {
            return owner->ImportSlicesWorker(handle, settings, output);
        },
        std::move(onFinished), std::move(onProgress), std::move(onSubJob),
        Base::JobType::ImportSlices);
}

QueryResult Controller::CheckSliceSettings(const SliceSettings& settings) {
    return impl->CheckSliceSettings(settings);
}

// An empty result means success, and a match also loads its table on first use. A miss returns a
// message listing every supported set.
QueryResult Controller::ColorTableAvailable() const { return impl->ColorTableAvailable(); }

// Each channel is converted from sRGB to linear first. The linear path then clamps each channel to
// [0, 1], counts NaN as 0, and returns an empty vector when no table matches.
Eigen::VectorXd Controller::MaterialRatiosFromSrgb(const Eigen::Vector3f& colour) const {
    const Eigen::Vector3f linear(Core::BitmapUtils::SrgbToLinear(colour.x()),
                                 Core::BitmapUtils::SrgbToLinear(colour.y()),
                                 Core::BitmapUtils::SrgbToLinear(colour.z()));
    return impl->MaterialRatiosFromLinearRgb(linear);
}

Eigen::VectorXd Controller::MaterialRatiosFromLinearRgb(const Eigen::Vector3f& colour) const {
    return impl->MaterialRatiosFromLinearRgb(colour);
}

Printer::Profile& Controller::ActivePrinterProfile() { return impl->ActiveProfile(); }

void Controller::AddPrinterProfile(Printer::Profile&& profile) {
    // Store throws std::logic_error while the controller is not running, and so does every profile
    // call below that goes through it.
    impl->Store().AddProfile(std::move(profile));
}

void Controller::AddPrinterProfile(const Printer::Profile& profile) {
    impl->Store().AddProfile(profile);
}

void Controller::AddPrinterProfileTemplate(const Printer::ProfileTemplate& profileTemplate) {
    impl->Store().AddTemplate(profileTemplate);
}

bool Controller::DeletePrinterProfile(const std::string& uuid) {
    return impl->Store().DeleteProfile(uuid);
}

bool Controller::DeletePrinterProfile(const Printer::Profile& profile) {
    return impl->Store().DeleteProfile(profile);
}

bool Controller::UpdatePrinterProfile(const std::string& uuid, const Printer::Profile& profile) {
    return impl->Store().UpdateProfile(uuid, profile);
}

std::vector<std::reference_wrapper<const Printer::Profile>> Controller::GetPrinterProfiles() const {
    return impl->Store().Profiles();
}

std::vector<std::reference_wrapper<const Printer::ProfileTemplate>>
Controller::GetPrinterProfileTemplates() const {
    return impl->Store().Templates();
}

const Printer::ProfileTemplate* Controller::GetPrinterProfileTemplateByUUID(
    const std::string& uuid) const {
    return impl->Store().TemplateByUUID(uuid);
}

std::vector<std::string> Controller::PrinterProfileNotices() const {
    return impl->Store().Notices();
}

std::vector<std::string> Controller::SavePrinterProfiles() { return impl->Store().Save(); }

// Reads profiles from a file without touching Impl.
std::vector<Printer::Profile> Controller::LoadPrinterProfiles(const std::filesystem::path& path) {
    return Printer::LoadProfiles(path);
}

std::vector<Printer::ProfileTemplate> Controller::LoadPrinterProfileTemplates(
    const std::filesystem::path& path) {
    return Printer::LoadProfileTemplates(path);
}

bool Controller::SelectActivePrinterProfile(const std::string& uuid) {
    return impl->SelectActivePrinterProfile(uuid);
}

}  // namespace Controller
