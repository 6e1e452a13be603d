/*
 * Tests the material ratios editor, which wraps the mixture list with a colour picker, a reset
 * button and a gradient mode that has selectable stops. The fixture builds a model with a child
 * part whose box runs from (-4, 0, 0) to (6, 3, 4). It then creates the editor, connects signals
 * and sets texts on each of its UI objects, and enables it. Colour dialogs and colour-to-ratio
 * lookups are swapped through seam hooks, and BoxReader answers the modal message boxes from the
 * event loop. Scene checks go through Node, which reads a fresh snapshot on every call so each
 * assertion sees the latest commit.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <memory>

#include "SliceTestSupport.h"
#include "components/GradientComponent.h"
#include "components/GuiComponent.h"
#include "components/NameComponent.h"
#include "components/TransformComponent.h"
#include "components/VisibilityComponent.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/slice/MaterialMixtureList.h"
#include "gui/slice/MaterialRatiosComponentWidget.h"

namespace {

using Component::MaterialGradientComponent;

// Reads the next modal message box's title and text, then closes it.
struct BoxReader {
    QString title, text;
    // Posts a zero-delay callback. If no modal box is active yet, the callback posts itself again,
    // so it keeps polling until the box opened by the next click appears. It must be armed before
    // the click, because the click does not return while the box is open.
    void ArmNext() {
        QTimer::singleShot(0, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                // Accepting closes the box, which lets the blocked click return to the test.
                box->accept();
            } else {
                ArmNext();
            }
        });
    }
};

// The snapshot is static, so the returned pointer outlives the call. It is re-read on every call,
// including the first, so each lookup sees the latest committed scene.
const SceneGraph::Node* Node(SceneGraph::NodeId id) {
    static SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    snapshot = ControllerSingleton.SceneGraph().Read();
    return snapshot.NodeById(id);
}

class SliceRatiosEditorTest : public testing::Test {
protected:
    void SetUp() override {
        SliceTest::ClearScene();
        model = SliceTest::AddModel(10, true);
        AddPart(model, Eigen::Vector3f(-4, 0, 0), Eigen::Vector3f(6, 3, 4));
        editor = std::make_unique<Gui::MaterialRatiosComponentWidget>();
        Gui::ForEachUiObject(editor.get(), &Gui::InterfaceUiClass::ConnectSignals);
        Gui::ForEachUiObject(editor.get(), &Gui::InterfaceUiClass::SetTexts);
        editor->Enable();
    }
    void TearDown() override {
        editor.reset();
        SliceTest::ClearScene();
    }

    // Adds a bare child node that carries only a bounding box, inside one edit and one commit.
    static void AddPart(SceneGraph::NodeId parent, const Eigen::Vector3f& min, const Eigen::Vector3f& max) {
        SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
        SceneGraph::MutableSceneGraph edit = master.Edit();
        auto& box = edit.AddNode(SceneGraph::Node(), parent).EditComponent<Component::BBoxComponent>();
        box.box.min = min;
        box.box.max = max;
        master.Commit(edit);
    }
    static bool Sliced(SceneGraph::NodeId id) { return Component::IsVoxelized(*Node(id)); }
    // Marks the node sliced again, so the next edit can be checked for clearing the slice.
    static void Reslice(SceneGraph::NodeId id) {
        SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
        SceneGraph::MutableSceneGraph edit = master.Edit();
        SliceTest::MarkSliced(edit.EditNode(id));
        master.Commit(edit);
    }
    // Returns an empty list when the model has no gradient component.
    std::vector<std::uint32_t> Stops() const {
        const auto* gradient = Node(model)->GetComponent<MaterialGradientComponent>();
        return gradient != nullptr ? gradient->stops : std::vector<std::uint32_t>{};
    }

    // The materials and seams members exist before SetUp builds the editor, and they are destroyed
    // after it.
    SliceTest::ScopedMaterials materials{SliceTest::ThreeInks()};
    SliceTest::ScopedSeams seams;
    SceneGraph::NodeId model = 0;
    std::unique_ptr<Gui::MaterialRatiosComponentWidget> editor;
};

// Each weight is multiplied by 1000 and rounded half away from zero. For example, 0.0005 becomes
// 0.5 and rounds to 1, 0.00049 becomes 0.49 and rounds to 0, and 0.0025 becomes 2.5 and rounds to
// 3.
TEST(SliceColourPick, StoredWeightsRoundHalvesAwayFromZero) {
    Eigen::VectorXd ratios(6);
    ratios << 0.25, 0.75, 0.0005, 0.00049, 0.0025, 0.0;
    Eigen::VectorXd expected(6);
    expected << 250, 750, 1, 0, 3, 0;
    EXPECT_EQ(Gui::PickedRatiosToStored(ratios), expected);
}

TEST_F(SliceRatiosEditorTest, PickingAColourStoresRoundedWeightsOrExplainsWhyNot) {
    SliceTest::SetRatios(model, Eigen::Vector3d(1, 1, 1));
    editor->SetNode(model);
    int dialogs = 0;
    // The colour dialog seam counts how often it opens and always answers with an orange.
    Gui::DialogSeams().colour = [&](QWidget*) {
        ++dialogs;
        return QColor(255, 128, 0);
    };
    QSignalSpy edited(editor.get(), &Gui::MaterialRatiosComponentWidget::Edited);

    // Materials without a colour table: the box, no dialog.
    BoxReader box;
    box.ArmNext();
    editor->PickColorButton()->click();
    EXPECT_EQ(box.title, QStringLiteral("Color picking not available"));
    // The box lists each failed check. In this case none of the current materials has a colour
    // table, and the dialog is never opened.
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("The following checks failed:<br><ul")));
    EXPECT_TRUE(box.text.contains(QStringLiteral("could not be found")));
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(edited.count(), 0);

    // The shipped table's resins: a colour the table cannot give fails with its own box.
    ControllerSingleton.ActivePrinterProfile().SetMaterials(
        ControllerSingleton.GetPrinterProfileTemplateByUUID("9b35e1a4-e3a0-4829-935e-88a09db20568")
            ->MaterialConfig().materials);
    // The rows must be rebuilt for the editor to see the new material list.
    editor->RatioList()->RebuildRows();
    // The lookup seam returns an empty vector, which counts as no matching combination after the
    // dialog has opened once.
    Gui::LinkSeams().ratiosFromColour = [](const QColor&) { return Eigen::VectorXd(); };
    box.ArmNext();
    editor->PickColorButton()->click();
    EXPECT_EQ(box.title, QStringLiteral("Color picking failed"));
    EXPECT_EQ(box.text, QStringLiteral("Could not find a suitable material ratio combination for the selected color."));
    EXPECT_EQ(dialogs, 1);

    // A cancelled dialog changes nothing.
    Gui::LinkSeams().ratiosFromColour = nullptr;
    // A default QColor is invalid, and the editor treats it as a cancelled dialog.
    Gui::DialogSeams().colour = [&](QWidget*) { return QColor(); };
    const Eigen::VectorXd before = *SliceTest::Ratios(model);
    editor->PickColorButton()->click();
    EXPECT_EQ(*SliceTest::Ratios(model), before);
    EXPECT_EQ(edited.count(), 0);

    // An orange through the controller's table.
    Gui::DialogSeams().colour = [](QWidget*) { return QColor(255, 128, 0); };
    editor->PickColorButton()->click();
    // The expected weights go through the same conversion: red 1, green 128/255 from greenF, blue
    // 0.
    const Eigen::VectorXd expected = Gui::PickedRatiosToStored(ControllerSingleton.MaterialRatiosFromSrgb(
        Eigen::Vector3f(1.0f, float(QColor(255, 128, 0).greenF()), 0.0f)));
    // This guards against passing with an all-zero result from the table.
    ASSERT_GT(expected.sum(), 0.0);
    EXPECT_EQ(*SliceTest::Ratios(model), expected);
    // The second row's spin box shows the stored weight as an integer.
    EXPECT_EQ(editor->RatioList()->Rows()[1]->RatioSpinBox()->value(), int(expected[1]));
    EXPECT_EQ(edited.count(), 1);
    // A picked colour clears the model's slice.
    EXPECT_FALSE(Sliced(model));
}

TEST_F(SliceRatiosEditorTest, AGradientTakesTheRatiosAndCollapsesToTheFocusedStop) {
    // The gradient controls stay hidden until a node is set.
    EXPECT_TRUE(editor->GradientPanel()->isHidden());
    EXPECT_TRUE(editor->GradientButton()->isHidden());
    EXPECT_TRUE(editor->FixedButton()->isHidden());
    SliceTest::SetRatios(model, Eigen::Vector3d(1, 3, 0));
    editor->SetNode(model);
    EXPECT_TRUE(editor->ResetButton()->isEnabled());

    // Two stop children are created. The model's ratios move onto each stop, and the model itself
    // keeps none.
    editor->GradientButton()->click();
    const std::vector<std::uint32_t> stops = Stops();
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_FALSE(SliceTest::Ratios(model).has_value());
    for (std::uint32_t stop : stops) {
        EXPECT_EQ(*SliceTest::Ratios(stop), Eigen::Vector3d(1, 3, 0));
        EXPECT_TRUE(Node(stop)->GetComponent<Component::VisibilityComponent>()->visible);
    }
    EXPECT_EQ(Component::Name(*Node(stops[0])), "Plane 1");
    // The stops sit at x = -5 and x = 5.
    EXPECT_EQ(Node(stops[0])->GetComponent<Component::TransformComponent>()->translation.x(), -5.0f);
    EXPECT_EQ(Node(stops[1])->GetComponent<Component::TransformComponent>()->translation.x(), 5.0f);
    EXPECT_TRUE(editor->GradientMode());
    // The selector holds "---" plus one entry per stop. Index 0 ("---") is current and the ratio
    // list has no node until a stop is focused, so colour picking is disabled.
    ASSERT_EQ(editor->StopSelector()->count(), 3);
    EXPECT_EQ(editor->StopSelector()->currentIndex(), 0);
    EXPECT_FALSE(editor->RatioList()->HasNode());
    EXPECT_FALSE(editor->PickColorButton()->isEnabled());
    EXPECT_TRUE(editor->GradientButton()->isEnabled());
    EXPECT_FALSE(Sliced(model));

    // A second gradient on the same model does nothing.
    editor->GradientButton()->click();
    EXPECT_EQ(Stops(), stops);

    // Focusing the second stop, once; the echo changes nothing.
    std::vector<std::uint32_t> focus;
    QObject::connect(editor.get(), &Gui::MaterialRatiosComponentWidget::FocusedNodeChanged,
                     [&focus](std::uint32_t id) { focus.push_back(id); });
    // Focusing the same stop twice emits the focus signal only once.
    editor->TrySelectGradientStop(stops[1]);
    editor->TrySelectGradientStop(stops[1]);
    EXPECT_EQ(focus, std::vector<std::uint32_t>{stops[1]});
    EXPECT_EQ(editor->RatioList()->NodeId(), stops[1]);
    // Focusing updates the selected flag on both stops.
    EXPECT_TRUE(Node(stops[1])->GetComponent<Gui::GuiComponent>()->selected);
    EXPECT_FALSE(Node(stops[0])->GetComponent<Gui::GuiComponent>()->selected);
    EXPECT_TRUE(editor->FixedButton()->isEnabled());
    editor->RatioList()->Rows()[2]->RatioSpinBox()->setValue(9);
    // Edits go only to the focused stop. The first stop keeps (1, 3, 0).
    EXPECT_EQ(*SliceTest::Ratios(stops[1]), Eigen::Vector3d(1, 3, 9));
    EXPECT_EQ(*SliceTest::Ratios(stops[0]), Eigen::Vector3d(1, 3, 0));

    // A node that is not a stop selects "---".
    editor->TrySelectGradientStop(model);
    EXPECT_EQ(editor->StopSelector()->currentIndex(), 0);
    // The focus signal reports 0 when no stop is focused, and the reset button turns off.
    EXPECT_EQ(focus.back(), 0u);
    EXPECT_FALSE(editor->ResetButton()->isEnabled());
    // The second stop is focused again so that leaving gradient mode collapses onto its ratios.
    editor->TrySelectGradientStop(stops[1]);

    // Leaving gradient mode removes the gradient component and both stop nodes, copies the focused
    // stop's ratios to the model and rebinds the list to the model.
    editor->FixedButton()->click();
    EXPECT_TRUE(Stops().empty());
    EXPECT_FALSE(Node(model)->HasComponent<MaterialGradientComponent>());
    EXPECT_EQ(*SliceTest::Ratios(model), Eigen::Vector3d(1, 3, 9));
    EXPECT_EQ(Node(stops[0]), nullptr);
    EXPECT_EQ(Node(stops[1]), nullptr);
    EXPECT_EQ(focus.back(), 0u);
    EXPECT_FALSE(editor->GradientMode());
    EXPECT_EQ(editor->RatioList()->NodeId(), model);
}

TEST_F(SliceRatiosEditorTest, NoGradientWithoutABoxAndOnlyScalingKeepsTheSlices) {
    const SceneGraph::NodeId bare = SliceTest::AddModel(5, false);
    editor->SetNode(bare);
    // The bare model has no part box, so the click adds neither a gradient nor children.
    editor->GradientButton()->click();
    EXPECT_FALSE(Node(bare)->HasComponent<MaterialGradientComponent>());
    EXPECT_TRUE(Node(bare)->Children().empty());

    editor->SetNode(model);
    QSignalSpy edited(editor.get(), &Gui::MaterialRatiosComponentWidget::Edited);
    struct Case {
        int type;
        bool keepsSlices;
    };
    // Only type 2 keeps the slice. Types 0, 1 and 3 clear it.
    for (const Case c : {Case{2, true}, Case{0, false}, Case{1, false}, Case{3, false}}) {
        SCOPED_TRACE(c.type);
        // Each case starts from a sliced model.
        Reslice(model);
        editor->onStopTransformEdited(c.type);
        EXPECT_EQ(Sliced(model), c.keepsSlices);
    }
    // Every call emits Edited, whether or not the slice survives.
    EXPECT_EQ(edited.count(), 4);
    Reslice(model);
    editor->RatioList()->Rows()[0]->RatioSpinBox()->setValue(4);
    // A ratio edit also clears the slice.
    EXPECT_FALSE(Sliced(model));
}

}  // namespace
