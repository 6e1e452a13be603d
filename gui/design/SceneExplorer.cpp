/*
 * Mirrors the scene graph's model and assembly nodes as a tree of items, and writes selection,
 * frozen, visibility, name, slicing and length-unit changes back to the master scene graph. Each
 * change reads a snapshot, builds an edit from it and commits that edit once. Tree items carry
 * their node id as user-role data, while the local lists and sets selectedNodes, frozenNodes and
 * importedNodes cache state derived from the graph. UpdateSelectionActions turns those caches into
 * the enabled state of the context-menu actions. ConnectSignals wires the tree, delegates and
 * actions to the slots here, and SetTexts fills in the translated labels.
 */
#include "gui/design/SceneExplorer.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QMetaType>
#include <QScopeGuard>
#include <QTreeWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "components/GradientComponent.h"
#include "components/GuiComponent.h"
#include "components/LengthUnitChange.h"
#include "components/NodeQueries.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "gui/design/DesignTab.h"
#include "gui/design/ItemNameIndex.h"
#include "gui/design/SceneExplorerTreeWidget.h"
#include "gui/kit/Globals.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "gui/kit/SpectrumWidgets.h"
#include "gui/kit/StyleSheet.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Gui {

// Set by the constructor and cleared by the destructor only while it still points at that
// instance, so the most recently constructed explorer is the one reachable here.
SceneExplorer* SceneExplorerInstance = nullptr;

namespace {

using NodeId = SceneExplorer::NodeId;

// Pre-order, depth first, children in stored order, with an explicit stack. The visitor returns
// whether to descend into the node.
template <class Graph, class Visit>
void WalkSubtree(const Graph& graph, NodeId start, Visit visit) {
    // Each entry pairs a node id with its depth. Ids that no longer resolve to a node are skipped,
    // and a visitor returning false prunes that node's whole subtree.
    std::vector<std::pair<NodeId, int>> stack{{start, 0}};
    while (!stack.empty()) {
        const auto [id, depth] = stack.back();
        stack.pop_back();
        const SceneGraph::Node* node = graph.NodeById(id);
        if (node == nullptr || !visit(*node, depth)) continue;
        const std::vector<NodeId>& children = node->Children();
        // Children are pushed in reverse so they pop in stored order: children [a, b, c] are
        // pushed as c, b, a, and a is visited first.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            stack.emplace_back(*child, depth + 1);
    }
}

// The same walk over the nodes of an edit (each taken for editing).
template <class Visit>
void WalkEditedSubtree(SceneGraph::MutableSceneGraph& edit, NodeId start, Visit visit) {
    // Unlike WalkSubtree, there is no depth and no check for missing ids. Every popped id is taken
    // through EditNode.
    std::vector<NodeId> stack{start};
    while (!stack.empty()) {
        const NodeId id = stack.back();
        stack.pop_back();
        SceneGraph::Node& node = edit.EditNode(id);
        if (!visit(node)) continue;
        // The child list is copied, so the loop does not depend on the node reference staying
        // valid after the visitor edits other nodes.
        const std::vector<NodeId> children = node.Children();
        for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back(*child);
    }
}

// Only nodes with a group or model component get a tree item. Every other node, and everything
// below it, is left out of the tree.
bool IsShownNode(const SceneGraph::Node& node) {
    return node.HasComponent<Component::GroupComponent>() || node.HasComponent<Component::ModelComponent>();
}

// The caller takes ownership of the returned item. The icon is chosen by precedence: group first,
// then imported model, then plain model.
QTreeWidgetItem* MakeItem(const SceneGraph::Node& node) {
    auto* item = new QTreeWidgetItem(0);
    item->setText(0, QString::fromStdString(Component::ShownName(node)));
    item->setData(0, Qt::UserRole, QVariant::fromValue(unsigned(node.Id())));
    // The id is stored in column 1 as well, whose indices onSwitchVisibilityClicked reads through
    // selectedRows(1).
    item->setData(1, Qt::UserRole, QVariant::fromValue(unsigned(node.Id())));
    const bool group = node.HasComponent<Component::GroupComponent>();
    item->setIcon(0, GetIcon(group                             ? QStringLiteral("itemAssembly")
                             : Component::IsImported(node) ? QStringLiteral("itemImported")
                                                           : QStringLiteral("itemModel")));
    // Items can be renamed in place and never show a check box. Only groups accept drops, so
    // models cannot receive children by drag and drop.
    Qt::ItemFlags flags = (item->flags() | Qt::ItemIsEditable) & ~Qt::ItemIsUserCheckable;
    if (group)
        flags |= Qt::ItemIsDropEnabled;
    else
        flags &= ~Qt::ItemIsDropEnabled;
    item->setFlags(flags);
    return item;
}

// The name without an old "_N" suffix; names made only of digits keep all of them.
QString BaseName(const QString& name) {
    // Traces: "part_12" has its digits start at index 5, the character before them is '_', so the
    // result is "part". "part_" has no digits, its last character is '_', so it gives "part".
    // "part12" has 't' before the digits and is kept whole. "123" is kept whole.
    if (name.isEmpty()) return name;
    int end = name.size();
    while (end > 0 && name[end - 1].isDigit()) --end;
    if (end == 0) return name;
    const int look = end == name.size() ? name.size() - 1 : end - 1;
    if (name[look] == QLatin1Char('_')) return name.left(look);
    return name;
}

}  // namespace

// The tree and content widget are created without parents and later reparented through the layout
// and setWidget. The menu is parented to this dock.
SceneExplorer::SceneExplorer(QWidget* parent)
    : DockWidgetWithInfo(parent),
      contentWidget(new QWidget),
      contentLayout(new QGridLayout(contentWidget)),
      tree(new SceneExplorerTreeWidget),
      contextMenu(new SpectrumMenu(this)) {
    // Registers std::uint32_t under that name with the meta-object system, so the type can be used
    // by name in signals and variants.
    qRegisterMetaType<std::uint32_t>("std::uint32_t");
    setObjectName(QStringLiteral("SceneExplorer"));
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setFloating(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    TitleBar()->setObjectName(QStringLiteral("SceneExplorerTitleBar"));
    if (auto* info = TitleBar()->findChild<QWidget*>(QStringLiteral("TitleBarInfoButton")))
        info->setObjectName(QStringLiteral("SceneExplorerTitleBarInfoButton"));
    contentWidget->setObjectName(QStringLiteral("SceneExplorerContentWidget"));
    contentLayout->setObjectName(QStringLiteral("SceneExplorerContentLayout"));
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(tree, 0, 0);
    setWidget(contentWidget);
    // Index of item names over the tree, consulted by MakeUniqueName instead of scanning the
    // items.
    itemNames = std::make_unique<ItemNameIndex>(tree);
    contextMenu->setObjectName(QStringLiteral("SceneExplorerContextMenu"));

    auto makeAction = [this](const char* name, const char* icon) {
        auto* action = new QAction(this);
        action->setObjectName(QString::fromLatin1(name));
        action->setIcon(GetIcon(QString::fromLatin1(icon)));
        return action;
    };
    assembleAction = makeAction("SceneExplorerActionAssembleSelection", "actionAssembleSelection");
    disassembleAction = makeAction("SceneExplorerActionDisassembleSelection", "actionDisassembleSelection");
    duplicateAction = makeAction("SceneExplorerActionDuplicateSelection", "duplicateMenu");
    invalidateSlicingAction =
        makeAction("SceneExplorerActionInvalidateSlicingOnSelection", "actionInvalidateSlicingOnSelection");
    deleteAction = makeAction("SceneExplorerActionDeleteSelection", "deleteMenu");
    lengthUnitAction = makeAction("SceneExplorerActionChangeUnitsSelection", "actionChangeUnitsSelection");

    SceneExplorerInstance = this;
    contextMenu->addAction(assembleAction);
    contextMenu->addAction(disassembleAction);
    contextMenu->addSeparator();
    contextMenu->addAction(duplicateAction);
    contextMenu->addAction(deleteAction);
    contextMenu->addSeparator();
    contextMenu->addAction(lengthUnitAction);
    // The one way to reach the invalidation: last, after a separator.
    contextMenu->addSeparator();
    contextMenu->addAction(invalidateSlicingAction);
    // With no selection yet, this leaves every action disabled.
    UpdateSelectionActions();
}

SceneExplorer::~SceneExplorer() {
    if (SceneExplorerInstance == this) SceneExplorerInstance = nullptr;
}

void SceneExplorer::ConnectSignals() {
    DockWidgetWithInfo::ConnectSignals();
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &SceneExplorer::onItemSelectionChanged);
    connect(tree->NameDelegate(), &NameColumnItemDelegate::EditingFinished, this,
            &SceneExplorer::onItemRenamed);
    connect(tree->NameDelegate(), &NameColumnItemDelegate::EditorDestroyed, this,
            [this] { tree->setFocus(Qt::OtherFocusReason); });
    connect(tree->StateDelegate(), &StateColumnItemDelegate::SwitchVisibilityClicked, this,
            &SceneExplorer::onSwitchVisibilityClicked);
    connect(tree, &QWidget::customContextMenuRequested, this, &SceneExplorer::onCustomContextMenuRequested);
    connect(assembleAction, &QAction::triggered, this, &SceneExplorer::onAssembleSelection);
    connect(disassembleAction, &QAction::triggered, this, &SceneExplorer::onDisassembleSelection);
    connect(duplicateAction, &QAction::triggered, this, &SceneExplorer::onDuplicateSelection);
    connect(invalidateSlicingAction, &QAction::triggered, this, &SceneExplorer::onInvalidateSlicingOnSelection);
    connect(deleteAction, &QAction::triggered, this, &SceneExplorer::onDeleteSelection);
    connect(lengthUnitAction, &QAction::triggered, this, &SceneExplorer::onChangeLengthUnitOfSelection);
    // Every action also closes the context menu if it is still showing, including when the action
    // is triggered some other way.
    for (QAction* action : {assembleAction, disassembleAction, duplicateAction, invalidateSlicingAction,
                            deleteAction, lengthUnitAction}) {
        connect(action, &QAction::triggered, this, [this] {
            if (contextMenu->isVisible()) contextMenu->hide();
        });
    }
    // A unit change only needs a repaint of the tree.
    connect(this, &SceneExplorer::SelectionUnitTypeChanged, this, &SceneExplorer::onUpdateNeeded);
}

void SceneExplorer::SetTexts() {
    DockWidgetWithInfo::SetTexts();
    TitleBar()->SetTitle(tr("Scene explorer"));
    assembleAction->setText(tr("Assemble"));
    disassembleAction->setText(tr("Disassemble"));
    duplicateAction->setText(tr("Duplicate"));
    invalidateSlicingAction->setText(tr("Invalidate Slicing"));
    deleteAction->setText(tr("Delete"));
    lengthUnitAction->setText(tr("Length unit"));
}

// Moving the mouse into the dock gives the tree keyboard focus, without a click.
void SceneExplorer::enterEvent(QEvent* event) {
    event->accept();
    tree->setFocus(Qt::OtherFocusReason);
}

QString SceneExplorer::InfoText() const {
    // The entries of img follow the order of this icon list, so img[0] is the model icon and
    // img[7] is the out-of-bounds icon.
    const QStringList img = IconsToHtmlImages(
        {QStringLiteral("itemModel"), QStringLiteral("itemAssembly"), QStringLiteral("itemImported"),
         QStringLiteral("stateVisible"), QStringLiteral("stateHidden"), QStringLiteral("stateVoxelized"),
         QStringLiteral("stateFrozen"), QStringLiteral("stateOutOfBounds")},
        12);
    QString text;
    text += "<h2>" + tr("Scene explorer") + "</h2>" + tr("The scene explorer lists all items in the scene.");
    text += "<h3>" + tr("Interaction") + "</h3>" +
            tr("<b>Left click</b> to select an item.<br><b>Shift + click</b> to select all items between last "
               "selected and clicked on item.<br>Hold <b>Alt + click</b> while dragging cursor to select range "
               "of items.<br>Hold <b>Ctrl</b> with any of the above to modify current selection.");
    text += "<br><br>" + tr("<b>Right click</b> on item to open context menu.") + "<br><br>" +
            tr("For overlapping items, higher placed one takes precedence when slicing. To change the order, "
               "drag and drop items on required positions.");
    text += "<h3>" + tr("Name") + "</h3><dl><dt>" + img[0] + " <b>" + tr("Model") + "</b></dt><dd>" +
            tr("Individual model whose name defaults to a file it was loaded from.") + "</dd><dt>" + img[1] +
            " <b>" + tr("Assembly") + "</b></dt><dd>" + tr("Group of models behaving as a single model.") +
            "</dd></dl><h3>" + tr("State") + "</h3><dl><dt>" + img[3] + "/" + img[4] + " <b>" +
            tr("Visibility") + "</b></dt><dd>" +
            tr("<b>Click</b> to show/hide an item. Hidden items are not sliced.") + "</dd><dd>" +
            tr("<b>Ctrl + click</b> to toggle visibility of all selected items.") + "</dd><dd>" +
            tr("<b>Shift + click</b> to toggle visibility of all descendants of an item.") + "</dd><dt>" +
            img[5] + " <b>" + tr("Sliced") + "</b></dt><dd>" +
            tr("Indicates whether this item is sliced under the current configuration.") + "</dd><dt>" +
            img[6] + " <b>" + tr("Locked") + "</b></dt><dd>" +
            tr("Indicates whether this item is locked and is currently being processed.") + "</dd><dt>" +
            img[7] + " <b>" + tr("Out of print tray bounds") + "</b></dt><dd>" +
            tr("Indicates whether this or any subparts are outside of the print tray. Such item won't be "
               "processed (i.e. sliced and exported).") +
            "</dd></dl>";
    return text;
}

QList<QTreeWidgetItem*> SceneExplorer::TopLevelItems(const QTreeWidget* tree) {
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) items.append(tree->topLevelItem(i));
    return items;
}

// Ids come in top-level index order, so the first id belongs to the first item in the tree.
QList<NodeId> SceneExplorer::TopLevelNodeIds(const QTreeWidget* tree) {
    QList<NodeId> ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) ids.append(NodeIdFromTreeItem(tree->topLevelItem(i)));
    return ids;
}

// ---- Items ---------------------------------------------------------------------------------

QString SceneExplorer::MakeUniqueName(NodeId nodeId, NameCounters* counters) const {
    // Returns an empty string for a missing node. Groups keep their stored name unchanged, and
    // only models get a numbered suffix.
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    const SceneGraph::Node* node = snapshot.NodeById(nodeId);
    if (node == nullptr) return {};
    const QString name = QString::fromStdString(Component::Name(*node));
    if (node->HasComponent<Component::GroupComponent>()) return name;
    const QString base = BaseName(name);
    int number = 0;
    // Counters let one batch number its copies without asking the index again. With a largest
    // existing number of 4 for "part", the first copy becomes "part_005" and is recorded; the next
    // copy increments the counter to 6 and becomes "part_006".
    if (counters != nullptr && counters->value(base, 0) > 0) {
        number = ++(*counters)[base];
    } else {
        // Asked of the index of item names: a scan of the tree would make every new object
        // cost more than the one before.
        if (!itemNames->AnyStartsWith(base)) return base;
        number = itemNames->LargestNumber(base) + 1;
        if (counters != nullptr) counters->insert(base, number);
    }
    // The number is padded to at least three digits, so 7 gives "_007" and 1234 gives "_1234".
    return base + QLatin1Char('_') + QString::number(number).rightJustified(3, QLatin1Char('0'));
}

// Builds items for the shown nodes under nodeId, adds the root as a top-level item and returns it.
// Returns null, creating nothing, when the start node is missing or not shown.
QTreeWidgetItem* SceneExplorer::AddSubtreeItems(NodeId nodeId, NameCounters* counters, bool makeUnique) {
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    const bool importedWasEmpty = importedNodes.isEmpty();
    QHash<NodeId, QTreeWidgetItem*> items;
    // The walk is pre-order, so a parent's item already exists in the hash when its child arrives
    // and the child can be attached at once. It descends through groups but stops at models.
    WalkSubtree(snapshot, nodeId, [&](const SceneGraph::Node& node, int) {
        if (!IsShownNode(node)) return false;
        QTreeWidgetItem* item = MakeItem(node);
        if (Component::IsImported(node)) importedNodes.insert(node.Id());
        items.insert(node.Id(), item);
        if (QTreeWidgetItem* parent = items.value(node.Parent(), nullptr)) parent->addChild(item);
        return !node.HasComponent<Component::ModelComponent>();
    });
    QTreeWidgetItem* root = items.value(nodeId, nullptr);
    if (root == nullptr) return nullptr;
    // When makeUnique is set, the new name is written to the graph through onItemRenamed and shown
    // on the root item.
    if (makeUnique) {
        const QString name = MakeUniqueName(nodeId, counters);
        onItemRenamed(nodeId, name);
        root->setText(0, name);
    }
    tree->addTopLevelItem(root);
    // Expansion is set after insertion, since it only takes effect for items that belong to a tree
    // widget.
    for (QTreeWidgetItem* item : std::as_const(items))
        if (item->childCount() > 0) item->setExpanded(true);
    emit TopLevelItemAdded(root);
    // ImportedStatusUpdated is emitted only when the imported set switches between empty and
    // non-empty, not on every added import.
    if (importedWasEmpty != importedNodes.isEmpty()) emit ImportedStatusUpdated();
    return root;
}

void SceneExplorer::AddTopLevelNode(NodeId nodeId) {
    // The GUI components are committed before the items are built, so the snapshot read by
    // AddSubtreeItems includes them.
    SceneGraph::MutableSceneGraph edit = Master().Edit();
    UpdateGuiComponents(edit, nodeId);
    Master().Commit(edit);
    AddSubtreeItems(nodeId, nullptr, true);
}

// Rebuilds the tree from scratch and empties the frozen and imported caches first, so only what
// AddSubtreeItems re-adds remains.
void SceneExplorer::RegenerateOnMasterSceneGraphChanged() {
    tree->clear();
    frozenNodes.clear();
    importedNodes.clear();
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    const NodeId root = snapshot.RootId();
    std::vector<NodeId> topLevel;
    // The root itself is entered. Its direct children are collected when they are models or
    // assemblies and are never descended into, so AddSubtreeItems builds each deeper level.
    WalkSubtree(snapshot, root, [&](const SceneGraph::Node& node, int) {
        if (node.Parent() != root) return true;
        if (Component::IsModelOrAssembly(node)) topLevel.push_back(node.Id());
        return false;
    });
    // makeUnique is false here, so the names already in the graph are kept.
    for (NodeId id : topLevel) AddSubtreeItems(id, nullptr, false);
    emit ImportedStatusUpdated();
}

// ---- Selection -----------------------------------------------------------------------------

void SceneExplorer::onItemSelectionChanged() {
    // Clears the selected flag on the previous selection (skipping nodes that are gone), then sets
    // it on the tree's selection roots and recomputes the three selection flags, all in one
    // commit.
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    for (NodeId id : std::as_const(selectedNodes))
        if (snapshot.NodeById(id) != nullptr) edit.EditNode(id).EditComponent<GuiComponent>().selected = false;
    selectedNodes.clear();
    selectionHasFrozenItems = selectionHasImportedItems = selectionHasSlicedItems = false;
    for (QTreeWidgetItem* item : tree->SelectionRoots()) {
        const NodeId id = NodeIdFromTreeItem(item);
        const SceneGraph::Node* node = snapshot.NodeById(id);
        if (node == nullptr) continue;
        selectedNodes.append(id);
        // Imported and sliced state are judged over each selected subtree. The frozen state below
        // is read only from the selected node's own GUI component.
        if (Component::SubtreeIsImported(*node, snapshot)) selectionHasImportedItems = true;
        if (Component::SubtreeIsVoxelized(*node, snapshot)) selectionHasSlicedItems = true;
        GuiComponent& gui = edit.EditNode(id).EditComponent<GuiComponent>();
        gui.selected = true;
        if (gui.frozen) selectionHasFrozenItems = true;
    }
    Master().Commit(edit);
    UpdateSelectionActions();
    emit SelectionChanged();
    // During a click from OnObjectClickedOn the focus is left alone, because that method sets it
    // itself once it finishes.
    if (!clickInProgress) SetFocusedNode(0);
}

void SceneExplorer::SetFocusedNode(std::uint32_t nodeId) {
    // A node is focused only while exactly one tree item is selected; otherwise focus drops to 0.
    // An unchanged value returns early and emits nothing.
    if (tree->Selection().size() != 1) nodeId = 0;
    if (nodeId == focusedNode) return;
    focusedNode = nodeId;
    // Restores the selected flag in the graph when the focused node is the single selection but
    // its flag is not set.
    if (selectedNodes.size() == 1 && selectedNodes.first() == nodeId) {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        const SceneGraph::Node* node = snapshot.NodeById(nodeId);
        const GuiComponent* gui = node != nullptr ? node->GetComponent<GuiComponent>() : nullptr;
        if (gui != nullptr && !gui->selected) {
            SceneGraph::MutableSceneGraph edit = snapshot.Edit();
            edit.EditNode(nodeId).EditComponent<GuiComponent>().selected = true;
            Master().Commit(edit);
        }
    }
    emit FocusedNodeChanged(nodeId);
}

void SceneExplorer::OnObjectClickedOn(std::uint32_t objectId, Qt::KeyboardModifiers modifiers) {
    clickInProgress = true;
    // The guard clears clickInProgress on every return path below.
    const auto clearFlag = qScopeGuard([this] { clickInProgress = false; });
    // Object id 0 means a click on empty space, which clears the selection and the focus.
    if (objectId == 0) {
        tree->clearSelection();
        SetFocusedNode(0);
        return;
    }
    std::vector<NodeId> path;
    int selectedLevel = -1;
    {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        // Collects the shown nodes from the clicked object upward, stopping before the node whose
        // parent is 0. path.front() is the nearest shown node and path.back() the topmost.
        // selectedLevel is the path index of the lowest node already selected.
        for (const SceneGraph::Node* node = snapshot.NodeById(objectId); node != nullptr && node->Parent() != 0;
             node = snapshot.NodeById(node->Parent())) {
            if (!IsShownNode(*node)) continue;
            const GuiComponent* gui = node->GetComponent<GuiComponent>();
            if (selectedLevel < 0 && gui != nullptr && gui->selected) selectedLevel = int(path.size());
            path.push_back(node->Id());
        }
    }
    if (path.empty()) return;
    QTreeWidgetItem* top = nullptr;
    // There is no break, so if several top-level items carry the same id, the last one wins.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (NodeIdFromTreeItem(tree->topLevelItem(i)) == path.back()) top = tree->topLevelItem(i);
    if (top == nullptr) return;
    QTreeWidgetItem* target = nullptr;
    if (NodeIdFromTreeItem(top) == path.front()) {
        target = top;
    } else {
        // Depth first with children in order: the first match in that order.
        std::vector<QTreeWidgetItem*> order{top};
        while (!order.empty()) {
            QTreeWidgetItem* item = order.back();
            order.pop_back();
            if (item != top && NodeIdFromTreeItem(item) == path.front()) {
                target = item;
                break;
            }
            for (int i = item->childCount() - 1; i >= 0; --i) order.push_back(item->child(i));
        }
    }
    if (target == nullptr) return;
    // Without Alt, the click resolves to a coarser item. Example: path [model, asmA, asmB] with
    // asmB selected gives selectedLevel 2, so the target climbs once from the model to asmA, one
    // level below the selection. A selected level of 0 or 1 climbs nothing.
    if (!(modifiers & Qt::AltModifier)) {
        if (selectedLevel >= 0) {
            for (int level = 1; level < selectedLevel && target->parent() != nullptr; ++level)
                target = target->parent();
        } else {
            // When nothing on the path is selected, the target climbs until a sibling at its level
            // is selected. With no selection anywhere, it reaches the top-level item.
            while (QTreeWidgetItem* parent = target->parent()) {
                bool childSelected = false;
                for (int i = 0; i < parent->childCount(); ++i) childSelected |= parent->child(i)->isSelected();
                if (childSelected) break;
                target = parent;
            }
        }
    }
    {
        // Ancestors of the target are deselected silently, so an item and one of its ancestors are
        // never selected together after a click.
        const bool wasBlocked = tree->blockSignals(true);
        for (QTreeWidgetItem* up = target->parent(); up != nullptr; up = up->parent()) up->setSelected(false);
        tree->blockSignals(wasBlocked);
    }
    if (modifiers & Qt::ControlModifier) {
        target->setSelected(!target->isSelected());
    } else {
        const bool wasBlocked = tree->blockSignals(true);
        tree->clearSelection();
        // focusedNode is reset so SetFocusedNode below does not return early on an unchanged id.
        // The setSelected call that follows, with signals restored, emits one selection change.
        focusedNode = 0;
        tree->blockSignals(wasBlocked);
        target->setSelected(true);
    }
    // Focus goes to the clicked object id itself, not to the item the click resolved to.
    SetFocusedNode(objectId);
}

// ---- Action states, freezing, slicing status ---------------------------------------------

void SceneExplorer::UpdateSelectionActions() {
    for (QAction* action : {assembleAction, disassembleAction, duplicateAction, invalidateSlicingAction,
                            deleteAction, lengthUnitAction})
        action->setEnabled(false);
    // An empty selection, or any frozen item in it, leaves every action disabled.
    if (selectedNodes.isEmpty() || selectionHasFrozenItems) return;
    deleteAction->setEnabled(true);
    lengthUnitAction->setEnabled(!selectionHasImportedItems);
    invalidateSlicingAction->setEnabled(selectionHasSlicedItems);
    const QList<QTreeWidgetItem*>& selection = tree->Selection();
    // Disassembly needs exactly one selected item and that item must be an assembly.
    if (selection.size() == 1) {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        const SceneGraph::Node* node = snapshot.NodeById(selectedNodes.first());
        disassembleAction->setEnabled(node != nullptr && Component::IsAssembly(*node));
    }
    // Assembly and duplication need all selected items to share one parent.
    if (selection.isEmpty() || !tree->SelectionSharesParent()) return;
    QTreeWidgetItem* parent = selection.first()->parent();
    const int count = selectedNodes.size();
    if (count > 1) {
        // Selecting every child of a non-top-level parent leaves assembly disabled.
        if (parent != nullptr && count == parent->childCount()) return;
        assembleAction->setEnabled(true);
    }
    // Duplication is offered only for top-level items, a single item included.
    duplicateAction->setEnabled(parent == nullptr);
}

void SceneExplorer::UpdateFrozenStatus() {
    // Recomputed from the frozenNodes cache, not from the graph.
    selectionHasFrozenItems = std::any_of(selectedNodes.begin(), selectedNodes.end(),
                                          [this](NodeId id) { return frozenNodes.contains(id); });
    UpdateSelectionActions();
    tree->viewport()->update();
    emit FrozenStatusUpdated();
}

void SceneExplorer::FreezeSubtree(const SceneGraph::ImmutableSceneGraph& snapshot, NodeId id,
                                  SceneGraph::MutableSceneGraph& edit) {
    // Marks every node of the subtree that has a GUI component and is not yet frozen, recording it
    // in frozenNodes. Nodes without the component are skipped but still descended into.
    WalkSubtree(snapshot, id, [&](const SceneGraph::Node& member, int) {
        const GuiComponent* gui = member.GetComponent<GuiComponent>();
        if (gui != nullptr && !gui->frozen) {
            edit.EditNode(member.Id()).EditComponent<GuiComponent>().frozen = true;
            frozenNodes.insert(member.Id());
        }
        return true;
    });
}

// Freezes only top-level items that are not frozen yet, still exist, are models or assemblies, lie
// inside the tray bounds and, when onlyVoxelized is set, are voxelized.
void SceneExplorer::FreezeItemsForJob(bool onlyVoxelized) {
    const QList<NodeId> ids = TopLevelNodeIds(tree);
    if (ids.isEmpty()) return;
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    for (NodeId id : ids) {
        const SceneGraph::Node* node = snapshot.NodeById(id);
        if (frozenNodes.contains(id) || node == nullptr || !Component::IsModelOrAssembly(*node) ||
            !Component::IsInTrayBounds(*node) || (onlyVoxelized && !Component::IsVoxelized(*node)))
            continue;
        FreezeSubtree(snapshot, id, edit);
    }
    Master().Commit(edit);
    tree->viewport()->update();
    UpdateFrozenStatus();
}

void SceneExplorer::FreezeSelection() {
    if (selectedNodes.isEmpty()) return;
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    for (NodeId id : std::as_const(selectedNodes)) {
        if (frozenNodes.contains(id)) continue;
        // The whole topmost model or assembly that contains each selected node gets frozen, not
        // just the selected part.
        const SceneGraph::Node* top = Component::FindTopmostModelOrAssembly(snapshot.NodeById(id), snapshot);
        if (top == nullptr) continue;
        FreezeSubtree(snapshot, top->Id(), edit);
    }
    Master().Commit(edit);
    UpdateFrozenStatus();
}

void SceneExplorer::UnfreezeItems() {
    if (frozenNodes.isEmpty()) return;
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    // Clears the flag on every cached frozen node that still exists, then empties the cache.
    for (NodeId id : std::as_const(frozenNodes))
        if (snapshot.NodeById(id) != nullptr) edit.EditNode(id).EditComponent<GuiComponent>().frozen = false;
    Master().Commit(edit);
    frozenNodes.clear();
    UpdateFrozenStatus();
}

void SceneExplorer::recomputeSlicedFlag() {
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    // True when any selected subtree still contains a voxelized node.
    selectionHasSlicedItems = std::any_of(selectedNodes.begin(), selectedNodes.end(), [&](NodeId id) {
        const SceneGraph::Node* node = snapshot.NodeById(id);
        return node != nullptr && Component::SubtreeIsVoxelized(*node, snapshot);
    });
    UpdateSelectionActions();
    tree->viewport()->update();
}

void SceneExplorer::OnSlicingStatusChanged() { recomputeSlicedFlag(); }

void SceneExplorer::onUpdateNeeded() { tree->viewport()->update(); }

// ---- Visibility and context menu -----------------------------------------------------------

void SceneExplorer::onSwitchVisibilityClicked(QModelIndex index, Qt::KeyboardModifiers modifiers) {
    // The selected rows of column 1. Matching compares row and parent only, so the clicked index's
    // column does not matter.
    const QModelIndexList rows = tree->selectionModel()->selectedRows(1);
    const bool clickedSelected =
        std::any_of(rows.begin(), rows.end(), [&](const QModelIndex& row) { return row.row() == index.row() && row.parent() == index.parent(); });
    const NodeId clicked = NodeIdFromIndex(index);
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    const SceneGraph::Node* clickedNode = snapshot.NodeById(clicked);
    if (clickedNode == nullptr) return;
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    // The new state is the inverse of the clicked node's and is applied uniformly: if the clicked
    // node is visible, Ctrl-click hides every selected row, including rows already hidden.
    const bool visible = !Component::IsVisible(*clickedNode);
    // Ctrl affects all selected rows only when the clicked row is itself selected. A Ctrl-click on
    // an unselected row falls through to the Shift test and then to the single-node case.
    if (clickedSelected && (modifiers & Qt::ControlModifier)) {
        for (const QModelIndex& row : rows) {
            const NodeId id = NodeIdFromIndex(row);
            if (snapshot.NodeById(id) != nullptr) SetNodeVisibility(edit.EditNode(id), snapshot, edit, visible);
        }
    } else if (modifiers & Qt::ShiftModifier) {
        // Shift reaches every node in the subtree that has a visibility component, including nodes
        // not shown in the tree.
        WalkSubtree(snapshot, clicked, [&](const SceneGraph::Node& node, int) {
            if (node.HasComponent<Component::VisibilityComponent>())
                SetNodeVisibility(edit.EditNode(node.Id()), snapshot, edit, visible);
            return true;
        });
    } else {
        SetNodeVisibility(edit.EditNode(clicked), snapshot, edit, visible);
    }
    Master().Commit(edit);
    tree->viewport()->update();
    emit VisibilityChanged();
}

void SceneExplorer::onCustomContextMenuRequested(QPoint position) {
    // No menu opens over empty space or over the visibility icon. The menu pops up at the global
    // cursor position.
    if (tree->itemAt(position) == nullptr || tree->StateDelegate()->IsOnVisibilityIcon(position.x())) return;
    contextMenu->popup(QCursor::pos());
}

// ---- Operations ----------------------------------------------------------------------------

void SceneExplorer::onItemRenamed(std::uint32_t nodeId, QString name) {
    const std::string text = name.toStdString();
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    const SceneGraph::Node* node = snapshot.NodeById(nodeId);
    // A missing node or an unchanged name returns before any edit is committed.
    if (node == nullptr || Component::Name(*node) == text) return;
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    Component::SetName(edit.EditNode(nodeId), text);
    Master().Commit(edit);
}

void SceneExplorer::onAssembleSelection() {
    // The enabled state computed by UpdateSelectionActions also guards direct calls to these
    // slots.
    if (assembleAction->isEnabled()) tree->AssembleSelection();
}

void SceneExplorer::onDisassembleSelection() {
    if (disassembleAction->isEnabled()) tree->DisassembleSelection();
}

void SceneExplorer::onDeleteSelection() {
    if (!deleteAction->isEnabled()) return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Delete"), QStringLiteral("Delete selected items?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setWindowIcon(GetIcon(QStringLiteral("application")));
    box.setDefaultButton(QMessageBox::Yes);
    // Any answer other than Yes, including closing the box, cancels the deletion.
    if (box.exec() != QMessageBox::Yes) return;
    const bool importedWasEmpty = importedNodes.isEmpty();
    {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        for (NodeId id : std::as_const(selectedNodes)) {
            // Imported ids are dropped from the cache before the items are deleted. The walk stops
            // descending at each imported node it removes.
            WalkSubtree(snapshot, id, [&](const SceneGraph::Node& node, int) {
                if (!Component::IsImported(node)) return true;
                importedNodes.remove(node.Id());
                return false;
            });
        }
    }
    tree->DeleteSelection();
    if (importedWasEmpty != importedNodes.isEmpty()) emit ImportedStatusUpdated();
}

void SceneExplorer::onDuplicateSelection() {
    if (!duplicateAction->isEnabled()) return;
    std::vector<NodeId> copies;
    {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        for (NodeId id : std::as_const(selectedNodes)) {
            // Each selected node is duplicated in the same edit, and the copy's subtree is visited
            // to record imported copies.
            const NodeId copy = edit.DuplicateNode(id).Id();
            copies.push_back(copy);
            WalkEditedSubtree(edit, copy, [&](SceneGraph::Node& node) {
                if (Component::IsImported(node)) importedNodes.insert(node.Id());
                // The stop nodes listed by a copied gradient are hidden and deselected. The stop
                // ids are copied before editing other nodes.
                if (const auto* gradient = node.GetComponent<Component::MaterialGradientComponent>()) {
                    const std::vector<std::uint32_t> stops = gradient->stops;
                    for (std::uint32_t stop : stops) {
                        SceneGraph::Node& stopNode = edit.EditNode(stop);
                        stopNode.EditComponent<Component::VisibilityComponent>().visible = false;
                        stopNode.EditComponent<GuiComponent>().selected = false;
                    }
                }
                return true;
            });
            // The copy's root is left unselected.
            edit.EditNode(copy).EditComponent<GuiComponent>().selected = false;
        }
        Master().Commit(edit);
    }
    // The explorer's own signals are blocked while items are added, so the per-item
    // TopLevelItemAdded and ImportedStatusUpdated signals are not emitted and only
    // SelectionDuplicated is.
    const bool wasBlocked = blockSignals(true);
    // One counter map shared by all copies gives them consecutive suffixes.
    NameCounters counters;
    for (NodeId copy : copies) AddSubtreeItems(copy, &counters, true);
    blockSignals(wasBlocked);
    emit SelectionDuplicated();
}

void SceneExplorer::onInvalidateSlicingOnSelection() {
    if (!invalidateSlicingAction->isEnabled()) return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Invalidate Slicing"),
                    QStringLiteral("Proceed with invalidation of slices?"), QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setWindowIcon(GetIcon(QStringLiteral("application")));
    box.setDefaultButton(QMessageBox::Yes);
    const QStringList img = IconsToHtmlImages(
        {QStringLiteral("itemModel"), QStringLiteral("itemAssembly"), QStringLiteral("itemImported")}, 12);
    box.setInformativeText(QStringLiteral("<style>%1</style>").arg(TypographyStyleSheet()) + "<dl><dt>" + img[0] +
                           " Selected <b>" + tr("Models") + "</b></dt><dd>" +
                           tr("and any assemblies they are part of.") + "</dd><dt>" + img[1] + " Selected <b>" +
                           tr("Assemblies") + "</b></dt><dd>" +
                           tr("including their sub-parts and any assemblies they are part of.") + "</dd></dl>");
    // Only Yes proceeds. The voxel grids of every selected subtree are then invalidated in one
    // commit and the sliced flag is recomputed.
    if (box.exec() != QMessageBox::Yes) return;
    {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        for (NodeId id : std::as_const(selectedNodes))
            if (const SceneGraph::Node* node = snapshot.NodeById(id))
                Component::InvalidateSubtreeVoxelGrids(*node, snapshot, edit);
        Master().Commit(edit);
    }
    recomputeSlicedFlag();
}

void SceneExplorer::onChangeLengthUnitOfSelection() {
    if (!lengthUnitAction->isEnabled()) return;
    using Unit = Base::LengthUnitType;
    std::vector<Unit> units;
    QSet<int> distinct;
    {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        for (NodeId id : std::as_const(selectedNodes)) {
            bool found = false;
            Unit unit = Unit::None;
            bool mixed = false;
            // Finds the unit of the models in each selected subtree, descending through non-model
            // nodes only. Once two models differ, the unit becomes None and no further descent
            // happens.
            WalkSubtree(snapshot, id, [&](const SceneGraph::Node& node, int) {
                if (mixed) return false;
                const auto* model = node.GetComponent<Component::ModelComponent>();
                if (model == nullptr) return true;
                if (!found) {
                    found = true;
                    unit = model->unit;
                } else if (model->unit != unit) {
                    mixed = true;
                    unit = Unit::None;
                }
                return false;
            });
            // units is kept parallel to selectedNodes by index. A selection with no models, or
            // with a missing node, also records None.
            units.push_back(unit);
            distinct.insert(int(unit));
        }
    }
    const bool someMixed = distinct.contains(int(Unit::None));
    Unit proposed = Unit::MM;
    // The proposal is the single shared unit when all selected items agree on one real unit, and
    // MM otherwise. Two items in inches propose inches; one in MM and one in inches propose MM.
    if (distinct.size() == 1 && !someMixed) proposed = Unit(*distinct.begin());
    QString label;
    if (someMixed)
        label += tr("Some of the selected items contain descendants with mixed length\nunit types. For these "
                    "items, the length unit will be changed only on\nindividual models.\n\nThat is, models will "
                    "be rescaled but their positions won't be adjusted.\n\n");
    label += tr("Change length unit of selected items to:");
    // The dialog is parented to the design tab when one exists, and to this dock otherwise.
    QInputDialog dialog(DesignTabInstance != nullptr ? static_cast<QWidget*>(DesignTabInstance) : this,
                        Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    dialog.setWindowTitle(tr("Length unit"));
    dialog.setLabelText(label);
    dialog.setComboBoxItems(LengthUnitNames);
    dialog.setTextValue(LengthUnitNames.value(LengthUnitTypes.indexOf(proposed)));
    dialog.adjustSize();
    if (dialog.exec() != QDialog::Accepted) return;
    // LengthUnitNames and LengthUnitTypes share indices, so the chosen name maps back to its unit.
    // A name that is not in the list aborts the change.
    const int chosen = LengthUnitNames.indexOf(dialog.textValue());
    if (chosen < 0) return;
    const Unit newUnit = LengthUnitTypes[chosen];
    {
        const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
        SceneGraph::MutableSceneGraph edit = snapshot.Edit();
        for (int i = 0; i < selectedNodes.size(); ++i) {
            const NodeId id = selectedNodes[i];
            if (snapshot.NodeById(id) == nullptr) continue;
            // Models are converted directly and not descended into. Assemblies pass the unit
            // recorded for their selection root, units[i], to their children, and the walk
            // continues below them.
            WalkSubtree(snapshot, id, [&](const SceneGraph::Node& node, int) {
                if (Component::IsModel(node)) {
                    Component::ChangeLengthUnit(newUnit, edit.EditNode(node.Id()), snapshot, edit);
                    return false;
                }
                if (Component::IsAssembly(node))
                    Component::ApplyLengthUnitToChildren(units[i], newUnit, edit.EditNode(node.Id()), snapshot, edit);
                return true;
            });
            // Each selection root's tray placement is updated inside the same edit, after its
            // subtree has been converted.
            UpdateTrayPlacement(edit.EditNode(id), snapshot, edit);
        }
        Master().Commit(edit);
    }
    // Through ConnectSignals, this signal triggers a repaint of the tree.
    emit SelectionUnitTypeChanged();
}

}  // namespace Gui
