// The controller's private implementation object: what Controller::Controller owns and forwards
// to. Only the controller's own sources include this header.
#pragma once

#include <tbb/global_control.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "controller/Controller.h"
#include "controller/PrinterProfileStore.h"

namespace SceneGraph {
class MasterSceneGraph;
}

namespace MitsubaWrapper {
class MitsubaRenderer;
}

namespace Controller {

// Voxelization::Init, kept in the one source of the controller that includes the volume library.
void InitVoxelLibrary();

class Controller::Impl {
public:
    Impl();
    ~Impl();

    void Initialize();
    void Shutdown();
    ::SceneGraph::MasterSceneGraph& SceneGraph();
    std::size_t MaxThreadCount();
    void SetMaxThreadCount(std::size_t count);
    bool HasBackend(Rendering::RendererBackend backend) const;
    // Both throw std::logic_error when the controller is not running.
    PrinterProfileStore& Store() const;
    Printer::Profile& ActiveProfile() { return Store().ActiveProfile(); }
    const Printer::Profile& ActiveProfile() const { return Store().ActiveProfile(); }

    // Every factory builds its job here: the worker runs only while the controller runs, and it
    // is known to Shutdown, which cancels it and waits for it.
    Base::Job MakeJob(Base::JobWorker worker, OnFinished onFinished, OnProgress onProgress,
                      OnSubJob onSubJob, Base::JobType type);

    Base::JobEndIndicator LoadModelWorker(Base::JobHandle handle, const LoadModelSettings& settings,
                                          LoadModelOutput& output);
    Base::JobEndIndicator LoadAssemblyWorker(Base::JobHandle handle,
                                             const LoadAssemblySettings& settings,
                                             LoadAssemblyOutput& output);
    Base::JobEndIndicator OpenProjectWorker(Base::JobHandle handle,
                                            const OpenProjectSettings& settings);
    Base::JobEndIndicator SaveProjectWorker(Base::JobHandle handle,
                                            const SaveProjectSettings& settings);
    Base::JobEndIndicator SliceWorker(Base::JobHandle handle, const SliceSettings& settings);
    Base::JobEndIndicator ExportSlicesWorker(Base::JobHandle handle,
                                             const ExportSlicesSettings& settings);

    Base::JobEndIndicator ImportSlicesWorker(Base::JobHandle handle,
                                             const ImportSlicesSettings& settings,
                                             ImportSlicesOutput& output);
    QueryResult CheckSliceSettings(const SliceSettings& settings) const;
    // The refusal of a tray holding models still to be sliced that take their colours from
    // their textures, which slicing cannot fill with colour: names them and says what the user
    // can do. Empty when there is none.
    static std::string TextureModelsRefusal(const ::SceneGraph::ImmutableSceneGraph& scene);
    // The refusal of a tray whose models to slice cannot fit in the memory the request allows
    // (by default, what the machine has left); the tray slicing job refuses it too. Empty when
    // they may fit.
    static std::string MemoryRefusal(const SliceSettings& settings);
    Base::JobEndIndicator PreviewRenderWorker(Base::JobHandle handle,
                                              const PreviewRenderSettings& settings,
                                              PreviewRenderOutput& output);

    // The matching catalogue row's table, loaded on first use; null when no row matches. The
    // caller holds its own share, so a clearing meanwhile does not pull it away.
    std::shared_ptr<const Voxelization::MappingRGBtoCMYKW> FindColorTable(
        const Materials::MaterialList& materials) const;
    std::string ColorTableNotFoundMessage() const;
    void ClearColorTables() const;
    QueryResult ColorTableAvailable() const;
    Eigen::VectorXd MaterialRatiosFromLinearRgb(const Eigen::Vector3f& colour) const;

    void SubscribeToMaterialConfig();
    void OnMaterialConfigChanged(const Materials::MaterialConfig& config);
    bool SelectActivePrinterProfile(const std::string& uuid);

    mutable std::mutex colorTablesMutex;
    mutable std::vector<ColorTableEntry> colorTables;
    // Initialize runs its steps once; a failed attempt leaves it unspent. (Not std::call_once:
    // with the thread sanitizer's pthread_once, a call after a throwing one never returns.)
    std::mutex initializeMutex;
    bool initialized = false;
    std::unique_ptr<tbb::global_control> threadLimit;
    std::mutex mutex;  // guards the sceneGraph pointer only
    std::unique_ptr<::SceneGraph::MasterSceneGraph> sceneGraph;
    std::unique_ptr<PrinterProfileStore> profileStore;
    Printer::MaterialConfigPublisher::Subscription materialConfigSubscription;
    // The list of the last subscription or notification: a notification with the same list
    // keeps the ratios.
    Materials::MaterialList subscribedMaterials;
    bool shutDown = true;
    std::unique_ptr<MitsubaWrapper::MitsubaRenderer> renderer;
    std::unique_ptr<Voxelization::SlicesExporter> slicesExporter;

private:
    friend class RunningWorker;
    void stopWorkers();
    void release();

    std::mutex workersMutex;
    std::condition_variable workersChanged;
    std::vector<std::pair<std::uint64_t, Base::JobHandle>> workers;
    std::uint64_t lastWorkerId = 0;
    bool acceptingWorkers = false;
};

}  // namespace Controller
