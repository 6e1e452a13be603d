/*
 * Tests the design tab's property editors against a live scene graph. Covered are the transform
 * editor's location, rotation, scale, size, mirror, enable rules and focus reports; the surface
 * appearance editor with its texture sliders on the textured spot model; and the model properties
 * panel, which follows the scene explorer's selection. Each fixture clears the scene and loads a
 * model from a file. Helpers take a fresh committed snapshot on every read, so the checks see what
 * an edit committed and not a stale copy.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "DesignTestSupport.h"
#include "components/BBoxComponent.h"
#include "components/TextureComponent.h"
#include "components/TransformComponent.h"
#include "components/TransformHandler.h"
#include "components/VoxelGridStatus.h"
#include "gui/design/ModelProperties.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/design/SurfaceAppearance.h"
#include "gui/design/TextureWidget.h"
#include "gui/design/TransformComponentWidget.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/InterfaceUiClass.h"
#include "gui/kit/SpectrumWidgets.h"

namespace {

using DesignTest::Master;
using NodeId = SceneGraph::NodeId;


class TransformEditorTest : public testing::Test {
protected:
    // Loads a 25x10x5 box from a temporary STL file. The editor is wired and given its texts
    // before SetNode and Enable, so the first load already has working signals.
    void SetUp() override {
        DesignTest::ClearScene();
        folder = GuiTest::MakeTemporaryDirectory();
        DesignTest::WriteBoxStl(folder / "Part.stl", 25, 10, 5);
        node = DesignTest::LoadModelFile(folder / "Part.stl");
        editor = std::make_unique<Gui::TransformComponentWidget>();
        editor->ConnectSignals();
        editor->SetTexts();
        editor->SetNode(node);
        editor->Enable();
    }
    void TearDown() override {
        editor.reset();
        std::filesystem::remove_all(folder);
    }

    // Finds a spin box by the name pattern TransformComponentWidget<axis><row>SpinBox; for example
    // X and Size give TransformComponentWidgetXSizeSpinBox.
    QDoubleSpinBox* Box(const char* axis, const char* row) const {
        return editor->findChild<QDoubleSpinBox*>(QStringLiteral("TransformComponentWidget%1%2SpinBox")
                                                      .arg(QLatin1String(axis), QLatin1String(row)));
    }
    // Replaces the member snapshot on each call, so the returned reference sees the latest commit
    // and stays valid until the next call to Node, Scale or Box.
    const SceneGraph::Node& Node() const {
        snapshot = DesignTest::Snapshot();
        return *snapshot.NodeById(node);
    }
    Eigen::Vector3f Scale() const { return Node().GetComponent<Component::TransformComponent>()->scale; }
    // Box() calls Node() each time, so using it twice in one expression takes two snapshots of the
    // same committed scene.
    Base::BoundingBox<float, 3> Box() const { return Node().GetComponent<Component::BBoxComponent>()->box; }

    std::filesystem::path folder;
    NodeId node = 0;
    std::unique_ptr<Gui::TransformComponentWidget> editor;
    // mutable so the const read helpers can refresh it.
    mutable SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
};

// The 25x10x5 box shows an X size of 25, a Z size of 5 and a scale of 1. SetNode(0) shows neutral
// values (location 0, scale 1, size 0) with the fields disabled, leaves the uniform-scale toggle
// enabled, and commits nothing, so the scene version stays the same.
TEST_F(TransformEditorTest, ShowsTheNodeAndClearsToNeutralValues) {
    EXPECT_DOUBLE_EQ(Box("X", "Size")->value(), 25.0);
    EXPECT_DOUBLE_EQ(Box("Z", "Size")->value(), 5.0);
    EXPECT_DOUBLE_EQ(Box("Y", "Scale")->value(), 1.0);
    const std::uint32_t version = DesignTest::Snapshot().Version();
    editor->SetNode(0);
    EXPECT_DOUBLE_EQ(Box("X", "Location")->value(), 0.0);
    EXPECT_DOUBLE_EQ(Box("X", "Scale")->value(), 1.0);
    EXPECT_DOUBLE_EQ(Box("X", "Size")->value(), 0.0);
    EXPECT_FALSE(Box("X", "Location")->isEnabled());
    EXPECT_TRUE(editor->UniformScaleButton()->isEnabled());
    EXPECT_EQ(DesignTest::Snapshot().Version(), version);
}

// The rotation box applies one turn per entry: typing 30 rotates 30 degrees about world X, emits
// Edited with Rotation, and resets the box to 0. The box's lowest z is still 0 afterwards, so the
// model rests on the tray.
TEST_F(TransformEditorTest, RotationBoxTurnsAboutTheWorldAxisAndReturnsToZero) {
    QSignalSpy edited(editor.get(), &Gui::TransformComponentWidget::Edited);
    Box("X", "Rotation")->setValue(30);
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.first().at(0).value<Base::TransformationType>(), Base::TransformationType::Rotation);
    EXPECT_DOUBLE_EQ(Box("X", "Rotation")->value(), 0.0);
    // 30 degrees * pi / 180 is about 0.5236 radians about the X axis.
    const Eigen::Quaternionf expected(Eigen::AngleAxisf(30.0f * float(M_PI) / 180.0f, Eigen::Vector3f::UnitX()));
    EXPECT_NEAR(Node().GetComponent<Component::TransformComponent>()->rotation.angularDistance(expected), 0.0f, 1e-4f);
    EXPECT_NEAR(Box().min.z(), 0.0f, 1e-3f);  // still resting on the tray
}

// Each case starts from scale (1,3,5). Uniform with Y set to 2 gives (2,2,2). Non-uniform with Y
// set to 2 gives (1,2,5). Uniform with X set to -2 clamps all axes to 0.001. Non-uniform with Z
// set to 0 gives (1,3,0.001). The box then shows max(typed, 0.001).
TEST_F(TransformEditorTest, ScaleEntriesFollowTheUniformToggleAndAreClamped) {
    struct Case {
        bool uniform;
        const char* axis;
        double typed;
        Eigen::Vector3f expected;
    };
    const Case cases[] = {
        {true, "Y", 2.0, {2, 2, 2}},
        {false, "Y", 2.0, {1, 2, 5}},
        {true, "X", -2.0, {0.001f, 0.001f, 0.001f}},
        {false, "Z", 0.0, {1, 3, 0.001f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.axis << " " << c.typed << (c.uniform ? " uniform" : ""));
        // Uniform is turned off first, so the three boxes can set different per-axis scales before
        // the case's toggle state is applied.
        editor->UniformScaleButton()->setChecked(false);
        Box("X", "Scale")->setValue(1);
        Box("Y", "Scale")->setValue(3);
        Box("Z", "Scale")->setValue(5);
        editor->UniformScaleButton()->setChecked(c.uniform);
        Box(c.axis, "Scale")->setValue(c.typed);
        EXPECT_TRUE(Scale().isApprox(c.expected, 1e-5f)) << Scale().transpose();
        EXPECT_NEAR(Box(c.axis, "Scale")->value(), std::max(c.typed, 0.001), 1e-9);
    }
}

// Setting the X size from 25 to 50 is a ratio of 2. Uniform scaling applies 2 to every axis,
// non-uniform scaling only to X. The box's X extent becomes 50 either way. Resetting the scale to
// 1 under uniform first makes each round start from a size of 25.
TEST_F(TransformEditorTest, SizeEntryScalesByTheRatioOfSizes) {
    for (bool uniform : {true, false}) {
        SCOPED_TRACE(uniform);
        editor->UniformScaleButton()->setChecked(true);
        Box("X", "Scale")->setValue(1);
        editor->UniformScaleButton()->setChecked(uniform);
        Box("X", "Size")->setValue(50);
        const Eigen::Vector3f expected = uniform ? Eigen::Vector3f(2, 2, 2) : Eigen::Vector3f(2, 1, 1);
        EXPECT_TRUE(Scale().isApprox(expected, 1e-4f)) << Scale().transpose();
        EXPECT_NEAR(Box().max.x() - Box().min.x(), 50.0f, 1e-3f);
        EXPECT_DOUBLE_EQ(Box("X", "Size")->value(), 50.0);
    }
}

// An X location of 40 is stored as the translation. A Z location of -50 would sink the model, so
// its box is lifted until its lowest z is 0, and the reloaded Z box shows about 0 instead of -50.
TEST_F(TransformEditorTest, LocationBelowTheFloorIsLiftedOntoTheTray) {
    Box("X", "Location")->setValue(40);
    EXPECT_NEAR(Node().GetComponent<Component::TransformComponent>()->translation.x(), 40.0f, 1e-4f);
    Box("Z", "Location")->setValue(-50);
    EXPECT_NEAR(Box().min.z(), 0.0f, 1e-3f);
    EXPECT_GE(Box("Z", "Location")->value(), -1e-3);  // reloaded from the committed scene
}

// The X mirror button emits Edited with Mirroring, and the box's min and max stay where they were.
TEST_F(TransformEditorTest, MirrorReportsItsEditAndKeepsTheBox) {
    QSignalSpy edited(editor.get(), &Gui::TransformComponentWidget::Edited);
    const auto before = Box();
    editor->findChild<QAbstractButton*>(QStringLiteral("TransformComponentWidgetXMirrorButton"))->click();
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.first().at(0).value<Base::TransformationType>(), Base::TransformationType::Mirroring);
    EXPECT_TRUE(Box().min.isApprox(before.min, 1e-3f));
    EXPECT_TRUE(Box().max.isApprox(before.max, 1e-3f));
}

// A plain model enables every field. An imported voxel grid keeps only location enabled. A flat
// box with no height keeps mirror, location and rotation but disables scale and size. Each case
// calls SetUp again, so it starts from a newly loaded model and a new editor.
TEST_F(TransformEditorTest, EnableRulesFollowTheNode) {
    struct Case {
        const char* name;
        std::function<void(SceneGraph::MutableSceneGraph&)> change;
        bool mirror, location, rotation, scaleXY, scaleZ, size;
    };
    const Case cases[] = {
        {"plain model", [](SceneGraph::MutableSceneGraph&) {}, true, true, true, true, true, true},
        {"imported",
         [this](SceneGraph::MutableSceneGraph& edit) {
             edit.EditNode(node).EditComponent<Voxelization::VoxelGridsComponent>().imported = true;
         },
         false, true, false, false, false, false},
        {"flat box",
         [this](SceneGraph::MutableSceneGraph& edit) {
             auto& box = edit.EditNode(node).EditComponent<Component::BBoxComponent>().box;
             box.max.z() = box.min.z();
         },
         true, true, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            // The change is made on an editable copy of the current snapshot and committed, and
            // Reload then makes the editor read the changed node.
            SceneGraph::ImmutableSceneGraph current = DesignTest::Snapshot();
            SceneGraph::MutableSceneGraph edit = current.Edit();
            c.change(edit);
            Master().Commit(edit);
        }
        editor->Reload();
        EXPECT_EQ(editor->findChild<QWidget*>(QStringLiteral("TransformComponentWidgetXMirrorButton"))->isEnabled(), c.mirror);
        EXPECT_EQ(Box("X", "Location")->isEnabled(), c.location);
        EXPECT_EQ(Box("Y", "Rotation")->isEnabled(), c.rotation);
        EXPECT_EQ(Box("X", "Scale")->isEnabled(), c.scaleXY);
        EXPECT_EQ(Box("Z", "Scale")->isEnabled(), c.scaleZ);
        EXPECT_EQ(Box("Y", "Size")->isEnabled(), c.size);
    }
}

// Placing the model in an assembly scaled (1,2,1) makes the scale the model sits under
// non-uniform. Its mirror buttons are then disabled, with a tooltip notice that SetNode(0) removes
// again.
TEST_F(TransformEditorTest, NonUniformAssemblyScaleDisablesMirroringWithANotice) {
    NodeId assembly = 0;
    {
        SceneGraph::ImmutableSceneGraph current = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = current.Edit();
        assembly = DesignTest::AddAssembly(edit, edit.RootId(), {"Assembly"});
        edit.MoveNode(node, assembly, 0);
        Component::TransformHandler(edit.EditNode(assembly)).SetScale({1, 2, 1});
        Master().Commit(edit);
    }
    editor->Reload();
    QWidget* mirror = editor->findChild<QWidget*>(QStringLiteral("TransformComponentWidgetYMirrorButton"));
    EXPECT_FALSE(mirror->isEnabled());
    EXPECT_TRUE(mirror->toolTip().contains(QStringLiteral("disabled due to non-uniform scale factors")));
    editor->SetNode(0);
    EXPECT_FALSE(mirror->toolTip().contains(QStringLiteral("disabled due to")));
}

// A FocusIn on each Y box, sent in the order Location, Rotation, Scale, Size, emits Focused once
// per box. Entry 3, the size box, reports Scaling; entry 1 reports Rotation.
TEST_F(TransformEditorTest, FocusedFieldsReportTheirKind) {
    QSignalSpy focused(editor.get(), &Gui::TransformComponentWidget::Focused);
    for (const char* row : {"Location", "Rotation", "Scale", "Size"}) {
        QFocusEvent event(QEvent::FocusIn, Qt::OtherFocusReason);
        QApplication::sendEvent(Box("Y", row), &event);
    }
    ASSERT_EQ(focused.count(), 4);
    EXPECT_EQ(focused[3].at(0).value<Base::TransformationType>(), Base::TransformationType::Scaling);
    EXPECT_EQ(focused[1].at(0).value<Base::TransformationType>(), Base::TransformationType::Rotation);
}

// ---- Texture and surface appearance on the textured spot model --------------------------------

class SpotTest : public testing::Test {
protected:
    // Loads the spot model in centimetres. The texture editor is reached through the appearance
    // editor and is wired and given its texts before the appearance editor gets the node and is
    // enabled.
    void SetUp() override {
        DesignTest::ClearScene();
        node = DesignTest::LoadModelFile(DesignTest::SpotFile(), Base::LengthUnitType::CM);
        appearance = std::make_unique<Gui::SurfaceAppearance>();
        appearance->ConnectSignals();
        appearance->SetTexts();
        texture = appearance->TextureEditor();
        texture->ConnectSignals();
        texture->SetTexts();
        appearance->SetNode(node);
        appearance->Enable();
    }

    // Walks the node and all its descendants depth first in a fresh snapshot, collecting each
    // texture component. The pointers stay valid only until the next call replaces the snapshot.
    std::vector<const Component::TextureComponent*> Textures() {
        snapshot = DesignTest::Snapshot();
        std::vector<const Component::TextureComponent*> found;
        std::vector<NodeId> stack{node};
        while (!stack.empty()) {
            const SceneGraph::Node* n = snapshot.NodeById(stack.back());
            stack.pop_back();
            if (const auto* t = n->GetComponent<Component::TextureComponent>()) found.push_back(t);
            for (NodeId child : n->Children()) stack.push_back(child);
        }
        return found;
    }

    NodeId node = 0;
    std::unique_ptr<Gui::SurfaceAppearance> appearance;
    Gui::TextureWidget* texture = nullptr;
    SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
};

TEST_F(SpotTest, OpensInTextureModeWithTheSlidersShown) {
    EXPECT_FALSE(texture->isHidden());
    EXPECT_TRUE(appearance->MaterialRatiosEditor()->isHidden());
    EXPECT_TRUE(appearance->TextureButton()->isChecked());
    EXPECT_TRUE(appearance->TextureButton()->isEnabled());
    EXPECT_TRUE(texture->BrightnessSlider()->isEnabled());
}

// Every textured mesh gets contrast 1.299 and the node is marked voxelized. Reload shows the
// contrast as slider value 29. A brightness move of -50 then commits brightness -0.5, and contrast
// is written back as 1.29 from its slider. The commit drops the voxelization. Setting both sliders
// to 0 makes the adjusted texture equal the source again.
TEST_F(SpotTest, SlidersWriteTheMappingToEveryTexturedMesh) {
    ASSERT_FALSE(Textures().empty());
    {
        SceneGraph::ImmutableSceneGraph current = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = current.Edit();
        for (const Component::TextureComponent* t : Textures()) (void)t;
        std::vector<NodeId> stack{node};
        while (!stack.empty()) {
            const SceneGraph::Node* n = current.NodeById(stack.back());
            stack.pop_back();
            if (n->HasComponent<Component::TextureComponent>())
                edit.EditNode(n->Id()).EditComponent<Component::TextureComponent>().contrast = 1.299f;
            for (NodeId child : n->Children()) stack.push_back(child);
        }
        DesignTest::MarkVoxelized(edit.EditNode(node));
        Master().Commit(edit);
    }
    appearance->Reload();
    EXPECT_EQ(texture->ContrastSlider()->Value(), 29);
    QSignalSpy edited(appearance.get(), &Gui::SurfaceAppearance::Edited);
    // Moves before the queued commit runs join it: one commit with the latest values.
    texture->BrightnessSlider()->Slider()->setValue(-20);
    texture->BrightnessSlider()->Slider()->setValue(-50);
    EXPECT_EQ(edited.count(), 0);
    // Processing events runs the one queued commit, which carries the last slider value, -50.
    QApplication::processEvents();
    EXPECT_EQ(edited.count(), 1);
    for (const Component::TextureComponent* t : Textures()) {
        EXPECT_FLOAT_EQ(t->brightness, -0.5f);
        EXPECT_FLOAT_EQ(t->contrast, 1.29f);
        EXPECT_FLOAT_EQ(t->saturation, 1.0f);
        EXPECT_NE(t->adjusted, t->source);
    }
    EXPECT_FALSE(Component::IsVoxelized(*DesignTest::Snapshot().NodeById(node)));
    texture->BrightnessSlider()->Slider()->setValue(0);
    texture->ContrastSlider()->Slider()->setValue(0);
    QApplication::processEvents();
    for (const Component::TextureComponent* t : Textures()) EXPECT_EQ(t->adjusted, t->source);
}

// Clicking Manual stores material source 0, drops the voxelization and emits Edited once. It hides
// the texture editor, which loses its node, and shows the material ratios editor.
TEST_F(SpotTest, ModeSwitchStoresTheModeDropsSlicesAndReportsTheEdit) {
    {
        SceneGraph::ImmutableSceneGraph current = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = current.Edit();
        DesignTest::MarkVoxelized(edit.EditNode(node));
        Master().Commit(edit);
    }
    QSignalSpy edited(appearance.get(), &Gui::SurfaceAppearance::Edited);
    appearance->ManualButton()->click();
    EXPECT_EQ(edited.count(), 1);
    const SceneGraph::ImmutableSceneGraph current = DesignTest::Snapshot();
    EXPECT_EQ(Component::MaterialSource(*current.NodeById(node)), 0);
    EXPECT_FALSE(Component::IsVoxelized(*current.NodeById(node)));
    EXPECT_TRUE(texture->isHidden());
    EXPECT_FALSE(appearance->MaterialRatiosEditor()->isHidden());
    EXPECT_FALSE(texture->HasNode());
}

// With no texture and source 0, the Texture button is disabled and Manual is checked. Marking the
// voxel grid imported then leaves neither mode checked, disables Manual, shows the ratios editor
// and disables the texture editor.
TEST_F(SpotTest, ImportedOrUntexturedModelsLimitTheModes) {
    {
        SceneGraph::ImmutableSceneGraph current = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = current.Edit();
        edit.EditNode(node).EditComponent<Component::ModelComponent>().hasTexture = false;
        Component::SetMaterialSource(edit.EditNode(node), 0);
        Master().Commit(edit);
    }
    appearance->Reload();
    EXPECT_FALSE(appearance->TextureButton()->isEnabled());
    EXPECT_TRUE(appearance->ManualButton()->isChecked());
    {
        SceneGraph::ImmutableSceneGraph current = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = current.Edit();
        edit.EditNode(node).EditComponent<Voxelization::VoxelGridsComponent>().imported = true;
        Master().Commit(edit);
    }
    appearance->Reload();
    EXPECT_FALSE(appearance->TextureButton()->isChecked());
    EXPECT_FALSE(appearance->ManualButton()->isChecked());
    EXPECT_FALSE(appearance->ManualButton()->isEnabled());
    EXPECT_FALSE(appearance->MaterialRatiosEditor()->isHidden());
    EXPECT_FALSE(texture->IsEnabled());
}

// ---- Model properties panel ------------------------------------------------------------------

TEST(ModelPropertiesTest, EditorsFollowTheSelectionAndItsState) {
    // Two copies of a 10 mm cube sit in an explorer. Selecting one loads it into both editors and
    // enables them. Selecting two clears both editors. Freezing the items for a job disables the
    // editors but keeps the values shown, and unfreezing enables them again.
    DesignTest::ClearScene();
    const std::filesystem::path folder = GuiTest::MakeTemporaryDirectory();
    DesignTest::WriteBoxStl(folder / "Part.stl", 10, 10, 10);
    const NodeId first = DesignTest::LoadModelFile(folder / "Part.stl");
    const NodeId second = DesignTest::LoadModelFile(folder / "Part.stl");
    Gui::SceneExplorer explorer;
    explorer.ConnectSignals();
    explorer.AddTopLevelNode(first);
    explorer.AddTopLevelNode(second);
    Gui::ModelProperties properties;
    properties.ConnectSignals();
    Gui::TransformComponentWidget* transform = properties.TransformEditor();
    Gui::SurfaceAppearance* surface = properties.SurfaceAppearanceEditor();
    // Changing the explorer's selection is the only input the panel gets here; the test never
    // hands node ids to the editors.
    auto select = [&](std::vector<NodeId> ids) {
        explorer.Tree()->clearSelection();
        for (int i = 0; i < explorer.Tree()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = explorer.Tree()->topLevelItem(i);
            if (std::count(ids.begin(), ids.end(), Gui::NodeIdFromTreeItem(item))) item->setSelected(true);
        }
    };
    select({first});
    EXPECT_EQ(transform->NodeId(), first);
    EXPECT_EQ(surface->NodeId(), first);
    EXPECT_TRUE(transform->IsEnabled());
    select({first, second});
    EXPECT_FALSE(transform->HasNode());
    EXPECT_FALSE(surface->HasNode());
    select({second});
    explorer.FreezeItemsForJob(false);
    EXPECT_FALSE(transform->IsEnabled());
    EXPECT_FALSE(surface->IsEnabled());
    EXPECT_EQ(transform->NodeId(), second);  // values stay shown
    explorer.UnfreezeItems();
    EXPECT_TRUE(transform->IsEnabled());
    EXPECT_TRUE(surface->IsEnabled());
    std::filesystem::remove_all(folder);
}

// A textured model is refused by the slice check with the advice to select "Manual" under
// "Material composition": the properties show that choice for it, below that heading, and taking
// it makes the model sliceable. A model given by hand shows no mode button.
TEST(ModelPropertiesTest, TexturedModelShowsTheManualChoiceTheSliceRefusalNames) {
    DesignTest::ClearScene();
    const std::filesystem::path folder = GuiTest::MakeTemporaryDirectory();
    DesignTest::WriteBoxStl(folder / "Part.stl", 10, 10, 10);
    const NodeId spot = DesignTest::LoadModelFile(DesignTest::SpotFile(), Base::LengthUnitType::CM);
    const NodeId box = DesignTest::LoadModelFile(folder / "Part.stl");
    Gui::SceneExplorer explorer;
    explorer.ConnectSignals();
    explorer.AddTopLevelNode(spot);
    explorer.AddTopLevelNode(box);
    Gui::ModelProperties properties;
    Gui::ConnectAllSignals(properties);
    Gui::SetAllTexts(properties);
    properties.resize(340, 640);
    properties.show();
    Gui::SurfaceAppearance* surface = properties.SurfaceAppearanceEditor();
    auto select = [&](NodeId id) {
        explorer.Tree()->clearSelection();
        for (int i = 0; i < explorer.Tree()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = explorer.Tree()->topLevelItem(i);
            if (Gui::NodeIdFromTreeItem(item) == id) item->setSelected(true);
        }
    };
    // Runs the controller's slice check on the current settings each time it is called, and counts
    // the messages that contain the texture phrase, so each count reflects the latest commit.
    auto textureRefusals = [] {
        const Controller::QueryResult result = ControllerSingleton.CheckSliceSettings(
            Gui::SettingsManager::Current().GetSliceSettings());
        return std::count_if(
            result.messages.begin(), result.messages.end(), [](const std::string& m) {
                return m.find("take their colours from their textures") != std::string::npos;
            });
    };

    // The spot model takes its material from its texture (source 1), so the slice check gives
    // exactly one refusal, and the enabled, unchecked Manual button is shown while the Texture
    // button is hidden.
    select(spot);
    ASSERT_EQ(surface->NodeId(), spot);
    ASSERT_EQ(Component::MaterialSource(*DesignTest::Snapshot().NodeById(spot)), 1);
    EXPECT_EQ(textureRefusals(), 1);
    QAbstractButton* manual = surface->ManualButton();
    ASSERT_TRUE(manual->isVisible());
    EXPECT_TRUE(manual->isEnabled());
    EXPECT_FALSE(manual->isChecked());
    EXPECT_EQ(manual->text().trimmed(), QStringLiteral("Manual"));
    EXPECT_FALSE(surface->TextureButton()->isVisible());
    EXPECT_EQ(surface->TitleBar()->Title(), QStringLiteral("Material composition"));
    // The bottom edge of the heading is mapped into panel coordinates and compared with the Manual
    // button's top edge, so the button lies at or below the heading.
    const int headingBottom =
        surface->TitleBar()->mapTo(&properties, QPoint(0, surface->TitleBar()->height())).y();
    EXPECT_LE(headingBottom, manual->mapTo(&properties, QPoint(0, 0)).y());

    // Pending events are processed so layout and painting settle before grab renders the panel
    // into an image saved as PNG.
    QApplication::processEvents();
    const std::filesystem::path shots = std::filesystem::path(LUMETRA_BINARY_DIR) / "snapshots";
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(properties.grab().save(
        QString::fromStdString((shots / "model-properties-textured.png").string())));

    // A real mouse click through QTest. It sets source 0, clears the refusal, hides the Manual
    // button and shows the ratios editor.
    QTest::mouseClick(manual, Qt::LeftButton);
    EXPECT_EQ(Component::MaterialSource(*DesignTest::Snapshot().NodeById(spot)), 0);
    EXPECT_EQ(textureRefusals(), 0);
    EXPECT_FALSE(manual->isVisible());
    EXPECT_FALSE(surface->MaterialRatiosEditor()->isHidden());

    // The box never had the texture mode, and the spot no longer has it after Manual, so neither
    // node shows a mode button.
    for (NodeId id : {box, spot}) {
        SCOPED_TRACE(id);
        select(id);
        ASSERT_EQ(surface->NodeId(), id);
        EXPECT_FALSE(manual->isVisible());
        EXPECT_FALSE(surface->TextureButton()->isVisible());
    }
    properties.hide();
    std::filesystem::remove_all(folder);
}

}  // namespace
