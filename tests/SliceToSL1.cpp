// slice-to-sl1: the main road without the user interface, for end-to-end tests and timing.
// Loads mesh files, puts them on the tray of a shipped printer template, gives each the material
// ratios it is told, slices the tray (tray slicing, then clear wrap and support per object) and
// exports an SL1 slice folder, all through the application controller's jobs (the printer
// profiles live in a temporary "appdata" folder for the run). Prints one line per step with its
// time in seconds, before slicing one line per object it leaves out because it lies outside the
// tray or is hidden, after slicing one line per material with the tray's consumption of it in
// millilitres (as the slice panel shows it), then the total; exits non-zero with the failing
// step's message. A step that completes with a warning prints it ("Loading FILE: warning: ...").
//
// slice-to-sl1 --out DIR [--template UUID] [--ratios a,b,...] [--unit mm|cm|m|inch]
//              [--height MM] [--clear MM] [--support MM] [--support-below 0|1] [--threads N]
//              [--sdf-dpi DPI] [--fill-tray 0|1] [--arrange 0|1] [--project FILE]
//              (--open FILE | FILE...)
// slice-to-sl1 --help | -h  (prints the usage)
//
// --sdf-dpi sets the voxel size of the coarse distance field as the slice panel's "Voxel size
// (dpi):" does (300 by default). --fill-tray 1 leaves out the objects that no longer fit on the
// tray instead of failing, and says how many fit. --arrange 1 arranges the tray after loading (and
// scaling) as the tray's Arrange command does, instead of placing the objects one by one, and
// says how many fit.
// --project also saves the sliced document as a 3MF project; --open starts from a saved project
// (its objects keep their places, and its materials configuration, when it has one, replaces the
// printer's) instead of mesh files.
#include <stdlib.h>
#include <tbb/info.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/Job.h"
#include "base/LengthUnits.h"
#include "base/PathManager.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "components/BBoxComponent.h"
#include "components/BoundingBoxes.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "printer/Profile.h"
#include "printer/Tray.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/SliceViewProvider.h"
#include "voxelization/SlicesExporter.h"
#include "voxelization/StagedExportFolder.h"
#include "voxelization/TraySlicingJob.h"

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
    bool arrange = false;
    std::filesystem::path project;
    std::filesystem::path open;
    std::vector<std::filesystem::path> files;
    // --help or -h: print the usage and do nothing else.
    bool help = false;
};

const char* const Usage =
    "usage: slice-to-sl1 --out DIR [--template UUID] [--ratios a,b,...] [--unit mm|cm|m|inch]\n"
    "                    [--height MM] [--clear MM] [--support MM] [--support-below 0|1]\n"
    "                    [--threads N] [--sdf-dpi DPI] [--fill-tray 0|1] [--arrange 0|1]\n"
    "                    [--project FILE] (--open FILE | FILE...)\n"
    "       slice-to-sl1 --help | -h\n";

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
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        }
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
        } else if (argument == "--arrange") {
            if (value != "0" && value != "1") {
                throw std::invalid_argument("--arrange takes 0 or 1");
            }
            options.arrange = value == "1";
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

// Runs a job of the controller on this thread; a failed or canceled end becomes StepFailed, and
// a completed job's message (what it assumed or left undone, its card's warning) is printed.
void runJob(const std::string& step, Base::Job job) {
    job.Run();
    if (job.GetStatus() == Base::JobStatus::Failed) {
        throw StepFailed(step + " failed: " + job.GetMessage());
    }
    if (job.GetStatus() != Base::JobStatus::Completed) {
        throw StepFailed(step + " did not complete");
    }
    if (!job.GetMessage().empty()) {
        std::printf("%s: warning: %s\n", step.c_str(), job.GetMessage().c_str());
    }
}

// A profile made from the template, added to the controller's profiles and made active.
void selectTemplate(Controller::Controller& controller, const std::string& uuid) {
    const Printer::ProfileTemplate* source = controller.GetPrinterProfileTemplateByUUID(uuid);
    if (source == nullptr) {
        const std::filesystem::path list =
            PathManager.AbsolutePath("data/printers") / "templates.json";
        throw StepFailed("no printer template " + uuid + " in " + list.string());
    }
    Printer::Profile profile(*source);
    const std::string profileUuid = "slice-to-sl1 " + uuid;
    profile.SetUUID(profileUuid);
    controller.AddPrinterProfile(std::move(profile));
    if (!controller.SelectActivePrinterProfile(profileUuid)) {
        throw StepFailed("the profile of template " + uuid + " cannot be selected");
    }
}

// Every node of the subtree below and including id, parents before children.
std::vector<SceneGraph::NodeId> subtree(const SceneGraph::ImmutableSceneGraph& snapshot,
                                        SceneGraph::NodeId id) {
    std::vector<SceneGraph::NodeId> nodes = {id};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const SceneGraph::Node* node = snapshot.NodeById(nodes[i]);
        if (node != nullptr)
            nodes.insert(nodes.end(), node->Children().begin(), node->Children().end());
    }
    return nodes;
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

// The ratios of the command line on every model of the loaded objects, which take their material
// from these ratios even when they came with textures.
void setRatios(SceneGraph::MasterSceneGraph& master, const std::vector<SceneGraph::NodeId>& objects,
               const Eigen::VectorXd& ratios) {
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    for (SceneGraph::NodeId object : objects) {
        for (SceneGraph::NodeId id : subtree(snapshot, object)) {
            if (!Component::IsModel(*snapshot.NodeById(id))) continue;
            SceneGraph::Node& model = edit.EditNode(id);
            model.EditComponent<Component::MaterialRatiosComponent>().value = ratios;
            Component::SetMaterialSource(model, 0);
        }
    }
    master.Commit(edit);
}

// Places the loaded objects again, in loading order, each scaled to --height first when given,
// as if each had been loaded after the ones before it only: their boxes are emptied first, so no
// object is an obstacle before its own turn. With --arrange the scaled objects are arranged on
// the tray together instead. With --fill-tray an object that does not fit is removed; otherwise
// it fails the step. Returns how many were placed.
std::size_t placeAgain(SceneGraph::MasterSceneGraph& master, const Printer::Tray& tray,
                       const std::vector<SceneGraph::NodeId>& objects, const Options& options) {
    {
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        for (SceneGraph::NodeId object : objects) {
            for (SceneGraph::NodeId id : subtree(snapshot, object)) {
                if (!snapshot.NodeById(id)->HasComponent<Component::BBoxComponent>()) continue;
                edit.EditNode(id).EditComponent<Component::BBoxComponent>().box =
                    Component::Box::Empty();
            }
        }
        master.Commit(edit);
    }
    std::size_t placed = 0;
    for (SceneGraph::NodeId id : objects) {
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        const Component::Box box = Component::ComputeWorldBoundingBox(edit.EditNode(id), edit);
        if (options.height) {
            const float extent = box.max.z() - box.min.z();
            if (!(extent > 0.0f)) {
                throw StepFailed("a model without height cannot be scaled to --height");
            }
            Component::TransformHandler(edit.EditNode(id))
                .ScaleGlobal(Eigen::Vector3f::Constant(*options.height / extent));
            Component::ComputeWorldBoundingBox(edit.EditNode(id), edit);
        }
        if (options.arrange) {
            master.Commit(edit);
            continue;
        }
        tray.PlaceNew(edit.EditNode(id), snapshot, edit);
        if (!Component::IsInTrayBounds(edit.EditNode(id))) {
            if (!options.fillTray) throw StepFailed("the object does not fit on the tray");
            edit.DeleteNode(id);
        } else {
            ++placed;
        }
        master.Commit(edit);
    }
    if (options.arrange) {
        const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        tray.DistributeForPrinting(snapshot, edit);
        for (SceneGraph::NodeId id : objects) {
            tray.UpdateIsInTrayBounds(id, snapshot, edit);
            if (Component::IsInTrayBounds(edit.EditNode(id))) {
                ++placed;
                continue;
            }
            if (!options.fillTray) throw StepFailed("the object does not fit on the tray");
            edit.DeleteNode(id);
        }
        master.Commit(edit);
    }
    return placed;
}

// The settings the slice panel gives with its initial values, the printer's voxel size and
// materials, and the wrap and support of the command line.
Controller::SliceSettings sliceRequest(const Printer::ProfileData& profile,
                                       const Options& options) {
    Controller::SliceSettings request;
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
    return request;
}

std::shared_ptr<SceneGraph::ImmutableSceneGraph> snapshotOf(Controller::Controller& controller) {
    return std::make_shared<SceneGraph::ImmutableSceneGraph>(controller.SceneGraph().Read());
}

// One line per material of the printer: the sliced tray's consumption of it, from the voxel counts
// the slice view reads, as the slice panel shows them.
void printConsumption(Controller::Controller& controller) {
    const Printer::Profile& profile = controller.ActivePrinterProfile();
    const Voxelization::SliceViewProvider slices(controller.SceneGraph().Read(), 0, 0);
    const Voxelization::SliceViewProvider::Histogram& counts = slices.VoxelHistogram();
    const Eigen::Vector3f& voxel = profile.VoxelSize();
    const double voxelMillilitres =
        double(voxel.x()) * double(voxel.y()) * double(voxel.z()) / 1000.0;
    const Materials::MaterialList& materials = profile.MaterialConfig().materials;
    for (std::size_t i = 0; i < materials.size(); ++i) {
        const std::uint64_t count =
            Eigen::Index(i) < counts.size() ? counts[Eigen::Index(i)] : std::uint64_t{0};
        std::printf("material %zu (%s): %.3f ml\n", i + 1, Base::Excerpt(materials[i].name).c_str(),
                    double(count) * voxelMillilitres);
    }
    std::fflush(stdout);
}

// Names every object on the tray that slicing and export leave out because it lies outside the
// tray or is hidden: the window marks them, a run of this driver says so.
void reportLeftOut(const SceneGraph::ImmutableSceneGraph& snapshot) {
    const SceneGraph::Node* root = snapshot.NodeById(snapshot.RootId());
    if (root == nullptr) return;
    for (const SceneGraph::NodeId id : root->Children()) {
        const SceneGraph::Node* object = snapshot.NodeById(id);
        if (object == nullptr || !Component::IsModelOrAssembly(*object)) continue;
        const bool hidden = !Component::IsVisible(*object);
        const bool outside = !Component::IsInTrayBounds(*object);
        if (!hidden && !outside) continue;
        const char* reason = hidden && outside ? "it is hidden and lies outside the tray"
                             : hidden          ? "it is hidden"
                                               : "it lies outside the tray";
        std::printf("leaving out \"%s\": %s\n",
                    Base::Excerpt(Component::ShownName(*object)).c_str(), reason);
    }
    std::fflush(stdout);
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

void run(Controller::Controller& controller, const Options& options) {
    // A folder that the export would refuse is refused before the work that leads to it.
    if (const std::optional<std::string> refused = Voxelization::ExportTargetRefusal(options.out)) {
        throw StepFailed(*refused);
    }
    StepClock clock;
    std::vector<SceneGraph::NodeId> loaded;

    clock.Run("start", [&] {
        controller.Initialize();
        // The whole machine unless --threads says otherwise, as for every run of this driver.
        controller.SetMaxThreadCount(options.threads > 0
                                         ? std::size_t(options.threads)
                                         : std::size_t(tbb::info::default_concurrency()));
        selectTemplate(controller, options.templateUuid);
    });
    clock.Run("load", [&] {
        if (!options.open.empty()) {
            runJob("Opening " + options.open.string(),
                   controller.OpenProject({options.open, nullptr}, nullptr, nullptr, nullptr));
            return;
        }
        for (const std::filesystem::path& file : options.files) {
            Controller::LoadModelOutput output;
            runJob("Loading " + file.string(),
                   controller.LoadModel({file, options.unit}, output, nullptr, nullptr, nullptr));
            loaded.push_back(output.nodeId);
        }
    });
    clock.Run("place", [&] {
        const Printer::Profile& profile = controller.ActivePrinterProfile();
        const Eigen::VectorXd ratios =
            materialRatios(options, profile.MaterialConfig().materials.size());
        SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
        setRatios(master, loaded, ratios);
        if (!options.height && !options.fillTray && !options.arrange) {
            const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
            for (SceneGraph::NodeId id : loaded) {
                if (!Component::IsInTrayBounds(*snapshot.NodeById(id))) {
                    throw StepFailed("the object does not fit on the tray");
                }
            }
            return;
        }
        const std::size_t placed = placeAgain(master, profile.Tray(), loaded, options);
        if (options.fillTray || options.arrange) {
            std::printf("%zu of %zu objects fit on the tray\n", placed, loaded.size());
        }
    });
    clock.Run("slice", [&] {
        Controller::SliceSettings request =
            sliceRequest(controller.ActivePrinterProfile(), options);
        request.scene = snapshotOf(controller);
        reportLeftOut(*request.scene);
        {
            Voxelization::SlicingSettings slicing = request.slicing;
            Voxelization::LimitDistanceFieldReach(slicing, request.wrapping);
            std::printf("memory estimate: %.1f MiB\n",
                        double(Voxelization::TraySlicingMemoryEstimate(
                            *request.scene, slicing, request.wrapping, request.support)) /
                            double(1 << 20));
        }
        const Controller::QueryResult check = controller.CheckSliceSettings(request);
        if (!check.success) {
            std::string messages;
            for (const std::string& message : check.messages) {
                messages += (messages.empty() ? "" : "\n") + message;
            }
            throw StepFailed(messages);
        }
        runJob("Slicing", controller.Slice(std::move(request), nullptr, nullptr, nullptr));
    });
    printConsumption(controller);
    // What the export wrote, counted by the exporter: the folder written may carry another name
    // than --out gives (a link to it).
    const auto written = std::make_shared<Voxelization::ExportedSlices>();
    const double exportSeconds = clock.Run("export", [&] {
        Controller::ExportSlicesSettings settings;
        settings.exporter.outputPath = options.out;
        settings.exporter.written = written;
        settings.exporter.profile = &controller.ActivePrinterProfile();
        settings.scene = snapshotOf(controller);
        runJob("Export", controller.ExportSlices(std::move(settings), nullptr, nullptr, nullptr));
    });
    if (!options.project.empty()) {
        clock.Run("save", [&] {
            runJob("Saving " + options.project.string(),
                   controller.SaveProject({options.project, snapshotOf(controller)}, nullptr,
                                          nullptr, nullptr));
        });
    }
    clock.PrintTotal();
    const std::uint64_t layers = written->layerCount;
    std::printf("%llu layers, %.1f layers/s exported\n", static_cast<unsigned long long>(layers),
                exportSeconds > 0.0 ? double(layers) / exportSeconds : 0.0);
}

// The folder for temporary files the environment names: the first of TMPDIR, TMP, TEMP and
// TEMPDIR that is set and not empty, else /tmp. An empty variable counts as unset, as the shell's
// tools take it; the library would take it as a folder named "" instead. Says which folder cannot
// be used and why.
std::filesystem::path temporaryFolder() {
    std::filesystem::path folder = "/tmp";
    for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            folder = value;
            break;
        }
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    if (!error && !std::filesystem::is_directory(status)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        throw std::runtime_error("the temporary folder \"" + Base::Excerpt(folder.string()) +
                                 "\" cannot be used: " + error.message());
    }
    return folder;
}

// The per-user folder of this run: the controller keeps its printer profiles there. Its name
// carries the process id and it carries the process's marker, so that the next run removes the
// folders of runs that were killed, and only those it can prove ended.
class TemporaryAppData {
public:
    TemporaryAppData() {
        const std::filesystem::path temp = temporaryFolder();
        Voxelization::RemoveFoldersOfEndedProcesses(temp, Prefix, Purpose, writtenByRun);
        std::error_code error;
        path = Voxelization::MakeProcessFolder(temp, Prefix, Purpose, error);
        if (error) {
            throw std::runtime_error("cannot create a temporary folder in " + temp.string() + ": " +
                                     error.message());
        }
    }
    // The marker goes last, so that a run killed meanwhile leaves a folder the next run removes.
    ~TemporaryAppData() {
        if (!Voxelization::RemoveProcessFolder(path, writtenByRun)) {
            std::fprintf(stderr,
                         "slice-to-sl1: kept the temporary folder %s: it holds files "
                         "the run did not write, or some could not be removed\n",
                         path.c_str());
        }
    }
    std::filesystem::path path;

private:
    static constexpr const char* Prefix = "slice-to-sl1-";
    static constexpr const char* Purpose = "the printer profiles of a slice-to-sl1 run";

    // The "printers" folder with the profile store's files: "profiles.json" and
    // "templates.json", their backups (".bck") and the temporary files they are written through.
    static bool writtenByRun(const std::filesystem::path& relative, bool isFolder) {
        const std::vector<std::string> parts(relative.begin(), relative.end());
        if (parts.empty() || parts[0] != "printers") return false;
        if (parts.size() == 1) return isFolder;
        return parts.size() == 2 && !isFolder &&
               (parts[1].rfind("profiles.json", 0) == 0 ||
                parts[1].rfind("templates.json", 0) == 0);
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n%s", error.what(), Usage);
        return 2;
    }
    if (options.help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    int exitCode = 0;
    try {
        // The program's data folder lies beside the folder of the executable.
        PathManager.Init(std::filesystem::canonical("/proc/self/exe").parent_path().parent_path());
        PathManager.RegisterRelativePath("data", "data");
        PathManager.RegisterRelativePath("data/printers", "data/printers");
        const TemporaryAppData appData;
        PathManager.RegisterAbsolutePath("appdata", appData.path);
        PathManager.RegisterAbsolutePath("appdata/printers", appData.path / "printers");
        try {
            run(ControllerSingleton, options);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "slice-to-sl1: %s\n", error.what());
            exitCode = 1;
        }
        ControllerSingleton.Shutdown();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "slice-to-sl1: %s\n", error.what());
        exitCode = 1;
    }
    return exitCode;
}
