// The scene explorer dock of the design workspace: the document's models and assemblies as a
// tree, and the owner of the workspace's selection. It turns tree selections and clicks in the 3D
// views into the list of selected nodes (marked in their GUI state so the views outline them),
// keeps one focused node for the editors and the gizmo, freezes the objects a running job works
// on, knows which shown objects hold imported slices, and offers the operations on the selection
// (assemble, disassemble, duplicate, delete, length unit, invalidate slicing, rename).
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QVector>
#include <cstdint>
#include <memory>

#include "gui/kit/WidgetKit.h"

class QAction;
class QGridLayout;
class QTreeWidget;
class QTreeWidgetItem;

namespace SceneGraph {
class ImmutableSceneGraph;
class MutableSceneGraph;
}  // namespace SceneGraph

namespace Gui {

class ItemNameIndex;
class SceneExplorerTreeWidget;
class SpectrumMenu;

class SceneExplorer : public DockWidgetWithInfo {
    Q_OBJECT

public:
    using NodeId = std::uint32_t;
    using NameCounters = QHash<QString, int>;

    explicit SceneExplorer(QWidget* parent = nullptr);
    ~SceneExplorer() override;

    QString InfoText() const override;
    void ConnectSignals() override;
    void SetTexts() override;

    void AddTopLevelNode(NodeId nodeId);
    void FreezeItemsForJob(bool onlyVoxelized);
    void FreezeSelection();
    void UnfreezeItems();
    bool HasFrozenItems() const { return !frozenNodes.isEmpty(); }
    bool HasImportedItems() const { return !importedNodes.isEmpty(); }
    bool SelectionHasFrozenItems() const { return selectionHasFrozenItems; }
    bool SelectionHasImportedItems() const { return selectionHasImportedItems; }
    bool SelectionHasSlicedItems() const { return selectionHasSlicedItems; }
    NodeId FocusedNodeId() const { return focusedNode; }
    QVector<NodeId>& SelectedNodeIds() { return selectedNodes; }
    const QSet<NodeId>& FrozenNodes() const { return frozenNodes; }

    SceneExplorerTreeWidget* Tree() const { return tree; }
    SpectrumMenu* ContextMenu() const { return contextMenu; }

    void UpdateSelectionActions();
    void UpdateFrozenStatus();

    // The base name with the next free "_NNN" suffix among the tree's items; groups keep theirs.
    QString MakeUniqueName(NodeId nodeId, NameCounters* counters) const;
    QTreeWidgetItem* AddSubtreeItems(NodeId nodeId, NameCounters* counters, bool makeUnique);

    static QList<QTreeWidgetItem*> TopLevelItems(const QTreeWidget* tree);
    static QList<NodeId> TopLevelNodeIds(const QTreeWidget* tree);

public slots:
    void OnObjectClickedOn(std::uint32_t objectId, Qt::KeyboardModifiers modifiers);
    void SetFocusedNode(std::uint32_t nodeId);
    void OnSlicingStatusChanged();
    void RegenerateOnMasterSceneGraphChanged();

signals:
    void SelectionChanged();
    void FocusedNodeChanged(std::uint32_t newFocusedNodeId);
    void VisibilityChanged();
    void FrozenStatusUpdated();
    void ImportedStatusUpdated();
    void TopLevelItemAdded(QTreeWidgetItem* item);
    void SelectionDuplicated();
    void SelectionUnitTypeChanged();

protected:
    void enterEvent(QEvent* event) override;

private slots:
    void onItemSelectionChanged();
    void onItemRenamed(std::uint32_t nodeId, QString name);
    void onSwitchVisibilityClicked(QModelIndex index, Qt::KeyboardModifiers modifiers);
    void onCustomContextMenuRequested(QPoint position);
    void onUpdateNeeded();
    void onAssembleSelection();
    void onDisassembleSelection();
    void onDuplicateSelection();
    void onInvalidateSlicingOnSelection();
    void onDeleteSelection();
    void onChangeLengthUnitOfSelection();

private:
    // Marks the GUI state of the node and its descendants frozen, remembering each.
    void FreezeSubtree(const SceneGraph::ImmutableSceneGraph& snapshot, NodeId id,
                       SceneGraph::MutableSceneGraph& edit);
    void recomputeSlicedFlag();

    QWidget* contentWidget;
    QGridLayout* contentLayout;
    SceneExplorerTreeWidget* tree;
    // The names of the tree's items, for the unique-name rule.
    std::unique_ptr<ItemNameIndex> itemNames;
    SpectrumMenu* contextMenu;
    QAction* assembleAction;
    QAction* disassembleAction;
    QAction* duplicateAction;
    QAction* invalidateSlicingAction;
    QAction* deleteAction;
    QAction* lengthUnitAction;
    QVector<NodeId> selectedNodes;
    NodeId focusedNode = 0;
    QSet<NodeId> frozenNodes;
    QSet<NodeId> importedNodes;
    bool selectionHasFrozenItems = false;
    bool selectionHasImportedItems = false;
    bool selectionHasSlicedItems = false;
    bool clickInProgress = false;
};

// The design workspace's scene explorer; null while none exists.
extern SceneExplorer* SceneExplorerInstance;

}  // namespace Gui
