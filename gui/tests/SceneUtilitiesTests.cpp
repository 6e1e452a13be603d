// The GUI utilities that read and edit the document or ask the controller: check lists, GUI state
// of nodes, visibility, tray placement, the printable box, the default camera, profile names and
// the checks before jobs.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTreeWidget>
#include <optional>

#include "JobsTestSupport.h"
#include "components/GradientComponent.h"
#include "components/GuiComponent.h"
#include "components/ModelComponent.h"
#include "components/VisibilityComponent.h"
#include "gui/jobs/SettingsManager.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/window/ApplicationWindow.h"

namespace {

using SceneGraph::ImmutableSceneGraph;
using SceneGraph::MutableSceneGraph;

// Fixture that gives each test the shared application, the SL1 template as the active printer
// profile and an empty scene. TearDown clears the GUI instance pointers that a test's
// ApplicationWindow may have set.
class SceneUtilitiesTest : public testing::Test {
protected:
    void SetUp() override {
        GuiTest::SharedApplication();
        GuiTest::SelectTemplateProfile(GuiTest::SL1Template);
        GuiTest::ClearScene();
    }
    void TearDown() override { Gui::ClearInstancePointers(); }
    // Tests take a snapshot with Read, edit a copy made from it, and Commit that copy before
    // reading the result back.
    static SceneGraph::MasterSceneGraph& Master() { return ControllerSingleton.SceneGraph(); }
};

// FailedChecksToHtml turns a passed result into an empty string, even when it has messages. Each
// message of a failed result becomes an item of a 10px list, and the lines after a message's first
// nest in a 20px list inside that item. For "A\nB" the output is <li>A, then the nested
// <ul><li>B</li></ul>, then </li>. A message of only line breaks adds no item and leaves the bare
// list.
TEST(FailedChecksToHtml, ListsEveryMessageAndNestsFurtherLines) {
    struct Case {
        const char* name;
        bool success;
        std::vector<std::string> messages;
        QString expected;
    };
    const QString open = QStringLiteral(
        "<ul style=\"margin-left:10px; margin-top:0; margin-bottom:0; -qt-list-indent: 0;\">");
    const QString nested = QStringLiteral(
        "<ul style=\"margin-left:20px; margin-top:0; margin-bottom:0; -qt-list-indent: 0;\">");
    const Case cases[] = {
        {"passed result with messages", true, {"A"}, QString()},
        {"two messages", false, {"A", "B"}, open + "<li>A</li><li>B</li></ul>"},
        {"two lines", false, {"A\nB"}, open + "<li>A" + nested + "<li>B</li></ul></li></ul>"},
        {"only line breaks", false, {"\n\n"}, open + "</ul>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Controller::QueryResult result;
        result.success = c.success;
        result.messages = c.messages;
        EXPECT_EQ(Gui::FailedChecksToHtml(result), c.expected);
    }
}

// The stop node loses its ModelComponent and gets material ratios, so it is known only as the
// model's gradient stop. The part is a bare node under the model.
TEST_F(SceneUtilitiesTest, GuiStateIsFreshOnModelsGroupsAndGradientStopsOnly) {
    MutableSceneGraph edit = Master().Read().Edit();
    const uint32_t root = edit.RootId();
    const uint32_t assembly = GuiTest::AddAssembly(edit, root, "assembly");
    const uint32_t model = GuiTest::AddBoxModel(edit, assembly, "model", {0, 0, 0}, {1, 1, 1});
    const uint32_t stop = GuiTest::AddBoxModel(edit, root, "stop", {0, 0, 0}, {1, 1, 1});
    edit.EditNode(stop).RemoveComponent<Component::ModelComponent>();
    edit.EditNode(stop).EditComponent<Component::MaterialRatiosComponent>().value = Eigen::VectorXd::Ones(1);
    edit.EditNode(model).EditComponent<Component::MaterialGradientComponent>().stops = {stop};
    const uint32_t part = edit.AddNode(SceneGraph::Node(), model).Id();
    // Selected and frozen are set before the refresh so the test can see that UpdateGuiComponents
    // replaces them with fresh state.
    edit.EditNode(model).EditComponent<Gui::GuiComponent>().selected = true;
    edit.EditNode(stop).EditComponent<Gui::GuiComponent>().frozen = true;
    Master().Commit(edit);

    // UpdateGuiComponents runs on a new edit of the committed graph, and its result is read only
    // after a second Commit.
    MutableSceneGraph refresh = Master().Read().Edit();
    Gui::UpdateGuiComponents(refresh);
    Master().Commit(refresh);
    const ImmutableSceneGraph snapshot = Master().Read();
    for (uint32_t id : {assembly, model, stop}) {
        SCOPED_TRACE(id);
        const auto* state = snapshot.NodeById(id)->GetComponent<Gui::GuiComponent>();
        ASSERT_NE(state, nullptr);
        EXPECT_FALSE(state->selected);
        EXPECT_FALSE(state->frozen);
    }
    // Bare child nodes and the root get no GuiComponent at all.
    EXPECT_EQ(snapshot.NodeById(part)->GetComponent<Gui::GuiComponent>(), nullptr);
    EXPECT_EQ(snapshot.NodeById(root)->GetComponent<Gui::GuiComponent>(), nullptr);
}

TEST_F(SceneUtilitiesTest, VisibilityLeavesFrozenNodesAndRecomputesTheAssembly) {
    MutableSceneGraph edit = Master().Read().Edit();
    const uint32_t assembly = GuiTest::AddAssembly(edit, edit.RootId(), "assembly");
    const uint32_t low = GuiTest::AddBoxModel(edit, assembly, "low", {0, 0, 0}, {10, 10, 10});
    const uint32_t high = GuiTest::AddBoxModel(edit, assembly, "high", {0, 0, 0}, {10, 10, 40});
    // The assembly's box is widened to the taller child's top of 40 before hiding, so a top of 10
    // afterwards shows that it was recomputed.
    edit.EditNode(assembly).EditComponent<Component::BBoxComponent>().box.Extend(Base::BoundingBox<float, 3>{
        Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(10, 10, 40)});
    // Freezing low is what makes SetNodeVisibility leave it visible below.
    edit.EditNode(low).EditComponent<Gui::GuiComponent>().frozen = true;
    Master().Commit(edit);

    ImmutableSceneGraph snapshot = Master().Read();
    MutableSceneGraph hide = snapshot.Edit();
    // Both calls read from the same snapshot taken before the edit and write into one edit, which
    // is committed once.
    Gui::SetNodeVisibility(hide.EditNode(low), snapshot, hide, false);
    Gui::SetNodeVisibility(hide.EditNode(high), snapshot, hide, false);
    Master().Commit(hide);
    snapshot = Master().Read();
    EXPECT_TRUE(Component::IsVisible(*snapshot.NodeById(low)));
    EXPECT_FALSE(Component::IsVisible(*snapshot.NodeById(high)));
    // Only the visible child counts, and the object fits the SL1 tray.
    const auto* box = snapshot.NodeById(assembly)->GetComponent<Component::BBoxComponent>();
    // low spans z 0..10 and high spans 0..40, so with high hidden the box top falls from 40 to 10.
    EXPECT_FLOAT_EQ(box->box.max.z(), 10.0f);
    EXPECT_TRUE(box->isInTrayBounds);
}

TEST_F(SceneUtilitiesTest, TrayPlacementLiftsObjectsBelowTheFloor) {
    MutableSceneGraph edit = Master().Read().Edit();
    // sunk spans z -5..5. Placement must shift it up by 5, so its floor is at 0 and its top at 10
    // with its height kept.
    const uint32_t sunk = GuiTest::AddBoxModel(edit, edit.RootId(), "sunk", {1, 1, -5}, {11, 11, 5}, false);
    // wide is 500 long in x, and the test expects it to be flagged outside the tray.
    const uint32_t wide = GuiTest::AddBoxModel(edit, edit.RootId(), "wide", {0, 0, 0}, {500, 10, 10});
    Master().Commit(edit);
    ImmutableSceneGraph snapshot = Master().Read();
    MutableSceneGraph place = snapshot.Edit();
    // Each call gets the node to edit, the snapshot it came from and the edit that holds it.
    Gui::UpdateTrayPlacement(place.EditNode(sunk), snapshot, place);
    Gui::UpdateTrayPlacement(place.EditNode(wide), snapshot, place);
    Master().Commit(place);
    snapshot = Master().Read();
    const auto* lifted = snapshot.NodeById(sunk)->GetComponent<Component::BBoxComponent>();
    EXPECT_FLOAT_EQ(lifted->box.min.z(), 0.0f);
    EXPECT_FLOAT_EQ(lifted->box.max.z(), 10.0f);
    EXPECT_TRUE(lifted->isInTrayBounds);
    EXPECT_FALSE(snapshot.NodeById(wide)->GetComponent<Component::BBoxComponent>()->isInTrayBounds);
}

TEST_F(SceneUtilitiesTest, PrintableBoxUnitesPrintableTopLevelObjects) {
    MutableSceneGraph edit = Master().Read().Edit();
    const uint32_t a = GuiTest::AddBoxModel(edit, edit.RootId(), "a", {1, 2, 0}, {5, 6, 7});
    const uint32_t b = GuiTest::AddBoxModel(edit, edit.RootId(), "b", {10, 0, 0}, {20, 3, 4});
    const uint32_t outside = GuiTest::AddBoxModel(edit, edit.RootId(), "out", {-50, 0, 0}, {0, 1, 1}, false);
    const uint32_t hidden = GuiTest::AddBoxModel(edit, edit.RootId(), "hidden", {0, 0, 0}, {100, 60, 100});
    edit.EditNode(hidden).EditComponent<Component::VisibilityComponent>().visible = false;
    Master().Commit(edit);
    (void)outside;

    // A default-constructed master graph has no objects, so its printable box is empty.
    EXPECT_TRUE(Gui::PrintableObjectsBoundingBox(SceneGraph::MasterSceneGraph().Read()).IsEmpty());
    // Only a and b count. out is added with the helper's last argument false, and hidden has
    // visibility off. Their union has min (min(1,10), min(2,0), 0) = (1,0,0) and max (max(5,20),
    // max(6,3), max(7,4)) = (20,6,7).
    Base::BoundingBox<float, 3> box = Gui::PrintableObjectsBoundingBox(Master().Read());
    EXPECT_EQ(box.min, Eigen::Vector3f(1, 0, 0));
    EXPECT_EQ(box.max, Eigen::Vector3f(20, 6, 7));

    // With a scene explorer, only its top-level items count.
    Gui::ApplicationWindow window;
    // The tree is parented to the window and is destroyed with it. Its object name is what makes
    // the box follow the tree instead of the whole scene.
    auto* tree = new QTreeWidget(&window);
    tree->setObjectName(QStringLiteral("SceneExplorerTreeWidget"));
    auto* item = new QTreeWidgetItem(tree);
    // The item stores b's node id under Qt::UserRole. With b as the only top-level item, a no
    // longer counts and the box is b's own (10,0,0)-(20,3,4).
    item->setData(0, Qt::UserRole, b);
    box = Gui::PrintableObjectsBoundingBox(Master().Read());
    EXPECT_EQ(box.min, Eigen::Vector3f(10, 0, 0));
    EXPECT_EQ(box.max, Eigen::Vector3f(20, 3, 4));
    (void)a;
}

TEST_F(SceneUtilitiesTest, DefaultCameraLooksAtTheTrayFloorCentre) {
    // The expected coordinates use only the extents dx and dy, not the volume's min corner. The
    // target is the floor centre (0.5 dx, 0.5 dy, 0), and the eye sits at -0.3 of each extent.
    const Base::BoundingBox<float, 3> volume = ControllerSingleton.ActivePrinterProfile().Tray().BuildVolume();
    const float dx = volume.max.x() - volume.min.x();
    const float dy = volume.max.y() - volume.min.y();
    const Core::TrackballCamera camera = Gui::DefaultTrayCamera();
    EXPECT_TRUE(camera.Target().isApprox(Eigen::Vector3f(0.5f * dx, 0.5f * dy, 0.0f)));
    // The SL1 tray is wider than deep: the height is half the depth.
    EXPECT_TRUE(camera.Eye().isApprox(Eigen::Vector3f(-0.3f * dx, -0.3f * dy, 0.5f * dy)));
}

TEST_F(SceneUtilitiesTest, UniqueProfileNamesSkipTakenNames) {
    Controller::Controller& controller = ControllerSingleton;
    Printer::Profile& active = controller.ActivePrinterProfile();
    const std::string activeName = active.Name();
    // Renaming the active profile to "Printer" and adding "Printer 2" takes both the base name and
    // its first suffix.
    active.SetName("Printer");
    Printer::Profile other(*controller.GetPrinterProfileTemplateByUUID(GuiTest::QuanticaTemplate));
    other.SetUUID("gui-test printer 2");
    other.SetName("Printer 2");
    controller.AddPrinterProfile(other);
    struct Case {
        const char* name;
        QString input;
        bool ignoreActive;
        QString expected;
    };
    // After trimming, "Printer" is held by the active profile and "Printer 2" by the other, so the
    // first free suffix is 3. With ignoreActive, the active profile's name is not counted. The
    // comparison is case-sensitive, so "printer" is free.
    const Case cases[] = {
        {"taken twice, blanks around", QStringLiteral("  Printer \t"), false, QStringLiteral("Printer 3")},
        {"only the active one has it", QStringLiteral("Printer"), true, QStringLiteral("Printer")},
        {"free name", QStringLiteral("Resin"), false, QStringLiteral("Resin")},
        {"case counts", QStringLiteral("printer"), false, QStringLiteral("printer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Gui::MakeUniqueProfileName(c.input, c.ignoreActive), c.expected);
    }
    // The extra profile is deleted and the active name restored before the last check, leaving the
    // profiles as the test found them.
    controller.DeletePrinterProfile("gui-test printer 2");
    active.SetName(activeName);
    // With "Printer 2" gone, the active profile's own name is the only one taken.
    EXPECT_EQ(Gui::MakeUniqueProfileName(QString::fromStdString(activeName), false),
              QString::fromStdString(activeName) + " 2");
}

TEST_F(SceneUtilitiesTest, ChecksBeforeJobs) {
    // An empty scene passes both checks.
    EXPECT_TRUE(Gui::AllObjectsSliced());
    EXPECT_TRUE(Gui::CheckPreviewRenderable(false));

    MutableSceneGraph edit = Master().Read().Edit();
    // zero ratios gets an all-zero ratio vector and mixed a ratio of one. The third object is
    // added with the helper's last argument false and no ratios.
    const uint32_t zero = GuiTest::AddBoxModel(edit, edit.RootId(), "zero ratios", {0, 0, 0}, {1, 1, 1});
    edit.EditNode(zero).EditComponent<Component::MaterialRatiosComponent>().value = Eigen::VectorXd::Zero(1);
    const uint32_t mixed = GuiTest::AddBoxModel(edit, edit.RootId(), "mixed", {0, 0, 0}, {1, 1, 1});
    edit.EditNode(mixed).EditComponent<Component::MaterialRatiosComponent>().value = Eigen::VectorXd::Ones(1);
    GuiTest::AddBoxModel(edit, edit.RootId(), "hidden, no ratios", {0, 0, 0}, {1, 1, 1}, false);
    Master().Commit(edit);

    // Unsliced printable objects; the hidden one would not count.
    EXPECT_FALSE(Gui::AllObjectsSliced());
    // Without showing a dialog, the failed check only returns false.
    EXPECT_FALSE(Gui::CheckPreviewRenderable(false));

    Gui::ApplicationWindow window;
    QString title;
    QString text;
    // singleShot(0) fires once the modal box's event loop runs. The lambda records the title and
    // text, then accepts the box so CheckPreviewRenderable can return. A failed ASSERT_NE only
    // leaves the lambda, so the later expectations see empty strings.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    EXPECT_FALSE(Gui::CheckPreviewRenderable(true));
    EXPECT_EQ(title, QStringLiteral("Preview rendering error"));
    // Names are compared after InsertBreakOpportunities, as they appear in the message. Only the
    // zero-ratio object is listed.
    EXPECT_TRUE(text.contains(Gui::InsertBreakOpportunities(QStringLiteral("zero ratios"))));
    EXPECT_FALSE(text.contains(Gui::InsertBreakOpportunities(QStringLiteral("mixed"))));
}

TEST_F(SceneUtilitiesTest, SliceCheckShowsTheFailedChecks) {
    // A printable model without material ratios cannot be sliced.
    MutableSceneGraph edit = Master().Read().Edit();
    const uint32_t model = GuiTest::AddBoxModel(edit, edit.RootId(), "no ratios", {0, 0, 0}, {1, 1, 1});
    edit.EditNode(model).EditComponent<Component::MaterialRatiosComponent>().value = Eigen::VectorXd::Zero(1);
    Master().Commit(edit);
    Gui::ApplicationWindow window;
    // The expected text is built from the controller's own check result with the current slice
    // settings. The dialog must show FailedChecksToHtml of that result after a fixed lead-in.
    const Controller::QueryResult result =
        ControllerSingleton.CheckSliceSettings(Gui::SettingsManager::Current().GetSliceSettings());
    ASSERT_FALSE(result.success);
    QString title;
    QString text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    EXPECT_FALSE(Gui::CheckSliceSettings(true));
    EXPECT_EQ(title, QStringLiteral("Slicing error"));
    EXPECT_EQ(text, QStringLiteral("The following checks failed:<br>") + Gui::FailedChecksToHtml(result));
}

}  // namespace
