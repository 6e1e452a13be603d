// slice-to-sl1: the main road without the user interface, for end-to-end tests and timing.
// Loads mesh files, puts them on the tray of a shipped printer template, gives each the material
// ratios it is told, slices the tray (tray slicing, then clear wrap and support per object) and
// exports an SL1 slice folder, through the same library calls the controller makes. Prints one
// line per step with its time in seconds, then the total; exits non-zero with the failing step's
// message.
//
// slice-to-sl1 --out DIR [--template UUID] [--ratios a,b,...] [--unit mm|cm|m|inch]
//              [--height MM] [--clear MM] [--support MM] [--support-below 0|1] [--threads N]
//              [--sdf-dpi DPI] [--fill-tray 0|1] [--project FILE] (--open FILE | FILE...)
//
// --sdf-dpi sets the voxel size of the coarse distance field as the slice panel's "Voxel size
// (dpi):" does (300 by default). --fill-tray 1 leaves out the objects that no longer fit on the
// tray instead of failing, and says how many fit.
// --project also saves the sliced document as a 3MF project; --open starts from a saved project
// (its objects keep their places, and its materials configuration, when it has one, replaces the
// printer's) instead of mesh files.
#include <tbb/global_control.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/Job.h"
#include "base/LengthUnits.h"
#include "base/PathManager.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "components/BoundingBoxes.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/VoxelGridsComponent.h"
#include "geometry/LoadingJob.h"
#include "geometry/Mesh.h"
#include "printer/Profile.h"
#include "printer/ProfileJson.h"
#include "printer/Tray.h"
#include "project/ProjectLoad.h"
#include "project/ProjectSave.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/SlicesExporter.h"
#include "voxelization/SlicingSettings.h"
#include "voxelization/TraySlicingJob.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/WrapSupportJob.h"

namespace {

constexpr const char* SL1TemplateUuid = "173a6a37-462f-445f-a07c-5d5184fda108";

struct Options {
    std::filesystem::path out;
    std::string templateUuid = SL1TemplateUuid;
    std::vector<double> ratios;
    Base::LengthUnitType unit = Base::LengthUnitType::MM;
    std::optional<float> height;
    float clear = 0.0f;
    float support = 0.0f;
    bool supportBelow = false;
    int threads = 0;
    float sdfDpi = 300.0f;
    bool fillTray = false;
    std::filesystem::path project;
    std::filesystem::path open;
    std::vector<std::filesystem::path> files;
};

const char* const Usage =
    "usage: slice-to-sl1 --out DIR [--template UUID] [--ratios a,b,...] [--unit mm|cm|m|inch]\n"
    "                    [--height MM] [--clear MM] [--support MM] [--support-below 0|1]\n"
    "                    [--threads N] [--sdf-dpi DPI] [--fill-tray 0|1] [--project FILE]\n"
    "                    (--open FILE | FILE...)\n";

float parseNumber(const std::string& option, const std::string& text) {
    std::size_t used = 0;
    float value = 0.0f;
    try {
        value = std::stof(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !(value >= 0.0f)) {
        throw std::invalid_argument(option + " needs a non-negative number, not \"" + text + "\"");
    }
    return value;
}

Base::LengthUnitType parseUnit(const std::string& text) {
    if (text == "mm") return Base::LengthUnitType::MM;
    if (text == "cm") return Base::LengthUnitType::CM;
    if (text == "m") return Base::LengthUnitType::M;
    if (text == "inch") return Base::LengthUnitType::Inch;
    throw std::invalid_argument("--unit takes mm, cm, m or inch, not \"" + text + "\"");
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--", 0) != 0) {
            options.files.emplace_back(argument);
            continue;
        }
        if (i + 1 >= argc) {
            throw std::invalid_argument(argument + " needs a value");
        }
        const std::string value = argv[++i];
        if (argument == "--out") {
            options.out = value;
        } else if (argument == "--template") {
            options.templateUuid = value;
        } else if (argument == "--ratios") {
            for (const std::string& piece : Base::Split(value, ',')) {
                options.ratios.push_back(parseNumber(argument, piece));
            }
        } else if (argument == "--unit") {
            options.unit = parseUnit(value);
        } else if (argument == "--height") {
            options.height = parseNumber(argument, value);
        } else if (argument == "--clear") {
            options.clear = parseNumber(argument, value);
        } else if (argument == "--support") {
            options.support = parseNumber(argument, value);
        } else if (argument == "--support-below") {
            if (value != "0" && value != "1") {
                throw std::invalid_argument("--support-below takes 0 or 1");
            }
            options.supportBelow = value == "1";
        } else if (argument == "--threads") {
            options.threads = int(parseNumber(argument, value));
        } else if (argument == "--sdf-dpi") {
            options.sdfDpi = parseNumber(argument, value);
        } else if (argument == "--fill-tray") {
            if (value != "0" && value != "1") {
                throw std::invalid_argument("--fill-tray takes 0 or 1");
            }
            options.fillTray = value == "1";
        } else if (argument == "--project") {
            options.project = value;
        } else if (argument == "--open") {
            options.open = value;
        } else {
            throw std::invalid_argument("unknown option " + argument);
        }
    }
    if (options.out.empty() || options.files.empty() == options.open.empty()) {
        throw std::invalid_argument(
            "--out and at least one FILE are required (or --open FILE instead of files)");
    }
    if (options.height && *options.height <= 0.0f) {
        throw std::invalid_argument("--height must be above 0");
    }
    if (!(options.sdfDpi > 0.0f)) {
        throw std::invalid_argument("--sdf-dpi must be above 0");
    }
    return options;
}

// A failed step: its message is the program's last word.
struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs a worker as a job on this thread; a failed or canceled end becomes StepFailed.
void runJob(const std::string& step, Base::JobWorker worker, Base::JobType type) {
    Base::Job job(std::move(worker), nullptr, nullptr, nullptr, type);
    job.Run();
    if (job.GetStatus() == Base::JobStatus::Failed) {
        throw StepFailed(step + " failed: " + job.GetMessage());
    }
    if (job.GetStatus() != Base::JobStatus::Completed) {
        throw StepFailed(step + " did not complete");
    }
}

std::unique_ptr<Printer::Profile> loadProfile(const std::string& uuid) {
    const std::filesystem::path list =
        PathManager.AbsolutePath("data") / "printers" / "templates.json";
    for (const Printer::ProfileTemplate& candidate : Printer::LoadProfileTemplates(list)) {
        if (candidate.UUID() == uuid) {
            return std::make_unique<Printer::Profile>(candidate);
        }
    }
    throw StepFailed("no printer template " + uuid + " in " + list.string());
}

// The scene nodes of loaded models and assemblies, as the controller builds them.
class SceneBuilder {
public:
    SceneBuilder(SceneGraph::MutableSceneGraph& edit, Base::LengthUnitType unit,
                 Eigen::VectorXd ratios)
        : edit(edit), unit(unit), ratios(std::move(ratios)) {}

    SceneGraph::NodeId Add(SceneGraph::NodeId parent, Geometry::LoadedNode& loaded) {
        if (auto* model = std::get_if<0>(&loaded)) {
            return addModel(parent, **model);
        }
        return addAssembly(parent, *std::get<1>(loaded));
    }

private:
    SceneGraph::NodeId addModel(SceneGraph::NodeId parent, Geometry::LoadedModel& model) {
        const SceneGraph::NodeId id = edit.AddNode(SceneGraph::Node(), parent).Id();
        for (auto& loadedMesh : model.meshes) {
            auto mesh = std::make_shared<Geometry::Mesh>(std::move(loadedMesh->mesh));
            mesh->SetLengthUnit(unit);
            SceneGraph::Node& part = edit.AddNode(SceneGraph::Node(), id);
            part.EditComponent<Component::MeshComponent>().mesh = std::move(mesh);
        }
        SceneGraph::Node& node = edit.EditNode(id);
        const Component::ModelComponentSet set = Component::AddModelComponents(node);
        set.name->name = model.name;
        set.model->path = model.sourcePath;
        set.model->unit = unit;
        node.EditComponent<Voxelization::VoxelGridsComponent>();
        Component::TransformHandler(node).SetTransform(Eigen::Affine3f(model.transform));
        node.EditComponent<Component::MaterialRatiosComponent>().value = ratios;
        return id;
    }

    SceneGraph::NodeId addAssembly(SceneGraph::NodeId parent, Geometry::LoadedAssembly& assembly) {
        const SceneGraph::NodeId id = edit.AddNode(SceneGraph::Node(), parent).Id();
        {
            SceneGraph::Node& node = edit.EditNode(id);
            Component::AddAssemblyComponents(node).name->name = assembly.name;
            node.EditComponent<Voxelization::VoxelGridsComponent>();
            Component::TransformHandler(node).SetTransform(Eigen::Affine3f(assembly.transform));
        }
        const float factor =
            Base::LengthUnitConverter::GetConversionFactor(unit, Base::LengthUnitType::MM);
        for (Geometry::LoadedNode& child : assembly.children) {
            const SceneGraph::NodeId childId = Add(id, child);
            if (unit != Base::LengthUnitType::MM) {
                SceneGraph::Node& childNode = edit.EditNode(childId);
                const auto* transform = childNode.GetComponent<Component::TransformComponent>();
                Component::TransformHandler(childNode).SetPosition(factor * transform->translation);
            }
        }
        return id;
    }

    SceneGraph::MutableSceneGraph& edit;
    Base::LengthUnitType unit;
    Eigen::VectorXd ratios;
};

// Scales a new top-level object to the requested height, then lets the tray place it among the
// objects already committed, as loading a model in the program does. False when it does not fit.
bool placeOnTray(SceneGraph::MasterSceneGraph& master, SceneGraph::MutableSceneGraph& edit,
                 SceneGraph::NodeId id, const Printer::Tray& tray, std::optional<float> height) {
    Component::Box box = Component::ComputeWorldBoundingBox(edit.EditNode(id), edit);
    if (height) {
        const float extent = box.max.z() - box.min.z();
        if (!(extent > 0.0f)) {
            throw StepFailed("a model without height cannot be scaled to --height");
        }
        Component::TransformHandler(edit.EditNode(id))
            .ScaleGlobal(Eigen::Vector3f::Constant(*height / extent));
        Component::ComputeWorldBoundingBox(edit.EditNode(id), edit);
    }
    tray.PlaceNew(edit.EditNode(id), master.Read(), edit);
    return Component::IsInTrayBounds(edit.EditNode(id));
}

Eigen::VectorXd materialRatios(const Options& options, std::size_t materialCount) {
    Eigen::VectorXd ratios = Eigen::VectorXd::Zero(Eigen::Index(materialCount));
    if (options.ratios.empty()) {
        if (materialCount > 0) ratios[0] = 1.0;
        return ratios;
    }
    if (options.ratios.size() != materialCount) {
        throw StepFailed(Base::Format("--ratios gives %zu values, the printer has %zu materials",
                                      options.ratios.size(), materialCount));
    }
    for (std::size_t i = 0; i < materialCount; ++i) ratios[Eigen::Index(i)] = options.ratios[i];
    if (!(ratios.sum() > 0.0)) {
        throw StepFailed("--ratios must not all be 0");
    }
    return ratios;
}

// The settings the slice panel gives with its initial values, the printer's voxel size and
// materials, and the wrap and support of the command line.
struct SliceRequest {
    Voxelization::SlicingSettings slicing;
    Voxelization::WrappingSettings wrapping;
    Voxelization::SupportSettings support;
};

SliceRequest sliceRequest(const Printer::ProfileData& profile, const Options& options) {
    SliceRequest request;
    request.slicing.voxelizer.sdfVoxelSize =
        Eigen::Vector3f::Constant(Voxelization::VoxelSizeFromResolution(options.sdfDpi));
    request.slicing.voxelizer.voxelSize = profile.VoxelSize();
    request.slicing.volumeFilling.extrusionDepthMM = 0.5f;
    request.slicing.halftoning.voxelSize = profile.VoxelSize();
    request.slicing.halftoning.seed = Voxelization::SeedFromSystemClock();
    request.slicing.halftoning.materialConfig = profile.MaterialConfig();
    request.wrapping.transparentWrapMM = options.clear;
    request.wrapping.supportWrapMM = options.support;
    request.support.supportBelow = options.supportBelow ? 1 : 0;
    Voxelization::LimitDistanceFieldReach(request.slicing, request.wrapping);

    const Materials::MaterialList& materials = profile.MaterialConfig().materials;
    const bool hasSupport = !Materials::SupportMaterialLabels(materials).empty();
    if ((options.supportBelow || options.support > 0.0f) && !hasSupport) {
        throw StepFailed("support needs a support material, and the printer has none");
    }
    if (options.clear > 0.0f && Materials::FindMaterialLabel(
                                    materials, {"Stratasys", "VeroClear"}) == Materials::AirLabel) {
        throw StepFailed("a clear shell needs the material VeroClear, and the printer has none");
    }
    return request;
}

// Tray slicing over the first 80 %, then wrap and support for each sliced object over an equal
// share of the rest; the result is committed only when every object succeeded.
Base::JobEndIndicator sliceWorker(Base::JobHandle handle, SceneGraph::MasterSceneGraph& master,
                                  const SliceRequest& request) {
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    Voxelization::TraySlicingJob tray(snapshot, request.slicing);
    auto traySubJob =
        handle.AddSubJob([&](Base::JobHandle trayHandle) { return tray.Run(trayHandle); },
                         {0.0f, 0.8f}, Base::JobType::SliceTray);
    traySubJob->Run();
    if (traySubJob->GetStatus() == Base::JobStatus::Canceled) return handle.Canceled();
    if (traySubJob->GetStatus() == Base::JobStatus::Failed) {
        const std::string message = traySubJob->GetMessage();
        return handle.Failed("Slicing of tray failed." + (message.empty() ? "" : " " + message));
    }
    std::unique_ptr<SceneGraph::MutableSceneGraph> edit = tray.GetSceneGraph();
    if (!edit) return handle.Completed();

    const std::vector<std::uint32_t> objects = tray.GetObjectRootNodeIds();
    const float count = float(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        auto& component =
            edit->EditNode(objects[i]).EditComponent<Voxelization::VoxelGridsComponent>();
        Voxelization::VoxelGrids& grids = *component.voxelGrids;
        auto wrap = handle.AddSubJob(
            [&](Base::JobHandle wrapHandle) {
                return Voxelization::WrapSupportJob(wrapHandle, request.wrapping, request.support,
                                                    grids);
            },
            {float(i) / count * 0.2f + 0.8f, float(i + 1) / count * 0.2f + 0.8f},
            Base::JobType::WrappingAndSupport);
        wrap->Run();
        if (wrap->GetStatus() == Base::JobStatus::Canceled) return handle.Canceled();
        if (wrap->GetStatus() == Base::JobStatus::Failed) return handle.Failed(wrap->GetMessage());
        grids.UpdateSliceViewOffsetZ();
    }
    master.Commit(*edit);
    return handle.Completed();
}

// The layer images of a slice folder: the folder's stem followed by digits and ".png".
std::size_t countLayers(const std::filesystem::path& folder) {
    const std::string stem = folder.stem().string();
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > stem.size() + 4 && name.rfind(stem, 0) == 0 &&
            entry.path().extension() == ".png") {
            ++count;
        }
    }
    return count;
}

// A saved project instead of mesh files: its objects, its materials configuration when it has
// one, and the in-tray flags of the printer's tray.
void openProject(SceneGraph::MasterSceneGraph& master, Printer::Profile& profile,
                 const std::filesystem::path& path) {
    std::optional<Materials::MaterialConfig> materials;
    auto edit = master.Edit();
    runJob(
        "Opening " + path.string(),
        [&](Base::JobHandle handle) {
            return Project::Load3MFProject(materials, handle, edit, path);
        },
        Base::JobType::OpenProjectFile);
    master.Commit(edit);
    if (materials) profile.SetMaterialConfig(*materials);

    const SceneGraph::ImmutableSceneGraph opened = master.Read();
    auto flags = master.Edit();
    for (SceneGraph::NodeId id : opened.NodeById(opened.RootId())->Children()) {
        profile.Tray().UpdateIsInTrayBounds(id, opened, flags);
    }
    master.Commit(flags);
}

class StepClock {
public:
    // Returns the step's time in seconds.
    double Run(const std::string& name, const std::function<void()>& step) {
        const Base::Timer timer;
        step();
        const double seconds = timer.GetTime(Base::TimerUnits::Seconds);
        std::printf("%-10s %8.3f s\n", (name + ":").c_str(), seconds);
        std::fflush(stdout);
        return seconds;
    }
    void PrintTotal() const {
        std::printf("%-10s %8.3f s\n", "total:", total.GetTime(Base::TimerUnits::Seconds));
    }

private:
    Base::Timer total;
};

void run(const Options& options) {
    StepClock clock;
    std::unique_ptr<Printer::Profile> profile;
    SceneGraph::MasterSceneGraph master;
    std::vector<Geometry::LoadedNode> loaded;

    clock.Run("start", [&] {
        Voxelization::Init();
        profile = loadProfile(options.templateUuid);
    });
    clock.Run("load", [&] {
        if (!options.open.empty()) {
            openProject(master, *profile, options.open);
            return;
        }
        for (const std::filesystem::path& file : options.files) {
            std::unique_ptr<Geometry::LoadingJob> loading = Geometry::LoadingJob::Create(file);
            runJob(
                "Loading " + file.string(),
                [&](Base::JobHandle handle) { return loading->Run(handle); },
                Base::JobType::LoadModel);
            loaded.push_back(loading->TakeResult());
        }
    });
    clock.Run("place", [&] {
        const Eigen::VectorXd ratios =
            materialRatios(options, profile->MaterialConfig().materials.size());
        std::size_t placed = 0;
        for (Geometry::LoadedNode& node : loaded) {
            auto edit = master.Edit();
            SceneBuilder builder(edit, options.unit, ratios);
            const SceneGraph::NodeId id = builder.Add(edit.RootId(), node);
            if (!placeOnTray(master, edit, id, profile->Tray(), options.height)) {
                if (options.fillTray) continue;  // the edit with the object is dropped
                throw StepFailed("the object does not fit on the tray");
            }
            master.Commit(edit);
            ++placed;
        }
        if (options.fillTray) {
            std::printf("%zu of %zu objects fit on the tray\n", placed, loaded.size());
        }
    });
    clock.Run("slice", [&] {
        const SliceRequest request = sliceRequest(*profile, options);
        runJob(
            "Slicing", [&](Base::JobHandle handle) { return sliceWorker(handle, master, request); },
            Base::JobType::Slicing);
    });
    const double exportSeconds = clock.Run("export", [&] {
        Voxelization::SlicesExporterSettings settings;
        settings.outputPath = options.out;
        settings.profile = profile.get();
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        Voxelization::SlicesExporter exporter;
        runJob(
            "Export",
            [&](Base::JobHandle handle) {
                return exporter.ExportSlices(handle, snapshot, settings);
            },
            Base::JobType::ExportSlices);
    });
    if (!options.project.empty()) {
        clock.Run("save", [&] {
            const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
            runJob(
                "Saving " + options.project.string(),
                [&](Base::JobHandle handle) {
                    return Project::Save3MFProject(handle, snapshot, profile->MaterialConfig(),
                                                   options.project);
                },
                Base::JobType::SaveProject);
        });
    }
    clock.PrintTotal();
    const std::size_t layers = countLayers(options.out);
    std::printf("%zu layers, %.1f layers/s exported\n", layers,
                exportSeconds > 0.0 ? double(layers) / exportSeconds : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n%s", error.what(), Usage);
        return 2;
    }
    std::optional<tbb::global_control> threadLimit;
    if (options.threads > 0) {
        threadLimit.emplace(tbb::global_control::max_allowed_parallelism,
                            std::size_t(options.threads));
    }
    try {
        // The program's data folder lies beside the folder of the executable.
        PathManager.Init(std::filesystem::canonical("/proc/self/exe").parent_path().parent_path());
        PathManager.RegisterRelativePath("data", "data");
        run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "slice-to-sl1: %s\n", error.what());
        return 1;
    }
    return 0;
}
