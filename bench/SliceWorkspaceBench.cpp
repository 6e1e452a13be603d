// The slice workspace on the offscreen platform with the real controller: one layer step of the
// shown slice tab (the slider's value, the slice view's layer update and one paint) on the SL1
// tray and on the Quantica tray (4535 x 2834 layer images) with three sliced objects (a 10 mm
// cube with fixed ratios, the spot model in inches with a cyan-to-yellow gradient, a 1 inch cube
// with a picked orange), with the peak resident memory; and one ratio edit in the material
// ratios editor (the commit of the ratio and the invalidation of the model's grids) with 1, 50
// and 200 models in the scene. Times are in milliseconds.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QSpinBox>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "PeakMemory.h"
#include "base/Job.h"
#include "base/StaticInitialization.h"
#include "components/BBoxComponent.h"
#include "components/NodeQueries.h"
#include "components/ValueComponent.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/slice/MaterialMixtureList.h"
#include "gui/slice/MaterialRatiosComponentWidget.h"
#include "gui/slice/SliceSidePanel.h"
#include "gui/slice/SliceTab.h"
#include "gui/slice/SliceViewLink.h"
#include "gui/window/Application.h"
#include "scenegraph/MasterSceneGraph.h"

namespace {

namespace fs = std::filesystem;

int argc = 1;
char name[] = "SliceWorkspaceBench";
char* argv[] = {name, nullptr};

const char* QuanticaTemplate = "9b35e1a4-e3a0-4829-935e-88a09db20568";
const char* Sl1Template = "173a6a37-462f-445f-a07c-5d5184fda108";

void EnsureStarted() {
    static const bool started = [] {
        std::string pattern = fs::temp_directory_path() / "slice-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        setenv("HOME", pattern.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        Base::StaticInitialization({});
        ControllerSingleton.Initialize();
        static QApplication application(argc, argv);
        return true;
    }();
    (void)started;
}

SceneGraph::MasterSceneGraph& Master() { return ControllerSingleton.SceneGraph(); }

void ClearScene() {
    SceneGraph::MutableSceneGraph edit = Master().Edit();
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    for (SceneGraph::NodeId id : snapshot.NodeById(snapshot.RootId())->Children()) edit.DeleteNode(id);
    Master().Commit(edit);
}

// Makes a profile of the template active and gives it the colour table's resins.
void UseTray(const char* templateUuid) {
    const Printer::ProfileTemplate* source = ControllerSingleton.GetPrinterProfileTemplateByUUID(templateUuid);
    const Materials::MaterialList resins =
        ControllerSingleton.GetPrinterProfileTemplateByUUID(QuanticaTemplate)->MaterialConfig().materials;
    Printer::Profile profile(*source);
    const std::string uuid = std::string("bench-") + templateUuid;
    profile.SetUUID(uuid);
    ControllerSingleton.AddPrinterProfile(profile);
    ControllerSingleton.SelectActivePrinterProfile(uuid);
    ControllerSingleton.ActivePrinterProfile().SetMaterials(resins);
}

SceneGraph::NodeId Load(const fs::path& file, Base::LengthUnitType unit) {
    Controller::LoadModelOutput output;
    Base::Job job = ControllerSingleton.LoadModel({file, unit}, output, {}, {}, {});
    job.Run();
    if (job.GetStatus() != Base::JobStatus::Completed) throw std::runtime_error(job.GetMessage());
    return output.nodeId;
}

void SetRatios(SceneGraph::NodeId id, const Eigen::VectorXd& ratios) {
    SceneGraph::MutableSceneGraph edit = Master().Edit();
    edit.EditNode(id).EditComponent<Component::MaterialRatiosComponent>().value = ratios;
    Master().Commit(edit);
}

Eigen::VectorXd Pure(Eigen::Index index, Eigen::Index count) {
    Eigen::VectorXd ratios = Eigen::VectorXd::Zero(count);
    ratios[index] = 1;
    return ratios;
}

// The three objects of the slice workspace's scenario, sliced.
void SliceThreeObjects() {
    ClearScene();
    const Eigen::Index count = Eigen::Index(ControllerSingleton.ActivePrinterProfile().MaterialConfig().materials.size());
    const fs::path box = fs::path("/usr/share/assimp/models/OBJ/box.obj");
    const fs::path spot = fs::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj";
    Eigen::VectorXd cubeRatios = Eigen::VectorXd::Zero(count);
    cubeRatios[0] = 1;
    cubeRatios[1] = 3;
    SetRatios(Load(box, Base::LengthUnitType::CM), cubeRatios);

    const SceneGraph::NodeId cow = Load(spot, Base::LengthUnitType::Inch);
    SetRatios(cow, Pure(0, count));
    {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        SceneGraph::Node& node = edit.EditNode(cow);
        Component::SetMaterialSource(node, 0);  // manual ratios instead of the texture
        const Gui::MaterialGradientNodes stops = Gui::CreateMaterialGradient(node, snapshot, edit);
        if (stops.first == nullptr) throw std::runtime_error("no gradient");
        stops.second->EditComponent<Component::MaterialRatiosComponent>().value = Pure(2, count);
        Master().Commit(edit);
    }
    SetRatios(Load(box, Base::LengthUnitType::Inch),
              Gui::PickedRatiosToStored(ControllerSingleton.MaterialRatiosFromSrgb(Eigen::Vector3f(1.0f, 0.5f, 0.0f))));

    Base::Job slicing = ControllerSingleton.Slice(Gui::SettingsManager::Current().GetSliceSettings(), {}, {}, {});
    slicing.Run();
    if (slicing.GetStatus() != Base::JobStatus::Completed) throw std::runtime_error(slicing.GetMessage());
}

void BM_SliceTabLayerStep(benchmark::State& state) {
    EnsureStarted();
    UseTray(state.range(0) == 0 ? Sl1Template : QuanticaTemplate);
    try {
        SliceThreeObjects();
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
        return;
    }
    Bench::PeakMemory peak;
    Gui::SliceTab tab;
    tab.resize(1200, 800);
    tab.show();
    QApplication::processEvents();
    tab.FullRefresh();
    Gui::SliceSlider* slider = tab.LayerSlider();
    const int layers = slider->Maximum();
    QWidget* view = tab.View()->Widget();
    int layer = 0;
    double updateSeconds = 0.0;
    for (auto _ : state) {
        layer = layer % layers + 1;
        const auto start = std::chrono::steady_clock::now();
        slider->setValue(layer);
        updateSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        view->repaint();
    }
    state.counters["layers"] = layers;
    // The layer image alone (slider and slice view update), the rest of the step is the paint.
    state.counters["update_ms"] = 1000.0 * updateSeconds / double(state.iterations());
    peak.Report(state);
    ClearScene();
}
BENCHMARK(BM_SliceTabLayerStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

void BM_RatioEdit(benchmark::State& state) {
    EnsureStarted();
    UseTray(QuanticaTemplate);
    ClearScene();
    const auto models = static_cast<int>(state.range(0));
    SceneGraph::NodeId first = 0;
    {
        SceneGraph::MutableSceneGraph edit = Master().Edit();
        for (int i = 0; i < models; ++i) {
            SceneGraph::Node& node = edit.AddNode(SceneGraph::Node());
            Component::ModelComponentSet set = Component::AddModelComponents(node);
            set.bbox->box.min = Eigen::Vector3f(float(i % 10) * 11, float(i / 10) * 6, 0);
            set.bbox->box.max = set.bbox->box.min + Eigen::Vector3f(10, 5, 5);
            set.bbox->isInTrayBounds = true;
            SceneGraph::Node& part = edit.AddNode(SceneGraph::Node(), node.Id());
            part.EditComponent<Component::BBoxComponent>().box = set.bbox->box;
            if (first == 0) first = node.Id();
        }
        Master().Commit(edit);
    }
    Gui::MaterialRatiosComponentWidget editor;
    Gui::ForEachUiObject(&editor, &Gui::InterfaceUiClass::ConnectSignals);
    editor.Enable();
    editor.SetNode(first);
    QSpinBox* ratio = editor.RatioList()->Rows()[0]->RatioSpinBox();
    int value = 0;
    for (auto _ : state) ratio->setValue(++value % 10000);
    ClearScene();
}
BENCHMARK(BM_RatioEdit)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
