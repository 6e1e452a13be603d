// Controller::Controller: the one hub through which the user interface reaches the document and
// starts every long operation. It owns the master scene graph, the printer profile store, the
// colour-table catalogue, the worker-thread limit and the slice exporter, and turns each long
// operation (load a model or an assembly, open or save a project, slice, export slices) into a
// Base::Job whose worker edits the master scene graph or fills an output record.
//
// Job factories take their settings by value, an output record by reference where there is one,
// and the onFinished, onProgress and onSubJob callbacks (each may be empty). They return the job
// unstarted; the caller starts it (RunAsync), keeps it and the output record alive until it has
// finished. Results reach the document only by a commit in the job's last step, so a failed or
// canceled job leaves the document as it was.
//
// Lifecycle: constructed at process start (ControllerSingleton), Initialize once after the
// foundation's start-up, Shutdown before the logger stops. Shutdown cancels the jobs still
// running and waits for them; a job started afterwards fails at once.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Job.h"
#include "base/LengthUnits.h"
#include "base/Singleton.h"
#include "materials/Material.h"
#include "printer/Profile.h"
#include "rendering/RendererBackend.h"
#include "rendering/Settings.h"
#include "voxelization/SlicesExporter.h"
#include "voxelization/SlicingSettings.h"

namespace SceneGraph {
class MasterSceneGraph;
class ImmutableSceneGraph;
class MutableSceneGraph;
}  // namespace SceneGraph

namespace Voxelization {
class MappingRGBtoCMYKW;
}

namespace Controller {

// Result of the controller's checks: one message per failed check, in the order of the checks.
struct QueryResult {
    bool success = true;
    std::vector<std::string> messages;
};

// One row of the colour-table catalogue: the five resins of a table (cyan, magenta, yellow,
// black, white), the table's file name in the "data" folder and the table once loaded.
struct ColorTableEntry {
    std::vector<Materials::MaterialIdentifier> materials;
    std::string tableUuid;
    std::shared_ptr<Voxelization::MappingRGBtoCMYKW> mapping;
};

struct LoadModelSettings {
    std::filesystem::path path;
    Base::LengthUnitType lengthUnit = Base::LengthUnitType::MM;
};

struct LoadModelOutput {
    std::uint32_t nodeId = 0;  // the new top-level node; written only when the job completes
};

struct LoadAssemblySettings {
    std::vector<std::filesystem::path> paths;
    Base::LengthUnitType lengthUnit = Base::LengthUnitType::MM;
};

struct LoadAssemblyOutput {
    std::uint32_t nodeId = 0;
};

struct OpenProjectSettings {
    std::filesystem::path path;
    // Called on the worker thread with the loaded project (snapshot and an edit of it) before the
    // project replaces the document; the edit is committed afterwards.
    std::function<void(const SceneGraph::ImmutableSceneGraph&, SceneGraph::MutableSceneGraph&)>
        afterLoad;
};

struct SaveProjectSettings {
    std::filesystem::path path;
    std::shared_ptr<SceneGraph::ImmutableSceneGraph> scene;
};

struct SliceSettings {
    Voxelization::SlicingSettings slicing;
    Voxelization::WrappingSettings wrapping;
    Voxelization::SupportSettings support;
    std::shared_ptr<SceneGraph::ImmutableSceneGraph> scene;
};

struct ExportSlicesSettings {
    Voxelization::SlicesExporterSettings exporter;
    std::shared_ptr<SceneGraph::ImmutableSceneGraph> scene;
};

// The active tray's voxelizer settings and the description file of a GCVF slice stack; the
// importer receives the same values.
struct ImportSlicesSettings {
    Voxelization::VoxelizerSettings voxelizer;
    std::filesystem::path path;
};

struct ImportSlicesOutput {
    std::uint32_t nodeId = 0;  // the new object; written only when the job completes
};

// A path-traced preview of the preview rig `previewRigNodeId` in `scene`.
struct PreviewRenderSettings {
    Rendering::GeneralSettings general;
    std::shared_ptr<::SceneGraph::ImmutableSceneGraph> scene;
    std::uint32_t previewRigNodeId = 0;
};

// The raw and denoised images and the sample counts the render fills.
using PreviewRenderOutput = Rendering::Outputs;

using OnFinished = Base::JobOnFinished;
using OnProgress = Base::JobOnProgress;
using OnSubJob = Base::JobOnSubJob;

class Controller {
public:
    Controller();
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Runs its steps once; a step that throws leaves the controller uninitialised, and a later
    // call tries again.
    void Initialize();
    void Shutdown();

    // Fetch anew for every use: opening a project replaces the graph.
    ::SceneGraph::MasterSceneGraph& SceneGraph();

    std::size_t MaxThreadCount();
    void SetMaxThreadCount(std::size_t count);

    bool HasBackend(Rendering::RendererBackend backend) const;

    Base::Job LoadModel(LoadModelSettings settings, LoadModelOutput& output, OnFinished onFinished,
                        OnProgress onProgress, OnSubJob onSubJob);
    Base::Job LoadAssembly(LoadAssemblySettings settings, LoadAssemblyOutput& output,
                           OnFinished onFinished, OnProgress onProgress, OnSubJob onSubJob);
    // Its onFinished runs while the controller's graph lock is held: it must not call SceneGraph.
    // A project of a unit the format does not know opens in millimetres, completing with a
    // warning that says so as the job's message.
    Base::Job OpenProject(OpenProjectSettings settings, OnFinished onFinished,
                          OnProgress onProgress, OnSubJob onSubJob);
    Base::Job SaveProject(SaveProjectSettings settings, OnFinished onFinished,
                          OnProgress onProgress, OnSubJob onSubJob);
    Base::Job Slice(SliceSettings settings, OnFinished onFinished, OnProgress onProgress,
                    OnSubJob onSubJob);
    Base::Job ExportSlices(ExportSlicesSettings settings, OnFinished onFinished,
                           OnProgress onProgress, OnSubJob onSubJob);
    // Reads a slice stack made elsewhere into a new, already sliced object on the tray: one
    // commit of two nodes (the object and its reconstructed mesh) when it completes, nothing
    // otherwise.
    Base::Job ImportSlices(ImportSlicesSettings settings, ImportSlicesOutput& output,
                           OnFinished onFinished, OnProgress onProgress, OnSubJob onSubJob);
    // Takes the active profile's materials and, unless set, the thread limit into the settings,
    // and gives the output two new opaque images of the rig's size (0 x 0 when the rig or its
    // camera is missing, the window leaves the film or the image has 2^30 pixels or more) before
    // the job is returned.
    Base::Job PreviewRender(PreviewRenderSettings settings, PreviewRenderOutput& output,
                            OnFinished onFinished, OnProgress onProgress, OnSubJob onSubJob);

    QueryResult CheckSliceSettings(const SliceSettings& settings);

    QueryResult ColorTableAvailable() const;
    Eigen::VectorXd MaterialRatiosFromSrgb(const Eigen::Vector3f& colour) const;
    Eigen::VectorXd MaterialRatiosFromLinearRgb(const Eigen::Vector3f& colour) const;

    Printer::Profile& ActivePrinterProfile();
    void AddPrinterProfile(Printer::Profile&& profile);
    void AddPrinterProfile(const Printer::Profile& profile);
    void AddPrinterProfileTemplate(const Printer::ProfileTemplate& profileTemplate);
    bool DeletePrinterProfile(const std::string& uuid);
    bool DeletePrinterProfile(const Printer::Profile& profile);
    bool UpdatePrinterProfile(const std::string& uuid, const Printer::Profile& profile);
    std::vector<std::reference_wrapper<const Printer::Profile>> GetPrinterProfiles() const;
    std::vector<std::reference_wrapper<const Printer::ProfileTemplate>> GetPrinterProfileTemplates()
        const;
    const Printer::ProfileTemplate* GetPrinterProfileTemplateByUUID(const std::string& uuid) const;
    // What start-up found in the user's printer files and could not keep, one text per file.
    std::vector<std::string> PrinterProfileNotices() const;
    // Writes the user's printer files now (shutdown writes them again); one text per file that
    // needs telling: what could not be written, naming it and the reason, or the backup that
    // keeps a version another program wrote during the run.
    std::vector<std::string> SavePrinterProfiles();
    std::vector<Printer::Profile> LoadPrinterProfiles(const std::filesystem::path& path);
    std::vector<Printer::ProfileTemplate> LoadPrinterProfileTemplates(
        const std::filesystem::path& path);

    // Makes another stored profile active, carrying every model's ratios over to the positions
    // of the same materials in the new list. False for an unknown UUID.
    bool SelectActivePrinterProfile(const std::string& uuid);

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace Controller

extern Base::Singleton<Controller::Controller> ControllerSingleton;
