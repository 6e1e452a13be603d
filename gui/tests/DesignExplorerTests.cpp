/*
 * Tests of the scene explorer, which drive it through its tree widget, its named actions, its
 * delegate signals and direct calls, then check both the tree rows and the committed master scene
 * graph. Each fixture clears the scene and builds a fresh, shown explorer in SetUp.
 * ExplorerSceneTest then commits a fixed hierarchy and regenerates the tree from it. Scene edits
 * follow one order: take a mutable graph from Master() or a snapshot, change nodes, Commit, then
 * call RegenerateOnMasterSceneGraphChanged or AddTopLevelNode so the tree reflects the commit.
 * Confirmation boxes are answered ahead of time with GuiTest::AnswerNextMessageBox, and signals
 * are counted with QSignalSpy.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <string>
#include <vector>

#include "DesignTestSupport.h"
#include "components/GradientComponent.h"
#include "components/ModelComponent.h"
#include "components/TransformComponent.h"
#include "components/TransformHandler.h"
#include "components/VoxelGridStatus.h"
#include "gui/design/SceneExplorer.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/kit/GuiUtilities.h"

namespace {

using DesignTest::Master;
using DesignTest::NodeSpec;
using NodeId = SceneGraph::NodeId;

// Fixture that owns one explorer per test. Some tests call SetUp again in mid-test, which clears
// the scene and replaces the explorer without TearDown running first.
class ExplorerTest : public testing::Test {
protected:
    void SetUp() override {
        // The scene is cleared before the explorer exists, so the new explorer starts from an
        // empty graph and not from the previous test's nodes.
        DesignTest::ClearScene();
        explorer = std::make_unique<Gui::SceneExplorer>();
        // Signals are connected explicitly. The action-enabling and selection checks below depend
        // on the explorer reacting to tree changes.
        explorer->ConnectSignals();
        explorer->SetTexts();
        explorer->resize(400, 600);
        // The widget is shown and events are processed so the tree lays out its rows. Tests read
        // visualItemRect and send mouse events at row positions, and these need that layout.
        explorer->show();
        QApplication::processEvents();
    }
    void TearDown() override { explorer.reset(); }

    Gui::SceneExplorerTreeWidget* Tree() const { return explorer->Tree(); }

    // Walks every row, nested ones included, in tree order and returns the first whose column-0
    // text matches, or nullptr. Callers dereference the result unchecked, so the name must exist.
    QTreeWidgetItem* Item(const QString& name) const {
        for (QTreeWidgetItemIterator it(Tree()); *it != nullptr; ++it)
            if ((*it)->text(0) == name) return *it;
        return nullptr;
    }

    // Looks the action up by object name among the explorer's descendants. The result is nullptr
    // if no such child exists, and callers do not check for that.
    QAction* Action(const char* name) const { return explorer->findChild<QAction*>(QString::fromLatin1(name)); }

    // Selection is built one row at a time, so the explorer sees each intermediate selection. This
    // is why the SelectionChanged counts below are lower bounds.
    void Select(const QStringList& names) {
        Tree()->clearSelection();
        for (const QString& name : names) Item(name)->setSelected(true);
    }

    // Names in top-level row order, used to compare with the scene's child order.
    std::vector<std::string> TopLevelNames() const {
        std::vector<std::string> names;
        for (int i = 0; i < Tree()->topLevelItemCount(); ++i) names.push_back(Tree()->topLevelItem(i)->text(0).toStdString());
        return names;
    }

    // Adds a model at the top through the explorer, as a finished load does.
    NodeId Load(const std::string& name) {
        // The model is committed to the master graph first, so the node exists when
        // AddTopLevelNode reads it. The explorer may rename it, so callers read the final name
        // from the tree or the snapshot, never from the argument.
        SceneGraph::MutableSceneGraph edit = Master().Edit();
        const NodeId id = DesignTest::AddModel(edit, edit.RootId(), {name});
        Master().Commit(edit);
        explorer->AddTopLevelNode(id);
        return id;
    }

    std::unique_ptr<Gui::SceneExplorer> explorer;
};

TEST_F(ExplorerTest, LoadedModelsGetUniqueNames) {
    struct Case {
        std::vector<std::string> present;
        std::string loaded;
        std::string expected;
    };
    // Worked rules: the suffix is three digits, one past the largest taken for the base, e.g.
    // Part_001 and Part_012 give Part_013. A trailing number on the loaded name is dropped when it
    // conflicts with nothing, so Part_7 alone becomes Part. Existing names count regardless of
    // case, so part_003 gives Part_004.
    const Case cases[] = {
        {{}, "Part", "Part"},
        {{"Part"}, "Part", "Part_001"},
        {{"Part", "Part_001"}, "Part", "Part_002"},
        {{"Part_001", "Part_012"}, "Part_7", "Part_013"},
        {{}, "Part_7", "Part"},
        {{"part_003"}, "Part", "Part_004"},
        {{"123"}, "123", "123_001"},
        {{"Part_"}, "Part_", "Part_001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded + " after " + std::to_string(c.present.size()) + " items");
        // Clearing and regenerating empties the tree between cases. Otherwise the previous case's
        // rows would take part in the numbering.
        DesignTest::ClearScene();
        explorer->RegenerateOnMasterSceneGraphChanged();
        // The present names are committed directly and not through Load, so they keep their exact
        // text. Only the regeneration after the loop turns them into rows.
        for (const std::string& name : c.present) {
            SceneGraph::MutableSceneGraph edit = Master().Edit();
            DesignTest::AddModel(edit, edit.RootId(), {name});
            Master().Commit(edit);
        }
        explorer->RegenerateOnMasterSceneGraphChanged();
        const NodeId id = Load(c.loaded);
        EXPECT_EQ(TopLevelNames().back(), c.expected);
        // The unique name must reach the scene node too, not only the tree row.
        EXPECT_EQ(Component::Name(*DesignTest::Snapshot().NodeById(id)), c.expected);
    }
}

// The unique-name rule asks an index of the item names instead of scanning the tree. Through
// loads, renames, deletions, moves between parents and rebuilds, it must answer what a scan of
// the tree answers.
TEST_F(ExplorerTest, UniqueNamesFollowEveryChangeOfTheTree) {
    // Reference rule computed by scanning the tree. Without Qt::MatchCaseSensitive the prefix
    // match ignores case. Only texts with '_' right after the base add a number, and toInt yields
    // 0 for non-digits. Example: rows Part, Part_001 and Part_002 for base Part give a largest of
    // 2 and return Part_003. If no row starts with the base, the base itself is returned.
    const auto scanned = [this](const QString& base) {
        const QList<QTreeWidgetItem*> found = Tree()->findItems(base, Qt::MatchStartsWith | Qt::MatchRecursive, 0);
        if (found.isEmpty()) return base;
        int largest = 0;
        for (QTreeWidgetItem* item : found) {
            const QString text = item->text(0);
            if (text.size() > base.size() && text[base.size()] == QLatin1Char('_'))
                largest = std::max(largest, text.mid(base.size() + 1).toInt());
        }
        return base + QStringLiteral("_") + QString::number(largest + 1).rightJustified(3, QLatin1Char('0'));
    };
    // Models outside the tree whose names are their own bases.
    std::vector<NodeId> probes;
    {
        // The holder assembly and its probes are committed without regenerating, so at first they
        // have no rows. They only supply ids whose names are the bases asked about.
        SceneGraph::MutableSceneGraph edit = Master().Edit();
        const NodeId holder = DesignTest::AddAssembly(edit, edit.RootId(), {"holder"});
        for (const char* name : {"Part", "part", "Pa", "a", "a_b", "Assembly", "x"})
            probes.push_back(DesignTest::AddModel(edit, holder, {name}));
        Master().Commit(edit);
    }
    const auto expectSameAsScan = [&](const char* step) {
        SCOPED_TRACE(step);
        const SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
        for (NodeId probe : probes) {
            const QString base = QString::fromStdString(Component::Name(*snapshot.NodeById(probe)));
            // MakeUniqueName is asked with the probe's own id and no item. Its answer must equal
            // the scan for that probe's name at every step.
            EXPECT_EQ(explorer->MakeUniqueName(probe, nullptr), scanned(base)) << base.toStdString();
        }
    };

    // Three equal loads give Part, Part_001 and Part_002. The odd suffixes test that non-numeric
    // and signed tails are handled as the scan handles them.
    for (const char* name : {"Part", "Part", "Part", "a_b_3", "a_b_x", "Part_-4", "PART_ 12"}) Load(name);
    expectSameAsScan("loads");
    // The rows are renamed with setText, bypassing the explorer, so the name index must follow
    // edits made on the tree items themselves. The row a_b is the one produced by loading a_b_3.
    Item(QStringLiteral("Part_001"))->setText(0, QStringLiteral("pArT_040"));
    Item(QStringLiteral("a_b"))->setText(0, QStringLiteral("a_b_x_2"));
    expectSameAsScan("renames");
    // Deleting a QTreeWidgetItem detaches it from the tree, so its name must leave the index.
    delete Item(QStringLiteral("pArT_040"));
    expectSameAsScan("deletion");

    SceneGraph::MutableSceneGraph edit = Master().Edit();
    const NodeId assembly = DesignTest::AddAssembly(edit, edit.RootId(), {"Assembly_7"});
    DesignTest::AddModel(edit, assembly, {"Part_077"});
    DesignTest::AddModel(edit, DesignTest::AddAssembly(edit, assembly, {"inner"}), {"x_5"});
    Master().Commit(edit);
    // Adds rows for the assembly and all its nested members. Names two levels down (x_5 under
    // inner) must also count.
    explorer->AddSubtreeItems(assembly, nullptr, false);
    expectSameAsScan("nested members");
    // The first top-level row is detached and re-attached under a nested item. A move must neither
    // lose nor duplicate its name in the index.
    QTreeWidgetItem* moved = Tree()->takeTopLevelItem(0);
    Item(QStringLiteral("inner"))->addChild(moved);
    expectSameAsScan("moved under another item");
    // Deleting Assembly_7 removes its whole subtree, including the row just moved under inner.
    delete Item(QStringLiteral("Assembly_7"));
    expectSameAsScan("subtree deleted");
    Tree()->clear();
    expectSameAsScan("cleared");
    // The rebuild includes every committed node, so the holder and the probes now have rows of
    // their own.
    explorer->RegenerateOnMasterSceneGraphChanged();
    expectSameAsScan("rebuilt");
}

// Unlike loaded models, a second assembly named Assembly keeps its name. Only top-level assemblies
// accept drops. Members can be renamed but are not drop targets.
TEST_F(ExplorerTest, AssembliesKeepTheirNamesAndListTheirMembers) {
    SceneGraph::MutableSceneGraph edit = Master().Edit();
    const NodeId assembly = DesignTest::AddAssembly(edit, edit.RootId(), {"Assembly"});
    DesignTest::AddModel(edit, assembly, {"a"});
    DesignTest::AddModel(edit, assembly, {"b"});
    Master().Commit(edit);
    explorer->RegenerateOnMasterSceneGraphChanged();
    // The spy starts after the regeneration, so it counts only the AddTopLevelNode below. The
    // regeneration emits nothing the test counts.
    QSignalSpy added(explorer.get(), &Gui::SceneExplorer::TopLevelItemAdded);
    edit = Master().Edit();
    const NodeId second = DesignTest::AddAssembly(edit, edit.RootId(), {"Assembly"});
    DesignTest::AddModel(edit, second, {"c"});
    Master().Commit(edit);
    explorer->AddTopLevelNode(second);
    EXPECT_EQ(TopLevelNames(), (std::vector<std::string>{"Assembly", "Assembly"}));
    EXPECT_EQ(Tree()->topLevelItem(0)->childCount(), 2);
    EXPECT_TRUE(Tree()->topLevelItem(0)->isExpanded());
    EXPECT_TRUE(Tree()->topLevelItem(0)->flags() & Qt::ItemIsDropEnabled);
    EXPECT_FALSE(Tree()->topLevelItem(0)->child(0)->flags() & Qt::ItemIsDropEnabled);
    EXPECT_TRUE(Tree()->topLevelItem(0)->child(0)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(added.count(), 1);
}

// Fixture with a fixed hierarchy. Its tree is regenerated from the committed scene, so every row
// below exists before the test body runs.
class ExplorerSceneTest : public ExplorerTest {
protected:
    // Top level: A, B, C (models), G (assembly of X1, X2 and the assembly S of c1, c2).
    void SetUp() override {
        ExplorerTest::SetUp();
        SceneGraph::MutableSceneGraph edit = Master().Edit();
        const NodeId root = edit.RootId();
        ids["A"] = DesignTest::AddModel(edit, root, {"A"});
        ids["B"] = DesignTest::AddModel(edit, root, {"B"});
        ids["C"] = DesignTest::AddModel(edit, root, {"C"});
        ids["G"] = DesignTest::AddAssembly(edit, root, {"G"});
        ids["X1"] = DesignTest::AddModel(edit, ids["G"], {"X1"});
        ids["X2"] = DesignTest::AddModel(edit, ids["G"], {"X2"});
        ids["S"] = DesignTest::AddAssembly(edit, ids["G"], {"S"});
        ids["c1"] = DesignTest::AddModel(edit, ids["S"], {"c1"});
        ids["c2"] = DesignTest::AddModel(edit, ids["S"], {"c2"});
        Master().Commit(edit);
        explorer->RegenerateOnMasterSceneGraphChanged();
    }
    // Names of the fixture's nodes mapped to their ids. A repeated SetUp overwrites them with the
    // new scene's ids.
    std::map<std::string, NodeId> ids;
};

TEST_F(ExplorerSceneTest, SelectionActionsFollowTheRules) {
    struct Case {
        QStringList selected;
        // Assemble, Disassemble, Duplicate, Delete, Length unit
        std::vector<bool> enabled;
    };
    // From the rows: a lone model can't be assembled. Only a lone assembly can be disassembled.
    // Assembly and duplication need siblings, yet X1 and X2 inside G may be assembled but not
    // duplicated. Mixed levels (G with its member X1) still allow delete.
    const Case cases[] = {
        {{}, {false, false, false, false, false}},
        {{"A", "B"}, {true, false, true, true, true}},
        {{"A"}, {false, false, true, true, true}},
        {{"G"}, {false, true, true, true, true}},
        {{"G", "X1"}, {false, false, false, true, true}},
        {{"c1", "c2"}, {false, false, false, true, true}},
        {{"X1", "X2"}, {true, false, false, true, true}},
    };
    const char* names[] = {"SceneExplorerActionAssembleSelection", "SceneExplorerActionDisassembleSelection",
                           "SceneExplorerActionDuplicateSelection", "SceneExplorerActionDeleteSelection",
                           "SceneExplorerActionChangeUnitsSelection"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.join(QLatin1Char(',')).toStdString());
        Select(c.selected);
        // The index walks names and enabled together, so both keep the same action order.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(Action(names[i])->isEnabled(), c.enabled[i]) << names[i];
    }
    Select({"G", "X1"});
    // When an ancestor is selected too, X1 is dropped from the roots. The explorer then reports
    // only G as selected.
    EXPECT_FALSE(Tree()->SelectionSharesParent());
    ASSERT_EQ(Tree()->SelectionRoots().size(), 1);
    EXPECT_EQ(explorer->SelectedNodeIds(), QVector<NodeId>{ids["G"]});
}

TEST_F(ExplorerSceneTest, SelectionMarksNodesAndResetsTheFocus) {
    QSignalSpy changed(explorer.get(), &Gui::SceneExplorer::SelectionChanged);
    // A is selected and focused first, so the later reselection has a focus to reset.
    Select({"A"});
    explorer->SetFocusedNode(ids["A"]);
    // This spy is created after SetFocusedNode, so it sees only the reset caused by the new
    // selection, reported as id 0.
    QSignalSpy focus(explorer.get(), &Gui::SceneExplorer::FocusedNodeChanged);
    Select({"B", "C"});
    // Selection is mirrored into each node's GuiComponent in the committed scene, not only into
    // the tree.
    auto selected = [](NodeId id) { return DesignTest::Snapshot().NodeById(id)->GetComponent<Gui::GuiComponent>()->selected; };
    EXPECT_FALSE(selected(ids["A"]));
    EXPECT_TRUE(selected(ids["B"]));
    EXPECT_TRUE(selected(ids["C"]));
    EXPECT_GE(changed.count(), 2);
    ASSERT_GE(focus.count(), 1);
    EXPECT_EQ(focus.first().at(0).toUInt(), 0u);
    EXPECT_EQ(explorer->FocusedNodeId(), 0u);
}

TEST_F(ExplorerSceneTest, ClicksInAViewGoOneLevelDeeperEachTime) {
    const NodeId c1 = ids["c1"];
    // A plain click on a deep object selects its top-level ancestor first. Each repeat goes one
    // level deeper: G, then S, then c1 itself.
    explorer->OnObjectClickedOn(c1, Qt::NoModifier);
    EXPECT_EQ(explorer->SelectedNodeIds(), QVector<NodeId>{ids["G"]});
    EXPECT_EQ(explorer->FocusedNodeId(), c1);  // one item selected: the clicked object is focused
    explorer->OnObjectClickedOn(c1, Qt::NoModifier);
    EXPECT_EQ(explorer->SelectedNodeIds(), QVector<NodeId>{ids["S"]});
    explorer->OnObjectClickedOn(c1, Qt::NoModifier);
    EXPECT_EQ(explorer->SelectedNodeIds(), QVector<NodeId>{c1});
    // Id 0 stands for a click on nothing. It clears both selection and focus.
    explorer->OnObjectClickedOn(0, Qt::NoModifier);
    EXPECT_TRUE(explorer->SelectedNodeIds().isEmpty());
    EXPECT_EQ(explorer->FocusedNodeId(), 0u);
    // Alt selects the clicked node directly, skipping the ancestor levels.
    explorer->OnObjectClickedOn(c1, Qt::AltModifier);
    EXPECT_EQ(explorer->SelectedNodeIds(), QVector<NodeId>{c1});
    explorer->OnObjectClickedOn(0, Qt::NoModifier);
    explorer->OnObjectClickedOn(ids["A"], Qt::NoModifier);
    // Ctrl adds to the selection, and a second Ctrl click on B removes it again.
    explorer->OnObjectClickedOn(ids["B"], Qt::ControlModifier);
    EXPECT_EQ(explorer->SelectedNodeIds().size(), 2);
    EXPECT_EQ(explorer->FocusedNodeId(), 0u);  // two selected: no focus
    explorer->OnObjectClickedOn(ids["B"], Qt::ControlModifier);
    EXPECT_EQ(explorer->SelectedNodeIds(), QVector<NodeId>{ids["A"]});
}

TEST_F(ExplorerSceneTest, VisibilityClicksWithAndWithoutModifiers) {
    auto visible = [](NodeId id) { return Component::IsVisible(*DesignTest::Snapshot().NodeById(id)); };
    auto click = [&](const QString& name, Qt::KeyboardModifiers modifiers) {
        // The click is simulated by emitting the state delegate's signal for column 1 of the row.
        // No mouse event is involved.
        emit Tree()->StateDelegate()->SwitchVisibilityClicked(Tree()->IndexOf(Item(name), 1), modifiers);
    };
    // One VisibilityChanged per click, however many nodes it changes: the six clicks below give
    // six signals.
    QSignalSpy changed(explorer.get(), &Gui::SceneExplorer::VisibilityChanged);
    click("A", Qt::NoModifier);
    EXPECT_FALSE(visible(ids["A"]));
    Select({"A", "B"});
    // With Ctrl on a selected row, every selected node takes the opposite of the clicked node's
    // state. A is hidden, so A and B both become visible.
    click("A", Qt::ControlModifier);  // all selected get the opposite of A: visible
    EXPECT_TRUE(visible(ids["A"]));
    EXPECT_TRUE(visible(ids["B"]));
    click("B", Qt::ControlModifier);
    EXPECT_FALSE(visible(ids["A"]));
    EXPECT_FALSE(visible(ids["B"]));
    click("C", Qt::ControlModifier);  // not selected: Ctrl counts as nothing
    EXPECT_FALSE(visible(ids["C"]));
    EXPECT_FALSE(visible(ids["A"]));
    // Shift: the whole subtree follows the opposite of the clicked node, whatever its own state.
    click("c1", Qt::NoModifier);
    // c1 was hidden just before, yet it stays hidden because G was visible. The subtree follows
    // G's opposite, not each node's own toggle.
    click("G", Qt::ShiftModifier);
    for (const char* name : {"G", "X1", "X2", "S", "c1", "c2"}) EXPECT_FALSE(visible(ids[name])) << name;
    EXPECT_EQ(changed.count(), 6);
}

TEST_F(ExplorerSceneTest, FreezingTakesObjectsInTheTrayAndUnfreezingGivesThemBack) {
    {
        SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        // A is marked voxelized and C is moved outside the tray bounds. These two marks decide
        // what each freeze call takes.
        DesignTest::MarkVoxelized(edit.EditNode(ids["A"]));
        edit.EditNode(ids["C"]).EditComponent<Component::BBoxComponent>().isInTrayBounds = false;
        Master().Commit(edit);
    }
    QSignalSpy frozen(explorer.get(), &Gui::SceneExplorer::FrozenStatusUpdated);
    // With true only A, the voxelized node, is frozen. With false every node in the tray is
    // frozen, nested ones such as c2 included, while C is left out.
    explorer->FreezeItemsForJob(true);
    EXPECT_EQ(explorer->FrozenNodes(), QSet<NodeId>{ids["A"]});
    explorer->UnfreezeItems();
    // Unfreezing first, so the second freeze starts from an empty set.
    explorer->FreezeItemsForJob(false);
    EXPECT_TRUE(explorer->FrozenNodes().contains(ids["B"]));
    EXPECT_TRUE(explorer->FrozenNodes().contains(ids["c2"]));
    EXPECT_FALSE(explorer->FrozenNodes().contains(ids["C"]));  // out of the tray
    Select({"B"});
    EXPECT_TRUE(explorer->SelectionHasFrozenItems());
    // A frozen node in the selection disables deletion until unfreeze.
    EXPECT_FALSE(Action("SceneExplorerActionDeleteSelection")->isEnabled());
    explorer->UnfreezeItems();
    EXPECT_FALSE(explorer->SelectionHasFrozenItems());
    EXPECT_TRUE(Action("SceneExplorerActionDeleteSelection")->isEnabled());
    // Unfreezing also clears the frozen flag stored in the scene's GuiComponent.
    EXPECT_FALSE(DesignTest::Snapshot().NodeById(ids["c2"])->GetComponent<Gui::GuiComponent>()->frozen);
    const int before = frozen.count();
    // A second unfreeze with nothing frozen must not emit FrozenStatusUpdated.
    explorer->UnfreezeItems();  // nothing frozen: nothing happens
    EXPECT_EQ(frozen.count(), before);
}

TEST_F(ExplorerSceneTest, DuplicatesAreNumberedPerBaseAndLieOnTheirSources) {
    {
        SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        // A and B share the base Part, so the copies of both draw numbers from the same base.
        Component::SetName(edit.EditNode(ids["A"]), "Part");
        Component::SetName(edit.EditNode(ids["B"]), "Part");
        Component::TransformHandler(edit.EditNode(ids["B"])).SetPosition({5, 6, 7});
        // A child node is added to B and listed as its gradient stop. It is made visible so the
        // copy's stop can be told apart from the source's.
        const NodeId stop = edit.AddNode(SceneGraph::Node(), ids["B"]).Id();
        edit.EditNode(stop).EditComponent<Component::VisibilityComponent>().visible = true;
        edit.EditNode(ids["B"]).EditComponent<Component::MaterialGradientComponent>().stops = {stop};
        Master().Commit(edit);
        explorer->RegenerateOnMasterSceneGraphChanged();
    }
    QSignalSpy duplicated(explorer.get(), &Gui::SceneExplorer::SelectionDuplicated);
    QSignalSpy added(explorer.get(), &Gui::SceneExplorer::TopLevelItemAdded);
    Tree()->topLevelItem(0)->setSelected(true);
    Tree()->topLevelItem(1)->setSelected(true);
    Action("SceneExplorerActionDuplicateSelection")->trigger();
    // Copies go to the end of the top level, after all rows. In tree order they become Part_001
    // for A and Part_002 for B.
    EXPECT_EQ(TopLevelNames(), (std::vector<std::string>{"Part", "Part", "C", "G", "Part_001", "Part_002"}));
    EXPECT_EQ(duplicated.count(), 1);
    // Duplication reports through SelectionDuplicated and not through TopLevelItemAdded.
    EXPECT_EQ(added.count(), 0);
    EXPECT_EQ(explorer->SelectedNodeIds().size(), 2);  // the sources stay selected
    const SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
    // Row 5 is the copy of B. It keeps B's translation, so it lies exactly on its source.
    const SceneGraph::Node* copy = snapshot.NodeById(Gui::NodeIdFromTreeItem(Tree()->topLevelItem(5)));
    EXPECT_EQ(copy->GetComponent<Component::TransformComponent>()->translation, Eigen::Vector3f(5, 6, 7));
    EXPECT_FALSE(copy->GetComponent<Gui::GuiComponent>()->selected);
    // The copy lists its own stop node, which is hidden even though the source's stop is visible.
    // at(0) throws if the copy has no stops.
    const NodeId copiedStop = copy->GetComponent<Component::MaterialGradientComponent>()->stops.at(0);
    EXPECT_FALSE(Component::IsVisible(*snapshot.NodeById(copiedStop)));
    Select({"Part_001"});
    Action("SceneExplorerActionDuplicateSelection")->trigger();
    // Part_002 already exists, so copying Part_001 yields Part_003: the numbering is per base, not
    // per source.
    EXPECT_EQ(TopLevelNames().back(), "Part_003");
}

TEST_F(ExplorerSceneTest, DeleteAsksFirstAndDissolvesAssembliesLeftWithOneMember) {
    Select({"A"});
    // Answering No to the confirmation leaves the scene unchanged.
    GuiTest::AnswerNextMessageBox(QMessageBox::No);
    Action("SceneExplorerActionDeleteSelection")->trigger();
    EXPECT_EQ(DesignTest::ChildNames(0), (std::vector<std::string>{"A", "B", "C", "G"}));

    // G{X1, X2, S{c1, c2}}: deleting X1, X2 and c1 leaves c2 where G stood, placed as before.
    {
        SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        // Only translations are set, so c2's world translation is G + S + c2 = (10, 20, 30). After
        // G and S dissolve, c2's own transform must carry that whole amount.
        Component::TransformHandler(edit.EditNode(ids["G"])).SetPosition({10, 0, 0});
        Component::TransformHandler(edit.EditNode(ids["S"])).SetPosition({0, 20, 0});
        Component::TransformHandler(edit.EditNode(ids["c2"])).SetPosition({0, 0, 30});
        Master().Commit(edit);
    }
    const Eigen::Affine3f before =
        Component::WorldTransform(DesignTest::Snapshot().NodeById(ids["c2"]), DesignTest::Snapshot());
    // Both orders must give the same result. Dissolving must not depend on whether S or G loses
    // members first.
    const QStringList orders[] = {{"X1", "X2", "c1"}, {"c1", "X2", "X1"}};
    for (const QStringList& order : orders) {
        SCOPED_TRACE(order.join(QLatin1Char(',')).toStdString());
        // Rebuild G for each order from a saved scene.
        if (&order != &orders[0]) {
            SetUp();
            SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
            SceneGraph::MutableSceneGraph edit = snapshot.Edit();
            Component::TransformHandler(edit.EditNode(ids["G"])).SetPosition({10, 0, 0});
            Component::TransformHandler(edit.EditNode(ids["S"])).SetPosition({0, 20, 0});
            Component::TransformHandler(edit.EditNode(ids["c2"])).SetPosition({0, 0, 30});
            Master().Commit(edit);
        }
        Tree()->clearSelection();
        for (const QString& name : order) Item(name)->setSelected(true);
        GuiTest::AnswerNextMessageBox(QMessageBox::Yes);
        Action("SceneExplorerActionDeleteSelection")->trigger();
        // G and S both dissolve once a single member is left, and c2 takes G's place as a
        // top-level row in the scene and in the tree.
        EXPECT_EQ(DesignTest::ChildNames(0), (std::vector<std::string>{"A", "B", "C", "c2"}));
        EXPECT_EQ(TopLevelNames(), (std::vector<std::string>{"A", "B", "C", "c2"}));
        const SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
        EXPECT_EQ(snapshot.NodeById(ids["G"]), nullptr);
        EXPECT_EQ(snapshot.NodeById(ids["S"]), nullptr);
        const Eigen::Affine3f after = Component::WorldTransform(snapshot.NodeById(ids["c2"]), snapshot);
        EXPECT_TRUE(after.matrix().isApprox(before.matrix(), 1e-5f)) << after.matrix();
    }
}

TEST_F(ExplorerSceneTest, DeletingTheLastImportedObjectAnnouncesIt) {
    {
        SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        // C is marked as imported. The regeneration below makes the explorer read that flag.
        edit.EditNode(ids["C"]).EditComponent<Voxelization::VoxelGridsComponent>().imported = true;
        Master().Commit(edit);
    }
    QSignalSpy imported(explorer.get(), &Gui::SceneExplorer::ImportedStatusUpdated);
    explorer->RegenerateOnMasterSceneGraphChanged();
    EXPECT_TRUE(explorer->HasImportedItems());
    // Emissions caused by the regeneration are recorded, so later counts measure only the
    // deletions.
    const int afterRegeneration = imported.count();
    Select({"A"});
    GuiTest::AnswerNextMessageBox(QMessageBox::Yes);
    Action("SceneExplorerActionDeleteSelection")->trigger();
    // Deleting a non-imported object does not change the imported status and emits nothing.
    EXPECT_EQ(imported.count(), afterRegeneration);
    Select({"C"});
    // An imported object's length unit can't be changed.
    EXPECT_FALSE(Action("SceneExplorerActionChangeUnitsSelection")->isEnabled());
    GuiTest::AnswerNextMessageBox(QMessageBox::Yes);
    Action("SceneExplorerActionDeleteSelection")->trigger();
    // Removing the last imported object emits ImportedStatusUpdated once and clears
    // HasImportedItems.
    EXPECT_EQ(imported.count(), afterRegeneration + 1);
    EXPECT_FALSE(explorer->HasImportedItems());
}

TEST_F(ExplorerSceneTest, InvalidationAsksAndKeepsImportedSlices) {
    {
        SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        DesignTest::MarkVoxelized(edit.EditNode(ids["A"]));
        DesignTest::MarkVoxelized(edit.EditNode(ids["C"]));
        edit.EditNode(ids["C"]).EditComponent<Voxelization::VoxelGridsComponent>().imported = true;
        Master().Commit(edit);
    }
    explorer->RegenerateOnMasterSceneGraphChanged();
    Select({"A", "C"});
    QAction* invalidate = Action("SceneExplorerActionInvalidateSlicingOnSelection");
    ASSERT_TRUE(invalidate->isEnabled());
    // No keeps the slicing. Yes invalidates only non-imported objects, so C stays voxelized and
    // the action stays enabled for it.
    GuiTest::AnswerNextMessageBox(QMessageBox::No);
    invalidate->trigger();
    EXPECT_TRUE(Component::IsVoxelized(*DesignTest::Snapshot().NodeById(ids["A"])));
    GuiTest::AnswerNextMessageBox(QMessageBox::Yes);
    invalidate->trigger();
    const SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
    EXPECT_FALSE(Component::IsVoxelized(*snapshot.NodeById(ids["A"])));
    EXPECT_TRUE(Component::IsVoxelized(*snapshot.NodeById(ids["C"])));  // imported slices stay
    EXPECT_TRUE(invalidate->isEnabled());  // the imported object is still sliced
}

TEST_F(ExplorerSceneTest, DropsReorderSiblingsInSceneAndTree) {
    struct Case {
        QStringList selected;
        const char* target;
        bool below;
        std::vector<std::string> expected;
    };
    // The moved rows keep their tree order whatever the selection order. B and A dropped below C
    // give C, A, B, and C and G dropped above A give C, G, A, B.
    const Case cases[] = {
        {{"B", "A"}, "C", true, {"C", "A", "B", "G"}},
        {{"C", "G"}, "A", false, {"C", "G", "A", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.join(QLatin1Char(',')).toStdString());
        // Each case starts from the fixture's original order A, B, C, G.
        SetUp();
        Select(c.selected);
        const QRect row = Tree()->visualItemRect(Item(QString::fromLatin1(c.target)));
        // x 60 lies within the top-level indentation. Points just inside a row's bottom or top
        // edge mean below or above that row, not onto it.
        const QPoint point(60, c.below ? row.bottom() - 1 : row.top() + 1);
        ASSERT_TRUE(Tree()->CanDropSelectionAt(point));
        EXPECT_TRUE(Tree()->DropSelectionAt(point));
        EXPECT_EQ(DesignTest::ChildNames(0), c.expected);
        EXPECT_EQ(TopLevelNames(), c.expected);
        // The dropped rows stay selected.
        EXPECT_EQ(Tree()->selectedItems().size(), c.selected.size());
    }
    // Into another parent, onto a row's middle, or left of the row's level: refused.
    Select({"A"});
    const QRect x1 = Tree()->visualItemRect(Item(QStringLiteral("X1")));
    EXPECT_FALSE(Tree()->CanDropSelectionAt(QPoint(80, x1.top() + 1)));
    const QRect g = Tree()->visualItemRect(Item(QStringLiteral("G")));
    // A point at a row's vertical center means onto the row, which is refused.
    EXPECT_FALSE(Tree()->CanDropSelectionAt(QPoint(80, g.center().y())));
    Select({"X1"});
    // x 30 lies left of X1's nesting level and is refused. At x 60 the same row level accepts X1
    // below its sibling X2.
    EXPECT_FALSE(Tree()->CanDropSelectionAt(QPoint(30, x1.bottom() - 1)));
    EXPECT_TRUE(Tree()->CanDropSelectionAt(QPoint(60, Tree()->visualItemRect(Item(QStringLiteral("X2"))).bottom() - 1)));
    Select({"A", "X1"});
    // A selection spread over two parents can't be dropped anywhere.
    EXPECT_FALSE(Tree()->CanDropSelectionAt(QPoint(60, g.top() + 1)));
}

TEST_F(ExplorerSceneTest, AssembleGroupsRowsWhereTheFirstStoodAndDisassembleGivesThemBack) {
    Select({"G", "B"});  // the second and fourth top-level rows, picked bottom-up
    Item(QStringLiteral("G"))->setExpanded(false);
    QSignalSpy changed(explorer.get(), &Gui::SceneExplorer::SelectionChanged);
    // The new assembly takes the place of B, the topmost selected row. Its members follow tree
    // order (B, then G), not the order of selection.
    Action("SceneExplorerActionAssembleSelection")->trigger();
    EXPECT_EQ(TopLevelNames(), (std::vector<std::string>{"A", "Assembly", "C"}));
    QTreeWidgetItem* assembly = Tree()->topLevelItem(1);
    EXPECT_TRUE(assembly->isExpanded());
    EXPECT_TRUE(assembly->isSelected());
    ASSERT_EQ(assembly->childCount(), 2);
    EXPECT_EQ(assembly->child(0)->text(0), QStringLiteral("B"));
    EXPECT_EQ(assembly->child(1)->text(0), QStringLiteral("G"));
    // G keeps its collapsed state after moving into the new assembly.
    EXPECT_FALSE(assembly->child(1)->isExpanded());
    EXPECT_EQ(DesignTest::ChildNames(0), (std::vector<std::string>{"A", "Assembly", "C"}));
    const NodeId assemblyId = Gui::NodeIdFromTreeItem(assembly);
    EXPECT_EQ(DesignTest::ChildNames(assemblyId), (std::vector<std::string>{"B", "G"}));
    EXPECT_EQ(explorer->SelectedNodeIds(), QVector<NodeId>{assemblyId});
    EXPECT_GE(changed.count(), 1);

    // G has three members: they take its place, in order, all selected, the first current.
    Select({"G"});
    // G's three members take its place inside the new assembly in their own order. X1 becomes
    // current and all three end up selected.
    Action("SceneExplorerActionDisassembleSelection")->trigger();
    ASSERT_EQ(assembly->childCount(), 4);
    EXPECT_EQ(DesignTest::ChildNames(assemblyId), (std::vector<std::string>{"B", "X1", "X2", "S"}));
    EXPECT_EQ(Tree()->currentItem()->text(0), QStringLiteral("X1"));
    EXPECT_EQ(explorer->SelectedNodeIds().size(), 3);
    EXPECT_EQ(Item(QStringLiteral("G")), nullptr);
}

TEST_F(ExplorerSceneTest, LengthUnitDialogProposesTheSelectionsUnit) {
    struct Case {
        QStringList selected;
        std::vector<Base::LengthUnitType> units;  // of A, B, X1
        QString proposed;
        bool mixedNotice;
    };
    using U = Base::LengthUnitType;
    // The dialog proposes the selection's unit. A and B with differing units propose mm without
    // the notice. G, whose members differ, proposes mm and adds a note about mixed length.
    const Case cases[] = {
        {{"A", "B"}, {U::MM, U::MM, U::MM}, QStringLiteral("mm"), false},
        {{"A"}, {U::Inch, U::MM, U::MM}, QStringLiteral("inch"), false},
        {{"A", "B"}, {U::MM, U::Inch, U::MM}, QStringLiteral("mm"), false},
        {{"G"}, {U::MM, U::MM, U::Inch}, QStringLiteral("mm"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed.toStdString() + " for " + c.selected.join(QLatin1Char(',')).toStdString());
        {
            SceneGraph::ImmutableSceneGraph snapshot = DesignTest::Snapshot();
            SceneGraph::MutableSceneGraph edit = snapshot.Edit();
            const char* names[] = {"A", "B", "X1"};
            // Each case overwrites the units of A, B and X1. All other nodes keep whatever unit
            // they had.
            for (int i = 0; i < 3; ++i) edit.EditNode(ids[names[i]]).EditComponent<Component::ModelComponent>().unit = c.units[i];
            Master().Commit(edit);
        }
        Select(c.selected);
        QString shown;
        QString label;
        // The zero-delay timer fires on the next event loop pass, which is the modal dialog's loop
        // while trigger() waits in it. It reads the proposal and label, then rejects so nothing is
        // applied. If no input dialog is active, shown stays empty and the check fails.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            shown = dialog->textValue();
            label = dialog->labelText();
            dialog->reject();
        });
        Action("SceneExplorerActionChangeUnitsSelection")->trigger();
        EXPECT_EQ(shown, c.proposed);
        EXPECT_EQ(label.contains(QStringLiteral("mixed length")), c.mixedNotice);
    }
}

TEST_F(ExplorerSceneTest, PointerRulesOfTheTree) {
    QWidget* viewport = Tree()->viewport();
    // Forcing a paint and processing events makes sure row rectangles are final before points are
    // computed from them.
    Tree()->repaint();
    QApplication::processEvents();
    auto rowPoint = [&](const char* name, int x) {
        return QPoint(x, Tree()->visualItemRect(Item(QString::fromLatin1(name))).center().y());
    };
    // Shift-click with nothing selected selects exactly the clicked row.
    Tree()->clearSelection();
    // With no anchor row, Shift-click selects only the clicked row instead of a range.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, rowPoint("C", 80));
    EXPECT_EQ(Tree()->selectedItems().size(), 1);
    EXPECT_TRUE(Item(QStringLiteral("C"))->isSelected());
    // A click on the visibility icon of a selected row keeps a multi-row selection.
    Select({"A", "B"});
    // The point is checked to lie on the visibility icon before clicking, so a layout change fails
    // here and not later.
    const int iconX = Tree()->header()->sectionPosition(1) + 3 + 8;
    ASSERT_TRUE(Tree()->StateDelegate()->IsOnVisibilityIcon(iconX));
    // Clicking the icon of a selected row toggles visibility but leaves both rows selected.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, rowPoint("A", iconX));
    EXPECT_EQ(Tree()->selectedItems().size(), 2);
    EXPECT_FALSE(Component::IsVisible(*DesignTest::Snapshot().NodeById(ids["A"])));
    // Ctrl+Up never moves the current row.
    Tree()->setCurrentItem(Item(QStringLiteral("B")), 0, QItemSelectionModel::NoUpdate);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::ControlModifier);
    QApplication::sendEvent(Tree(), &up);
    EXPECT_EQ(Tree()->currentItem(), Item(QStringLiteral("B")));
}

TEST_F(ExplorerSceneTest, RenamingStoresOnlyChangedNames) {
    QTreeWidgetItem* item = Item(QStringLiteral("A"));
    const std::uint32_t version = DesignTest::Snapshot().Version();
    // Finishing an edit with the unchanged name commits nothing, so the scene version stays the
    // same.
    emit Tree()->NameDelegate()->EditingFinished(ids["A"], QStringLiteral("A"));
    EXPECT_EQ(DesignTest::Snapshot().Version(), version);
    // An empty name is stored as empty. It is not replaced by a generated unique name.
    emit Tree()->NameDelegate()->EditingFinished(ids["A"], QString());
    EXPECT_EQ(Component::Name(*DesignTest::Snapshot().NodeById(ids["A"])), "");
    (void)item;
}

TEST_F(ExplorerSceneTest, StateColumnPressesToggleOnlyOnTheFirstQuarter) {
    Gui::StateColumnItemDelegate* delegate = Tree()->StateDelegate();
    // The state column is 88 pixels wide, so its first quarter is 22 pixels.
    EXPECT_EQ(delegate->ColumnWidth(), 88);
    QSignalSpy clicked(delegate, &Gui::StateColumnItemDelegate::SwitchVisibilityClicked);
    QStyleOptionViewItem option;
    // editorEvent is called directly with a fixed rectangle, so the test does not depend on the
    // widget's layout.
    option.rect = QRect(100, 0, 88, 24);
    const QModelIndex index = Tree()->IndexOf(Item(QStringLiteral("A")), 1);
    // Presses at offsets 22 and 23 from the left edge. Exactly one must emit, so the toggle area
    // ends between them.
    for (int dx : {22, 23}) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(100 + dx, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        delegate->editorEvent(&press, Tree()->model(), option, index);
    }
    EXPECT_EQ(clicked.count(), 1);
}

}  // namespace
