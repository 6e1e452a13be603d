/*
 * Provides the scene explorer's tree widget together with two item delegates and a proxy style.
 * The name-column delegate edits item names and will not write back a shortened name the user left
 * untouched. The state-column delegate paints visibility, voxelized, frozen and out-of-tray icons
 * in fixed slots, and turns presses on the cell's first slot into visibility-switch signals. The
 * tree caches the selected items, the selection roots and whether they share a parent, and
 * rebuilds that cache on itemSelectionChanged. Drops, assembling, disassembling and deleting each
 * read a snapshot of the master scene graph, edit it and commit, then rebuild the matching tree
 * items with signals blocked and expansion states kept.
 */
#include "gui/design/SceneExplorerTreeWidget.h"

#include <QApplication>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "components/Assembling.h"
#include "components/BoundingBoxes.h"
#include "components/GuiComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformComponent.h"
#include "components/TransformHandler.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "gui/design/SceneExplorer.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/kit/Icons.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Gui {

namespace {

// State icons are IconSize pixels square with IconSpacing between slots, so each slot starts 19
// pixels after the previous one; slot 3 starts 57 pixels after the first. ColumnWidth and the hit
// tests depend on both values.
constexpr int IconSize = 16;
constexpr int IconSpacing = 3;

// Where the item stands under its parent item, or among the top-level items.
int IndexInParent(QTreeWidgetItem* item) {
    QTreeWidgetItem* parent = item->parent();
    return parent != nullptr ? parent->indexOfChild(item)
                             : item->treeWidget()->indexOfTopLevelItem(item);
}

// Detaches the item from its parent item, or from the top level, without deleting it; the caller
// then owns it and must reinsert or delete it.
QTreeWidgetItem* TakeItem(QTreeWidgetItem* item) {
    QTreeWidgetItem* parent = item->parent();
    if (parent != nullptr) return parent->takeChild(parent->indexOfChild(item));
    QTreeWidget* tree = item->treeWidget();
    return tree->takeTopLevelItem(tree->indexOfTopLevelItem(item));
}

// Counterpart of TakeItem: a null parent means the item goes among the top-level items at index.
void InsertItem(QTreeWidget* tree, QTreeWidgetItem* parent, int index, QTreeWidgetItem* item) {
    if (parent != nullptr)
        parent->insertChild(index, item);
    else
        tree->insertTopLevelItem(index, item);
}

// Uses the index of child in parent's child list; a child that is not there yields the child
// count, i.e. one past the last position.
std::uint64_t ChildPosition(const SceneGraph::Node& parent, SceneGraph::NodeId child) {
    const std::vector<SceneGraph::NodeId>& children = parent.Children();
    return std::uint64_t(std::find(children.begin(), children.end(), child) - children.begin());
}

// Set on a name editor that shows its item's name cut.
constexpr const char* CutNameProperty = "shownCut";

// True when the editor was filled with a shortened name and the user has typed nothing; writing
// that text back would replace the full name with the cut one.
bool ShowsUneditedCutName(const QLineEdit* lineEdit) {
    return lineEdit != nullptr && lineEdit->property(CutNameProperty).toBool() &&
           !lineEdit->isModified();
}

// False when no scene explorer exists, so a drop is then not blocked by frozen items.
bool SelectionHasFrozenItems() {
    return SceneExplorerInstance != nullptr && SceneExplorerInstance->SelectionHasFrozenItems();
}

}  // namespace

// ---- Name column ---------------------------------------------------------------------------

NameColumnItemDelegate::NameColumnItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    setObjectName(QStringLiteral("NameColumnItemDelegate"));
}

NameColumnItemDelegate::~NameColumnItemDelegate() = default;

void NameColumnItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    // Clearing the focus state keeps the style from drawing a focus frame on the name cell.
    QStyleOptionViewItem copy(option);
    copy.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, copy, index);
}

QWidget* NameColumnItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    // The lambda captures the node id at creation, so the rename names the node the editor was
    // opened for even if rows move meanwhile; the const_cast is needed because createEditor is
    // const while emitting is not.
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* lineEdit = qobject_cast<QLineEdit*>(editor)) {
        lineEdit->setObjectName(QStringLiteral("NameColumnItemDelegateEditorLineEdit"));
        const std::uint32_t nodeId = NodeIdFromIndex(index);
        auto* self = const_cast<NameColumnItemDelegate*>(this);
        connect(lineEdit, &QLineEdit::editingFinished, parent, [self, nodeId, lineEdit] {
            // Leaving an untouched cut name reports no rename, so the full name stays as it is.
            if (ShowsUneditedCutName(lineEdit)) return;
            emit self->EditingFinished(nodeId, lineEdit->text());
        });
    }
    return editor;
}

QString NameColumnItemDelegate::displayText(const QVariant& value, const QLocale& locale) const {
    // Shown names pass through ShownText; setEditorData uses the same form and marks the editor
    // when the full name is longer than kShownTextCharacters.
    return QStyledItemDelegate::displayText(ShownText(value.toString()), locale);
}

void NameColumnItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* lineEdit = qobject_cast<QLineEdit*>(editor);
    if (lineEdit == nullptr) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    const QString name = index.data(Qt::EditRole).toString();
    lineEdit->setText(ShownText(name));
    lineEdit->setProperty(CutNameProperty, name.size() > kShownTextCharacters);
}

void NameColumnItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                          const QModelIndex& index) const {
    // The model keeps the full name when the editor still shows the cut one unmodified.
    if (ShowsUneditedCutName(qobject_cast<QLineEdit*>(editor))) return;
    QStyledItemDelegate::setModelData(editor, model, index);
}

void NameColumnItemDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    // Emitted after the base class has disposed of the editor, so listeners see the editing as
    // over.
    QStyledItemDelegate::destroyEditor(editor, index);
    emit const_cast<NameColumnItemDelegate*>(this)->EditorDestroyed();
}

// ---- State column --------------------------------------------------------------------------

StateColumnItemDelegate::StateColumnItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      visibleIcon(GetIcon(QStringLiteral("stateVisible"))),
      hiddenIcon(GetIcon(QStringLiteral("stateHidden"))),
      voxelizedIcon(GetIcon(QStringLiteral("stateVoxelized"))),
      frozenIcon(GetIcon(QStringLiteral("stateFrozen"))),
      outOfBoundsIcon(GetIcon(QStringLiteral("stateOutOfBounds"))) {
    setObjectName(QStringLiteral("StateColumnItemDelegate"));
}

StateColumnItemDelegate::~StateColumnItemDelegate() = default;

// One icon plus spacing per slot, plus a 12-pixel margin; with four slots this gives 19 * 4 + 12 =
// 88 pixels.
int StateColumnItemDelegate::ColumnWidth() const { return (IconSize + IconSpacing) * slotCount + 12; }

// Compares against the left edge stored by the most recent paint; the range is half-open, so with
// a left edge of 5 it covers x from 5 to 20.
bool StateColumnItemDelegate::IsOnVisibilityIcon(int x) const {
    return visibilityIconLeft <= x && x < visibilityIconLeft + IconSize;
}

void StateColumnItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QStyleOptionViewItem copy(option);
    copy.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, copy, index);

    // Each paint reads a fresh snapshot of the master scene graph; an id with no node gets only
    // the background.
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    const SceneGraph::Node* node = snapshot.NodeById(NodeIdFromIndex(index));
    if (node == nullptr) return;
    const QRect& cell = option.rect;
    // Centres the icon vertically: a 24-pixel cell with top 100 gives y = 100 + 4 = 104.
    const int y = cell.top() + (cell.height() - IconSize) / 2;
    const int x0 = cell.left() + IconSpacing;
    // Kept for the mouse handlers' visibility hit test; it is written from a const method, so the
    // member must be mutable.
    visibilityIconLeft = x0;
    auto draw = [&](int slot, const QIcon& icon) {
        painter->drawPixmap(x0 + slot * (IconSize + IconSpacing), y,
                            icon.pixmap(IconSize, IconSize, QIcon::Normal, QIcon::Off));
    };
    // Slots are fixed (0 visibility, 1 voxelized, 2 frozen, 3 out of bounds); an absent state
    // leaves its slot blank so the other icons keep their place. A node without a visibility
    // component shows nothing in slot 0.
    if (const auto* visibility = node->GetComponent<Component::VisibilityComponent>())
        draw(0, visibility->visible ? visibleIcon : hiddenIcon);
    if (Component::IsVoxelized(*node)) draw(1, voxelizedIcon);
    if (const auto* gui = node->GetComponent<GuiComponent>(); gui != nullptr && gui->frozen)
        draw(2, frozenIcon);
    if (const auto* bbox = node->GetComponent<Component::BBoxComponent>()) {
        const Eigen::Vector3f& lo = bbox->box.min;
        const Eigen::Vector3f& hi = bbox->box.max;
        // A box without positive extent on every axis counts as empty, so an empty node is never
        // marked out of the tray even when its in-tray flag is false.
        const bool notEmpty = hi.x() > lo.x() && hi.y() > lo.y() && hi.z() > lo.z();
        if (!bbox->isInTrayBounds && notEmpty) draw(3, outOfBoundsIcon);
    }
}

QWidget* StateColumnItemDelegate::createEditor(QWidget*, const QStyleOptionViewItem&,
                                               const QModelIndex&) const {
    // With no editor the state column cannot be edited.
    return nullptr;
}

bool StateColumnItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                          const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A press or double-click in the leftmost slotCount-th of the cell switches visibility and
        // is consumed, so it neither selects the row nor goes on to the base delegate; with an
        // 88-pixel cell and four slots that is up to 22 pixels from the left.
        if (mouse->pos().x() <= option.rect.left() + option.rect.width() / slotCount) {
            emit SwitchVisibilityClicked(index, mouse->modifiers());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---- Style ---------------------------------------------------------------------------------

SceneExplorerTreeWidgetStyle::SceneExplorerTreeWidgetStyle(QStyle* style) : QProxyStyle(style) {
    setObjectName(QStringLiteral("SceneExplorerTreeWidgetStyle"));
}

SceneExplorerTreeWidgetStyle::~SceneExplorerTreeWidgetStyle() = default;

void SceneExplorerTreeWidgetStyle::drawPrimitive(PrimitiveElement element,
                                                 const QStyleOption* option, QPainter* painter,
                                                 const QWidget* widget) const {
    // A null rectangle means there is no drop position, so nothing is drawn. Otherwise a two-pixel
    // line is painted from the left edge to seven pixels short of the header's length; an even top
    // is moved up one row, so a top of 40 fills rows 39 and 40.
    if (element == PE_IndicatorItemViewItemDrop) {
        if (option->rect.isNull()) return;
        QRect line = option->rect;
        line.setLeft(0);
        if (const auto* view = qobject_cast<const QTreeView*>(widget))
            line.setRight(view->header()->length() - 7);
        if (line.top() % 2 == 0) line.setTop(line.top() - 1);
        line.setBottom(line.top() + 1);
        painter->fillRect(line, QColor(20, 122, 243));
        return;
    }
    // The branch area is filled with the shades used for selected and hovered rows so the
    // indentation matches the row, and the branch icon is centred in it.
    if (element == PE_IndicatorBranch) {
        const bool selected = option->state & State_Selected;
        const bool hovered = option->state & State_MouseOver;
        if (selected && hovered)
            painter->fillRect(option->rect, QColor(177, 177, 177));
        else if (selected)
            painter->fillRect(option->rect, QColor(213, 213, 213));
        else if (hovered)
            painter->fillRect(option->rect, QColor(230, 230, 230));
        if (option->state & State_Children) {
            const QIcon& icon = GetIcon(option->state & State_Open ? QStringLiteral("branchOpen")
                                                                   : QStringLiteral("branchClosed"));
            const QRect& r = option->rect;
            painter->drawPixmap(r.x() + (r.width() - IconSize) / 2,
                                r.y() + (r.height() - IconSize) / 2, icon.pixmap(IconSize, IconSize));
        }
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

int SceneExplorerTreeWidgetStyle::styleHint(StyleHint hint, const QStyleOption* option,
                                            const QWidget* widget, QStyleHintReturn* returnData) const {
    // Returning 0 turns this hint off, so the arrow keys do not step from an item into its
    // children.
    if (hint == SH_ItemView_ArrowKeysNavigateIntoChildren) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// ---- Tree ----------------------------------------------------------------------------------

SceneExplorerTreeWidget::SceneExplorerTreeWidget(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("SceneExplorerTreeWidget"));
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAlternatingRowColors(true);
    setColumnCount(2);
    setIndentation(24);
    setUniformRowHeights(true);
    // The style is parented to the application rather than to the tree, so it stays alive for as
    // long as the tree may use it.
    auto* treeStyle = new SceneExplorerTreeWidgetStyle(style());
    treeStyle->setParent(qApp);
    setStyle(treeStyle);
    setFocusPolicy(Qt::NoFocus);
    nameDelegate = new NameColumnItemDelegate(this);
    stateDelegate = new StateColumnItemDelegate(this);
    setItemDelegateForColumn(0, nameDelegate);
    setItemDelegateForColumn(1, stateDelegate);
    QHeaderView* head = header();
    head->hide();
    head->setSectionsMovable(false);
    head->setSectionsClickable(false);
    head->setStretchLastSection(false);
    head->setSectionResizeMode(0, QHeaderView::Stretch);
    head->setSectionResizeMode(1, QHeaderView::Fixed);
    // Both columns are sized from the state icons: the name column starts at twice that width and
    // stretches, the state column stays fixed, and neither may shrink below it.
    const int width = stateDelegate->ColumnWidth();
    head->setMinimumSectionSize(width);
    head->resizeSection(0, 2 * width);
    head->resizeSection(1, width);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDropIndicatorShown(true);
    // Dragging and dropping are enabled, but supportedDropActions offers only copying and
    // dropEvent moves the items itself.
    setDragDropMode(QAbstractItemView::DragDrop);
    connect(this, &QTreeWidget::itemSelectionChanged, this,
            &SceneExplorerTreeWidget::onItemSelectionChanged);
    horizontalScrollBar()->setProperty("RoundedBorder", true);
    verticalScrollBar()->setProperty("RoundedBorder", true);
}

SceneExplorerTreeWidget::~SceneExplorerTreeWidget() = default;

void SceneExplorerTreeWidget::onItemSelectionChanged() {
    // Items from selectedItems may come in any order, so the row-order flag is reset and
    // orderSelectionByRow sorts them again when needed.
    selection = selectedItems();
    selectionOrderedByRow = false;
    selectionSharesParent = true;
    selectionRoots.clear();
    if (selection.isEmpty()) return;
    // Kept in the order of the selection, so that callers see a reproducible order.
    const QSet<QTreeWidgetItem*> selected(selection.begin(), selection.end());
    // An item is a root when none of its ancestors is selected: selecting an assembly and one of
    // its members gives only the assembly, so deleting roots never touches the member twice.
    for (QTreeWidgetItem* item : selection) {
        bool hasSelectedAncestor = false;
        for (QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent()) {
            if (selected.contains(up)) {
                hasSelectedAncestor = true;
                break;
            }
        }
        if (!hasSelectedAncestor) selectionRoots.append(item);
    }
    // Top-level items all have a null parent, so a purely top-level selection also counts as
    // sharing one.
    QTreeWidgetItem* parent = selection.first()->parent();
    selectionSharesParent = std::all_of(selection.begin(), selection.end(),
                                        [parent](QTreeWidgetItem* item) { return item->parent() == parent; });
}

void SceneExplorerTreeWidget::orderSelectionByRow() {
    // Rows only compare among siblings, so a selection spread over several parents is left as it
    // is.
    if (selectionOrderedByRow || !selectionSharesParent) return;
    if (selection.size() < 2) {
        selectionOrderedByRow = true;
        return;
    }
    // selectedIndexes has one index per column; keeping column 0 gives one index per item before
    // sorting by row.
    QModelIndexList indexes;
    for (const QModelIndex& index : selectedIndexes())
        if (index.column() == 0) indexes.append(index);
    std::sort(indexes.begin(), indexes.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    // Reselecting with signals blocked keeps onItemSelectionChanged from rebuilding the cache and
    // clearing the row-order flag just set.
    const bool wasBlocked = blockSignals(true);
    clearSelection();
    selection.clear();
    for (const QModelIndex& index : indexes) {
        QTreeWidgetItem* item = itemFromIndex(index);
        item->setSelected(true);
        selection.append(item);
    }
    selectionOrderedByRow = true;
    blockSignals(wasBlocked);
}

void SceneExplorerTreeWidget::mousePressEvent(QMouseEvent* event) {
    // With nothing selected, a shift-click is replayed without shift so that it selects only the
    // clicked item. Clicks on the visibility icon keep shift, so the visibility switch still
    // receives that modifier.
    if (selection.isEmpty() && (event->modifiers() & Qt::ShiftModifier) &&
        !stateDelegate->IsOnVisibilityIcon(event->pos().x())) {
        QMouseEvent withoutShift(event->type(), event->localPos(), event->windowPos(),
                                 event->screenPos(), event->button(), event->buttons(),
                                 event->modifiers() & ~Qt::ShiftModifier, event->source());
        QTreeWidget::mousePressEvent(&withoutShift);
        event->setAccepted(withoutShift.isAccepted());
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void SceneExplorerTreeWidget::mouseMoveEvent(QMouseEvent* event) {
    QTreeWidget::mouseMoveEvent(event);
    // During a drag, Alt turns it into drag-selecting and Ctrl leaves the drag state; otherwise
    // the selection is put in row order so the dropped items keep their top-to-bottom order.
    if (state() != DraggingState) return;
    if (event->modifiers() & Qt::AltModifier)
        setState(DragSelectingState);
    else if (event->modifiers() & Qt::ControlModifier)
        setState(NoState);
    else
        orderSelectionByRow();
}

void SceneExplorerTreeWidget::mouseReleaseEvent(QMouseEvent* event) {
    // The press on the icon was already taken by the state column's delegate as a visibility
    // switch.
    if (stateDelegate->IsOnVisibilityIcon(event->pos().x())) {
        // As a right-button release the item view neither selects nor reports a click.
        QMouseEvent asRight(event->type(), event->localPos(), event->windowPos(), event->screenPos(),
                            Qt::RightButton, Qt::RightButton, event->modifiers(), event->source());
        QTreeWidget::mouseReleaseEvent(&asRight);
        event->setAccepted(asRight.isAccepted());
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
}

void SceneExplorerTreeWidget::keyPressEvent(QKeyEvent* event) {
    // Ignored, Ctrl+Up and Ctrl+Down go on to the parent widgets instead of moving the tree's
    // current item.
    if ((event->modifiers() & Qt::ControlModifier) &&
        (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        event->ignore();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

Qt::DropActions SceneExplorerTreeWidget::supportedDropActions() const { return Qt::CopyAction; }

std::pair<QTreeWidgetItem*, SceneExplorerTreeWidget::DropPosition>
SceneExplorerTreeWidget::DropTargetAt(const QPoint& point) const {
    // The top and bottom bands of a row are height / 5.5 pixels, rounded and clamped to between 2
    // and 12. For a 24-pixel row the band is 4 pixels, so a point within 4 pixels of the top means
    // AboveItem.
    const QModelIndex index = indexAt(point);
    QTreeWidgetItem* item = itemFromIndex(index);
    if (item == nullptr) return {nullptr, DropPosition::OnViewport};
    const QRect r = visualRect(index);
    const int margin = std::clamp(int(std::lround(r.height() / 5.5)), 2, 12);
    if (point.y() - r.top() < margin) return {item, DropPosition::AboveItem};
    if (r.bottom() - point.y() < margin) return {item, DropPosition::BelowItem};
    // Only the strict inside of the row counts; a drop-enabled item takes the drop itself, any
    // other item gives above or below by the half of the row the point is in.
    if (r.contains(point, true)) {
        if (item->flags() & Qt::ItemIsDropEnabled) return {item, DropPosition::OnItem};
        return {item, point.y() < r.center().y() ? DropPosition::AboveItem : DropPosition::BelowItem};
    }
    return {item, DropPosition::OnViewport};
}

bool SceneExplorerTreeWidget::CanDropSelectionAt(const QPoint& position) const {
    // Drops only reorder siblings: the selection must share a parent and hold no frozen items, a
    // drop onto an item is refused, and the target must sit under the selection's parent. Empty
    // space has no parent, so it only takes top-level selections.
    if (!selectionSharesParent || SelectionHasFrozenItems() || selection.isEmpty()) return false;
    const auto [target, where] = DropTargetAt(position);
    if (where == DropPosition::OnItem) return false;
    QTreeWidgetItem* targetParent = target != nullptr ? target->parent() : nullptr;
    if (targetParent != selection.first()->parent()) return false;
    int level = 1;
    // The pointer must lie right of the target level's indentation: a top-level target is level 1,
    // so x must exceed 24; a child of a top-level item needs x above 48.
    for (QTreeWidgetItem* up = targetParent; up != nullptr; up = up->parent()) ++level;
    return position.x() > level * indentation();
}

void SceneExplorerTreeWidget::dragMoveEvent(QDragMoveEvent* event) {
    // Drags from elsewhere, or over a refused position, get the ignore action, so the view will
    // not accept them.
    if (event->source() != this || !CanDropSelectionAt(event->pos()))
        event->setDropAction(Qt::IgnoreAction);
    QTreeWidget::dragMoveEvent(event);
}

void SceneExplorerTreeWidget::dropEvent(QDropEvent* event) {
    // The event is accepted before any check, so the base class never handles the drop and drops
    // from other sources change nothing.
    event->accept();
    if (event->source() != this) return;
    DropSelectionAt(event->pos());
}

bool SceneExplorerTreeWidget::DropSelectionAt(const QPoint& position) {
    if (!CanDropSelectionAt(position)) return false;
    orderSelectionByRow();
    const auto [target, where] = DropTargetAt(position);
    const SceneGraph::ImmutableSceneGraph first = Master().Read();
    const SceneGraph::NodeId root = first.RootId();
    QTreeWidgetItem* treeParent = nullptr;
    SceneGraph::NodeId sceneParent = root;
    int t = 0;
    std::uint64_t s = 0;
    // t is the insertion index in the tree and s the matching child position in the scene graph;
    // empty space appends at the end of both, and BelowItem moves both one past the target.
    if (where == DropPosition::OnViewport) {
        t = topLevelItemCount();
        s = first.NodeById(root)->ChildrenCount();
    } else {
        treeParent = target->parent();
        t = IndexInParent(target);
        if (treeParent != nullptr) sceneParent = NodeIdFromTreeItem(treeParent);
        s = ChildPosition(*first.NodeById(sceneParent), NodeIdFromTreeItem(target));
        if (where == DropPosition::BelowItem) {
            ++s;
            ++t;
        }
    }

    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    bool printableMoved = false;
    for (QTreeWidgetItem* item : selection) {
        const SceneGraph::NodeId id = NodeIdFromTreeItem(item);
        if (const SceneGraph::Node* node = snapshot.NodeById(id))
            printableMoved = printableMoved || Component::IsPrintable(*node);
        // Each moved node goes one place after the position MoveNode returned for the previous
        // one, so the selection lands consecutively in row order.
        s = edit.MoveNode(id, sceneParent, s) + 1;
    }
    // Voxel grids are invalidated only when a printable node was moved and the parent is not the
    // root.
    if (printableMoved && sceneParent != root)
        Component::InvalidateVoxelGrids(*snapshot.NodeById(sceneParent), snapshot, edit);
    Master().Commit(edit);

    // Taking and reinserting items can lose their expanded state, so it is saved for the moved
    // subtrees and restored afterwards.
    ExpansionStates states;
    for (QTreeWidgetItem* item : selection) captureExpansion(item, states);
    QTreeWidgetItem* current = currentItem();
    const QList<QTreeWidgetItem*> moved = selection;
    const bool wasBlocked = blockSignals(true);
    for (QTreeWidgetItem* item : moved) {
        // Every moved item standing before the insertion point moves that point up one once taken.
        // For rows 0 and 1 dropped below row 3, t goes from 4 to 2, which after removal lies right
        // after the old row 3.
        if (IndexInParent(item) < t) --t;
        TakeItem(item);
    }
    if (treeParent == nullptr) {
        insertTopLevelItems(t, moved);
    } else {
        for (int i = 0; i < moved.size(); ++i) treeParent->insertChild(t + i, moved[i]);
    }
    restoreExpansion(states);
    // The current item and selection are restored with signals blocked, so the cached selection
    // still holds the same items in row order.
    if (current != nullptr) setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* item : moved) item->setSelected(true);
    blockSignals(wasBlocked);
    return true;
}

void SceneExplorerTreeWidget::captureExpansion(QTreeWidgetItem* item, ExpansionStates& states) {
    states.insert(item, item->isExpanded());
    for (int i = 0; i < item->childCount(); ++i) captureExpansion(item->child(i), states);
}

void SceneExplorerTreeWidget::restoreExpansion(const ExpansionStates& states) {
    for (auto it = states.begin(); it != states.end(); ++it) it.key()->setExpanded(it.value());
}

// Members are taken in row order and the new node is placed under the first member's parent, so
// the selection must not be empty. The assembly item stores the new node id in both columns and
// goes where the topmost selected item stood: with rows 2 and 5 selected it ends at row 2.
std::uint32_t SceneExplorerTreeWidget::AssembleSelection() {
    orderSelectionByRow();
    std::vector<SceneGraph::NodeId> ids;
    for (QTreeWidgetItem* item : selection) ids.push_back(NodeIdFromTreeItem(item));
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    const SceneGraph::NodeId parent = snapshot.NodeById(ids.front())->Parent();
    const SceneGraph::NodeId newId = Component::AssembleNodes(ids, parent, "Assembly", snapshot, edit);
    Master().Commit(edit);

    const bool wasBlocked = blockSignals(true);
    auto* assembly = new QTreeWidgetItem(0);
    assembly->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled |
                       Qt::ItemIsEditable | Qt::ItemIsDropEnabled);
    assembly->setText(0, QStringLiteral("Assembly"));
    assembly->setData(0, Qt::UserRole, QVariant::fromValue(unsigned(newId)));
    assembly->setData(1, Qt::UserRole, QVariant::fromValue(unsigned(newId)));
    assembly->setIcon(0, GetIcon(QStringLiteral("itemAssembly")));
    QTreeWidgetItem* treeParent = selection.first()->parent();
    int smallest = INT_MAX;
    for (QTreeWidgetItem* item : selection) smallest = std::min(smallest, IndexInParent(item));
    InsertItem(this, treeParent, smallest, assembly);
    ExpansionStates states;
    for (QTreeWidgetItem* item : selection) captureExpansion(item, states);
    const QList<QTreeWidgetItem*> members = selection;
    for (QTreeWidgetItem* item : members) assembly->addChild(TakeItem(item));
    restoreExpansion(states);
    assembly->setExpanded(true);
    blockSignals(wasBlocked);
    // These calls run after signals are unblocked, so the selection change reports the assembly as
    // the only selected item.
    clearSelection();
    setCurrentItem(assembly);
    assembly->setSelected(true);
    return newId;
}

// The first selected item is taken as the assembly; its children are taken before it is deleted,
// so they survive and take its place in their old order.
void SceneExplorerTreeWidget::DisassembleSelection() {
    QTreeWidgetItem* assembly = selection.first();
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    Component::DisassembleNode(NodeIdFromTreeItem(assembly), snapshot, edit);
    Master().Commit(edit);

    const bool wasBlocked = blockSignals(true);
    ExpansionStates states;
    for (int i = 0; i < assembly->childCount(); ++i) captureExpansion(assembly->child(i), states);
    const QList<QTreeWidgetItem*> children = assembly->takeChildren();
    QTreeWidgetItem* treeParent = assembly->parent();
    const int b = IndexInParent(assembly);
    TakeItem(assembly);
    for (int i = 0; i < children.size(); ++i) InsertItem(this, treeParent, b + i, children[i]);
    delete assembly;
    restoreExpansion(states);
    clearSelection();
    if (!children.isEmpty()) setCurrentItem(children.first(), 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* child : children) child->setSelected(true);
    blockSignals(wasBlocked);
    // Selection changes happened with signals blocked, so one change is reported by hand
    // afterwards.
    emit itemSelectionChanged();
}

// All roots are deleted in one edit that is committed once; the changes made while signals are
// blocked are then reported as a single selection change.
void SceneExplorerTreeWidget::DeleteSelection() {
    const bool wasBlocked = blockSignals(true);
    const SceneGraph::ImmutableSceneGraph snapshot = Master().Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    deleteSelectionRoots(snapshot, edit);
    Master().Commit(edit);
    blockSignals(wasBlocked);
    emit itemSelectionChanged();
}

void SceneExplorerTreeWidget::deleteSelectionRoots(const SceneGraph::ImmutableSceneGraph& snapshot,
                                                   SceneGraph::MutableSceneGraph& edit) {
    const SceneGraph::NodeId root = snapshot.RootId();
    const Base::BoundingBox<float, 3> tray =
        ControllerSingleton.ActivePrinterProfile().Tray().BuildVolume();
    const QList<QTreeWidgetItem*> roots = selectionRoots;
    for (QTreeWidgetItem* x : roots) {
        SceneGraph::NodeId e = root;
        QTreeWidgetItem* parentItem = x->parent();
        // Deleting one member of a two-member assembly would leave an assembly of one, so the
        // assembly is dissolved instead and the remaining member takes its place.
        if (parentItem != nullptr && parentItem->childCount() == 2) {
            QTreeWidgetItem* other = parentItem->child(0) == x ? parentItem->child(1) : parentItem->child(0);
            const SceneGraph::NodeId a = NodeIdFromTreeItem(parentItem);
            const SceneGraph::NodeId o = NodeIdFromTreeItem(other);
            // The placements as they stand in the edit: an earlier root of this deletion may have
            // dissolved a's former parent and given a a new transform already.
            SceneGraph::Node& assemblyNode = edit.EditNode(a);
            SceneGraph::Node& otherNode = edit.EditNode(o);
            const auto* assemblyTransform = assemblyNode.GetComponent<Component::TransformComponent>();
            const auto* otherTransform = otherNode.GetComponent<Component::TransformComponent>();
            if (assemblyTransform != nullptr && otherTransform != nullptr) {
                // The remaining member gets assembly * member as its transform, so its placement
                // is kept once it no longer sits under the assembly.
                const Eigen::Affine3f combined = assemblyTransform->matrix * otherTransform->matrix;
                Component::TransformHandler(otherNode).SetTransform(combined);
            }
            const SceneGraph::NodeId g = assemblyNode.Parent();
            // The member is placed at the assembly's position in the grandparent before the
            // assembly node is deleted.
            const std::uint64_t i = ChildPosition(edit.EditNode(g), a);
            edit.MoveNode(o, g, i);
            edit.DeleteNode(a);

            ExpansionStates states;
            captureExpansion(other, states);
            QTreeWidgetItem* grandParent = parentItem->parent();
            const int parentIndex = IndexInParent(parentItem);
            parentItem->removeChild(other);
            TakeItem(parentItem);
            InsertItem(this, grandParent, parentIndex, other);
            restoreExpansion(states);
            // Deleting the assembly item also deletes x's item, which is still its child; only the
            // other member was taken out.
            delete parentItem;
            e = g;
        } else {
            edit.DeleteNode(NodeIdFromTreeItem(x));
            if (parentItem != nullptr) e = NodeIdFromTreeItem(parentItem);
            delete x;
        }
        // The node left changed (the parent, or the dissolved assembly's parent) gets its bounding
        // boxes, tray-bounds flag and voxel grids refreshed; the root is skipped.
        if (e != root) {
            SceneGraph::Node& n = edit.EditNode(e);
            Component::UpdateBoundingBoxes(n, snapshot, edit);
            Component::UpdateIsInTrayBounds(n, snapshot, edit, tray);
            Component::InvalidateVoxelGrids(n, snapshot, edit);
        }
    }
}

}  // namespace Gui
