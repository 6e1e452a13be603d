// The design workspace on the offscreen platform, GUI thread only: rebuilding the scene explorer
// from a document of many objects and duplicating all of them (unique names, one commit each);
// adding loaded models one after another (the last 100 of 1,000 and of 5,000);
// arranging 10, 100 and 500 objects on the tray; one texture slider step on a model with a
// 4096 x 4096 texture (write the values, recompute the adjusted image, drop the slices, commit),
// and ten moves joined into one commit (two per iteration: the moves, then back to 0).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QSlider>
#include <filesystem>
#include <memory>

#include "base/StaticInitialization.h"
#include "components/GuiComponent.h"
#include "components/NodeQueries.h"
#include "components/TextureComponent.h"
#include "components/VoxelGridsComponent.h"
#include "controller/Controller.h"
#include "core/Bitmap.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/design/TextureWidget.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/window/Application.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace {

int argc = 1;
char name[] = "DesignBench";
char* argv[] = {name, nullptr};

void EnsureApplication() {
    static bool started = false;
    if (started) return;
    started = true;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "lumetra-design-bench";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    Base::StaticInitialization({});
    ControllerSingleton.Initialize();
    Gui::InitResources();
    new QApplication(argc, argv);
    if (Gui::Icons.isEmpty()) Gui::RegisterIcons(Gui::Icons);
}

SceneGraph::MasterSceneGraph& Master() { return ControllerSingleton.SceneGraph(); }

void ClearScene() {
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    const std::vector<SceneGraph::NodeId> children = snapshot.NodeById(snapshot.RootId())->Children();
    for (SceneGraph::NodeId child : children) edit.DeleteNode(child);
    Master().Commit(edit);
}

// Top-level models with a box, on or off the tray, each with its GUI state.
void AddModels(int count, bool spread) {
    SceneGraph::MutableSceneGraph edit = Master().Edit();
    for (int i = 0; i < count; ++i) {
        SceneGraph::Node& node = edit.AddNode(SceneGraph::Node(), edit.RootId());
        Component::ModelComponentSet set = Component::AddModelComponents(node);
        set.name->name = "Part_" + std::to_string(i);
        const float x = spread ? 500.0f + 10.0f * float(i) : 0.0f;
        set.bbox->box = {Eigen::Vector3f(x, 0, 0), Eigen::Vector3f(x + 3, 3, 3)};
        node.EditComponent<Gui::GuiComponent>();
        node.EditComponent<Voxelization::VoxelGridsComponent>();
    }
    Master().Commit(edit);
}

void BM_ExplorerRegenerate(benchmark::State& state) {
    EnsureApplication();
    ClearScene();
    AddModels(int(state.range(0)), false);
    Gui::SceneExplorer explorer;
    for (auto _ : state) explorer.RegenerateOnMasterSceneGraphChanged();
    state.counters["items"] = double(explorer.Tree()->topLevelItemCount());
}
BENCHMARK(BM_ExplorerRegenerate)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExplorerDuplicateAll(benchmark::State& state) {
    EnsureApplication();
    Gui::SceneExplorer explorer;
    explorer.ConnectSignals();
    QAction* duplicate = explorer.findChild<QAction*>(QStringLiteral("SceneExplorerActionDuplicateSelection"));
    for (auto _ : state) {
        state.PauseTiming();
        ClearScene();
        AddModels(int(state.range(0)), false);
        explorer.RegenerateOnMasterSceneGraphChanged();
        explorer.Tree()->selectAll();
        state.ResumeTiming();
        duplicate->trigger();
    }
    state.counters["items"] = double(explorer.Tree()->topLevelItemCount());
}
BENCHMARK(BM_ExplorerDuplicateAll)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Loads finishing one after another: each new model named "Part" gets its item and a unique name
// (Part_001, Part_002, ...) among all the items before it. The time is that of the last 100 of N.
void BM_ExplorerAddLoadedModels(benchmark::State& state) {
    EnsureApplication();
    const auto load = [](Gui::SceneExplorer& explorer) {
        SceneGraph::MutableSceneGraph edit = Master().Edit();
        SceneGraph::Node& node = edit.AddNode(SceneGraph::Node(), edit.RootId());
        Component::AddModelComponents(node).name->name = "Part";
        const SceneGraph::NodeId id = node.Id();
        Master().Commit(edit);
        explorer.AddTopLevelNode(id);
    };
    std::unique_ptr<Gui::SceneExplorer> explorer;
    for (auto _ : state) {
        state.PauseTiming();
        ClearScene();
        explorer = std::make_unique<Gui::SceneExplorer>();
        for (int i = 0; i < int(state.range(0)) - 100; ++i) load(*explorer);
        state.ResumeTiming();
        for (int i = 0; i < 100; ++i) load(*explorer);
    }
    state.counters["items"] = double(explorer->Tree()->topLevelItemCount());
}
BENCHMARK(BM_ExplorerAddLoadedModels)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_Arrange(benchmark::State& state) {
    EnsureApplication();
    for (auto _ : state) {
        state.PauseTiming();
        ClearScene();
        AddModels(int(state.range(0)), true);
        state.ResumeTiming();
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        ControllerSingleton.ActivePrinterProfile().Tray().DistributeForPrinting(snapshot, edit);
        Master().Commit(edit);
    }
}
BENCHMARK(BM_Arrange)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextureSliderStep(benchmark::State& state) {
    EnsureApplication();
    ClearScene();
    SceneGraph::NodeId model = 0;
    {
        SceneGraph::MutableSceneGraph edit = Master().Edit();
        SceneGraph::Node& node = edit.AddNode(SceneGraph::Node(), edit.RootId());
        Component::ModelComponentSet set = Component::AddModelComponents(node);
        set.model->hasTexture = true;
        node.EditComponent<Voxelization::VoxelGridsComponent>().mode = 1;
        model = node.Id();
        SceneGraph::Node& mesh = edit.AddNode(SceneGraph::Node(), model);
        auto& texture = mesh.EditComponent<Component::TextureComponent>();
        texture.source = std::make_shared<Component::TextureComponent::Image>(4096, 4096);
        texture.adjusted = texture.source;
        Master().Commit(edit);
    }
    Gui::TextureWidget editor;
    editor.ConnectSignals();
    editor.SetNode(model);
    editor.Enable();
    int value = 0;
    for (auto _ : state) {
        value = value == 50 ? 51 : 50;
        editor.BrightnessSlider()->Slider()->setValue(value);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_TextureSliderStep)->Unit(benchmark::kMillisecond)->Iterations(5);

// Ten slider moves arriving before the event loop runs the queued commit: one commit follows.
void BM_TextureSliderTenMovesCoalesced(benchmark::State& state) {
    EnsureApplication();
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    const SceneGraph::NodeId model = snapshot.NodeById(snapshot.RootId())->Children().back();
    Gui::TextureWidget editor;
    editor.ConnectSignals();
    editor.SetNode(model);
    editor.Enable();
    int commits = 0;
    QObject::connect(&editor, &Gui::TextureWidget::Edited, [&commits] { ++commits; });
    for (auto _ : state) {
        for (int step = 1; step <= 10; ++step) editor.BrightnessSlider()->Slider()->setValue(step);
        QApplication::processEvents();
        editor.BrightnessSlider()->Slider()->setValue(0);
        QApplication::processEvents();
    }
    state.counters["commits_per_iteration"] = double(commits) / double(state.iterations());
}
BENCHMARK(BM_TextureSliderTenMovesCoalesced)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
