// Workers of the jobs that bring geometry into the document and write it out: load a model, load
// several files as one assembly, open a project in place of the document, save a snapshot.
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/StringUtils.h"
#include "components/BoundingBoxes.h"
#include "controller/ControllerImpl.h"
#include "controller/JobSteps.h"
#include "controller/ModelNodes.h"
#include "geometry/LoadingJob.h"
#include "printer/Tray.h"
#include "project/ProjectLoad.h"
#include "project/ProjectSave.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Controller {

namespace {

// The job's own failure text; RunStep and the catch blocks below append the detail after it.
std::string LoadFailureText(const std::filesystem::path& path) {
    return "Loading of model: " + path.string() + " failed.";
}

// Said instead of "std::bad_alloc" when the document's nodes for a loaded model do not fit.
std::string NoMemoryText(const std::filesystem::path& path) {
    // The error_code overload keeps a size that cannot be read from throwing; the message then
    // reports 0 bytes.
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    return Base::Format("The model read from %s (%llu bytes) does not fit in memory.", path.c_str(),
                        static_cast<unsigned long long>(error ? 0 : bytes));
}

}  // namespace

// Reading the file takes progress 0 to 0.8; building the nodes runs afterwards on this thread with
// no step of its own.
Base::JobEndIndicator Controller::Impl::LoadModelWorker(Base::JobHandle handle,
                                                        const LoadModelSettings& settings,
                                                        LoadModelOutput& output) {
    const std::string failureText = LoadFailureText(settings.path);
    // The loading job is created outside the step because the lambda captures it by reference and
    // its result is taken after the step ends.
    std::unique_ptr<Geometry::LoadingJob> loading = Geometry::LoadingJob::Create(settings.path);
    if (auto end = RunStep(
            handle, [&](Base::JobHandle step) { return loading->Run(step); }, {0.0f, 0.8f},
            Base::JobType::LoadFromFile, failureText)) {
        return *end;
    }
    // The id stays 0 until the node is built, and output is written only after the whole try block
    // succeeds.
    SceneGraph::NodeId id = 0;
    try {
        Geometry::LoadedNode loaded = loading->TakeResult();
        ::SceneGraph::MasterSceneGraph& master = SceneGraph();
        ::SceneGraph::MutableSceneGraph edit = master.Edit();
        // ActiveProfile throws std::logic_error when the controller is not running; the catch
        // below turns that into a failure with its text.
        const Printer::Profile& profile = ActiveProfile();
        id = AddModelOrAssemblyNode(edit, settings.lengthUnit, edit.RootId(), loaded,
                                    profile.MaterialConfig().materials.size());
        Component::ComputeWorldBoundingBox(edit.EditNode(id), edit);
        // The tray comes through a callback that reads the active profile when called, not through
        // a reference taken here.
        PlaceOnTray(edit.EditNode(id), edit, master, [this] { return ActiveProfile().Tray(); });
    } catch (const std::bad_alloc&) {
        // bad_alloc is caught before std::exception, which it derives from; otherwise this branch
        // would never run.
        return handle.Failed(ComposeFailure(failureText, NoMemoryText(settings.path)));
    } catch (const std::exception& error) {
        return handle.Failed(ComposeFailure(failureText, error.what()));
    }
    output.nodeId = id;
    // What the load assumed (a unit it did not know) is the card's warning.
    if (!loading->Warning().empty()) return handle.Completed(loading->Warning());
    return handle.Completed();
}

Base::JobEndIndicator Controller::Impl::LoadAssemblyWorker(Base::JobHandle handle,
                                                           const LoadAssemblySettings& settings,
                                                           LoadAssemblyOutput& output) {
    // Each file gets an equal share of the progress: with 4 paths, the file at index 2 runs over
    // [0.5, 0.75].
    const std::size_t count = settings.paths.size();
    // Every loading job lives to the end: the nodes take the meshes they hold.
    std::vector<std::unique_ptr<Geometry::LoadingJob>> loadings;
    for (std::size_t i = 0; i < count; ++i) {
        loadings.push_back(Geometry::LoadingJob::Create(settings.paths[i]));
        Geometry::LoadingJob& loading = *loadings.back();
        const Base::JobProgressRange range{float(i) / float(count), float(i + 1) / float(count)};
        // The first file that fails or is canceled ends the whole job, and the files after it are
        // never read.
        if (auto end = RunStep(
                handle, [&](Base::JobHandle step) { return loading.Run(step); }, range,
                Base::JobType::LoadFromFile, LoadFailureText(settings.paths[i]))) {
            return *end;
        }
    }
    SceneGraph::NodeId id = 0;
    try {
        Geometry::LoadedAssembly assembly;
        assembly.name = "Assembly";
        // Children are taken in the order of settings.paths.
        for (auto& loading : loadings) assembly.children.push_back(loading->TakeResult());
        ::SceneGraph::MasterSceneGraph& master = SceneGraph();
        ::SceneGraph::MutableSceneGraph edit = master.Edit();
        const Printer::Profile& profile = ActiveProfile();
        id = AddAssemblyNode(edit, settings.lengthUnit, edit.RootId(), assembly,
                             profile.MaterialConfig().materials.size());
        Component::ComputeWorldBoundingBox(edit.EditNode(id), edit);
        PlaceOnTray(edit.EditNode(id), edit, master, [this] { return ActiveProfile().Tray(); });
    } catch (const std::bad_alloc&) {
        // This text names no file, unlike the single-model case, because the allocation may have
        // failed on any of them.
        return handle.Failed(
            ComposeFailure("Loading of assembly failed.", "Its models do not fit in memory."));
    } catch (const std::exception& error) {
        return handle.Failed(ComposeFailure("Loading of assembly failed.", error.what()));
    }
    output.nodeId = id;
    // Non-empty warnings are joined by newlines in path order; a file without a warning adds no
    // blank line.
    std::string warnings;
    for (const auto& loading : loadings) {
        if (loading->Warning().empty()) continue;
        warnings += (warnings.empty() ? "" : "\n") + loading->Warning();
    }
    if (!warnings.empty()) return handle.Completed(warnings);
    return handle.Completed();
}

Base::JobEndIndicator Controller::Impl::OpenProjectWorker(Base::JobHandle handle,
                                                          const OpenProjectSettings& settings) {
    const std::string failureText = "Loading of project " + settings.path.string() + " failed.";
    // The project is built in a graph of its own; the document stays untouched until the swap.
    std::optional<Materials::MaterialConfig> materials;
    // The project is read into a fresh master graph, so any failure or cancel below just discards
    // it.
    auto graph = std::make_unique<::SceneGraph::MasterSceneGraph>();
    ::SceneGraph::MutableSceneGraph loaded = graph->Edit();
    // What the reading assumed (an unknown unit read as millimetres): the opened job says it.
    std::string warning;
    // The warning is filled only when the reading step completes, through RunStep's note.
    if (auto end = RunStep(
            handle,
            [&](Base::JobHandle step) {
                // The reader reports its failures by throwing: the step ends with their text.
                try {
                    return Project::Load3MFProject(materials, step, loaded, settings.path);
                } catch (const std::exception& error) {
                    // A throw from the reader becomes a failed step, so RunStep composes the job's
                    // text from it.
                    return step.Failed(error.what());
                }
            },
            {0.0f, 1.0f}, Base::JobType::OpenProjectFile, failureText, &warning)) {
        return *end;
    }
    try {
        // Cancellation is checked between the commits so that a cancel arriving midway still ends
        // before the swap.
        if (handle.IsCanceled()) return handle.Canceled();
        graph->Commit(loaded);
        if (handle.IsCanceled()) return handle.Canceled();
        if (settings.afterLoad) {
            const ::SceneGraph::ImmutableSceneGraph snapshot = graph->Read();
            ::SceneGraph::MutableSceneGraph adjusted = snapshot.Edit();
            settings.afterLoad(snapshot, adjusted);
            // The adjusted edit is committed even when afterLoad changed nothing.
            graph->Commit(adjusted);
        }
        if (handle.IsCanceled()) return handle.Canceled();

        const ::SceneGraph::ImmutableSceneGraph opened = graph->Read();
        ::SceneGraph::MutableSceneGraph flags = opened.Edit();
        // The in-tray flags are computed against the active profile's tray before the graph
        // becomes the document.
        ActiveProfile().Tray().UpdateIsInTrayBounds(opened.RootId(), opened, flags);
        graph->Commit(flags);
    } catch (const std::exception& error) {
        return handle.Failed(ComposeFailure(failureText, error.what()));
    }

    std::unique_ptr<::SceneGraph::MasterSceneGraph> previous;
    std::optional<Base::JobEndIndicator> end;
    {
        // The swap, the material change and the job's end all happen under the graph lock, so no
        // caller sees the new graph without its materials.
        std::lock_guard<std::mutex> lock(mutex);
        previous = std::exchange(sceneGraph, std::move(graph));
        // The active profile's list changes only when the project carried a materials
        // configuration.
        if (materials) {
            // Not subscribed while the project's list goes in: its ratios stay as saved.
            materialConfigSubscription = Printer::MaterialConfigPublisher::Subscription();
            ActiveProfile().SetMaterialConfig(*materials);
            // SubscribeToMaterialConfig also clears the colour tables and records the project's
            // list, so later notifications compare against it.
            SubscribeToMaterialConfig();
        }
        end = warning.empty() ? handle.Completed() : handle.Completed(std::move(warning));
    }
    // The replaced graph is freed after the lock is released, so the mutex is not held during its
    // destruction.
    previous.reset();
    return *end;
}

Base::JobEndIndicator Controller::Impl::SaveProjectWorker(Base::JobHandle handle,
                                                          const SaveProjectSettings& settings) {
    // A missing snapshot fails before the file is touched.
    if (!settings.scene) return handle.Failed("No scene was given to save.");
    try {
        // The save writes the given snapshot, not the master graph, so edits made while it runs
        // are not included; the materials come from the active profile at run time.
        return Project::Save3MFProject(handle, *settings.scene, ActiveProfile().MaterialConfig(),
                                       settings.path);
    } catch (const std::exception& error) {
        return handle.Failed(error.what());
    }
}

}  // namespace Controller
