// The scene explorer's tree: one row per model and assembly, a Name column edited in place and a
// State column of icons read live from the document. The tree keeps the bookkeeping of the
// selection the explorer and the design actions rely on (the selected rows, the top-most of them,
// whether they are siblings), refines the item view's pointer rules (a click on the visibility
// icon never selects, drags carry the selection in row order) and carries the structural edits
// (reorder by drag and drop, assemble, disassemble, delete): each is one commit of the master
// scene graph, mirrored in the tree in place, keeping the rows' expansion.
#pragma once

#include <QHash>
#include <QList>
#include <QProxyStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <cstdint>
#include <utility>

class QLineEdit;

namespace SceneGraph {
class ImmutableSceneGraph;
class MutableSceneGraph;
}  // namespace SceneGraph

namespace Gui {

// Edits a row's name in place; reports the edited name with the row's node id.
class NameColumnItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit NameColumnItemDelegate(QObject* parent = nullptr);
    ~NameColumnItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    // Names from files can be megabytes long: the row and its editor show them cut, and a cut
    // name goes back to the item and the node only once the user has edited it.
    QString displayText(const QVariant& value, const QLocale& locale) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

signals:
    void EditingFinished(std::uint32_t nodeId, QString name);
    void EditorDestroyed();
};

// Paints the four state slots of a row (visible or hidden, sliced, frozen, out of the tray) and
// turns a press on the visibility slot into SwitchVisibilityClicked.
class StateColumnItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit StateColumnItemDelegate(QObject* parent = nullptr);
    ~StateColumnItemDelegate() override;

    int ColumnWidth() const;
    bool IsOnVisibilityIcon(int x) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    void SwitchVisibilityClicked(QModelIndex index, Qt::KeyboardModifiers modifiers);

private:
    std::uint8_t slotCount = 4;
    QIcon visibleIcon;
    QIcon hiddenIcon;
    QIcon voxelizedIcon;
    QIcon frozenIcon;
    QIcon outOfBoundsIcon;
    mutable int visibilityIconLeft = 0;
};

// Icon branch indicators, the drop line between rows, no arrow-key stepping into children.
class SceneExplorerTreeWidgetStyle : public QProxyStyle {
public:
    explicit SceneExplorerTreeWidgetStyle(QStyle* style);
    ~SceneExplorerTreeWidgetStyle() override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr, QStyleHintReturn* returnData = nullptr) const override;
};

class SceneExplorerTreeWidget : public QTreeWidget {
    Q_OBJECT

public:
    enum class DropPosition { OnItem = 0, AboveItem = 1, BelowItem = 2, OnViewport = 3 };

    explicit SceneExplorerTreeWidget(QWidget* parent = nullptr);
    ~SceneExplorerTreeWidget() override;

    const QList<QTreeWidgetItem*>& Selection() const { return selection; }
    const QList<QTreeWidgetItem*>& SelectionRoots() const { return selectionRoots; }
    bool SelectionSharesParent() const { return selectionSharesParent; }
    NameColumnItemDelegate* NameDelegate() const { return nameDelegate; }
    QModelIndex IndexOf(QTreeWidgetItem* item, int column) const { return indexFromItem(item, column); }
    StateColumnItemDelegate* StateDelegate() const { return stateDelegate; }

    // Preconditions: two or more selected siblings, not all children of their parent, none frozen.
    std::uint32_t AssembleSelection();
    // Precondition: exactly one selected assembly, not frozen.
    void DisassembleSelection();
    // Precondition: a non-empty selection without frozen nodes.
    void DeleteSelection();

    // What a drop of the tree's own selection at a viewport position does; false when the drag
    // rules refuse the position, and then nothing changes.
    bool CanDropSelectionAt(const QPoint& position) const;
    bool DropSelectionAt(const QPoint& position);
    std::pair<QTreeWidgetItem*, DropPosition> DropTargetAt(const QPoint& position) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    Qt::DropActions supportedDropActions() const override;

private slots:
    void onItemSelectionChanged();

private:
    using ExpansionStates = QHash<QTreeWidgetItem*, bool>;
    static void captureExpansion(QTreeWidgetItem* item, ExpansionStates& states);
    static void restoreExpansion(const ExpansionStates& states);
    void orderSelectionByRow();
    void deleteSelectionRoots(const SceneGraph::ImmutableSceneGraph& snapshot,
                              SceneGraph::MutableSceneGraph& edit);

    NameColumnItemDelegate* nameDelegate;
    StateColumnItemDelegate* stateDelegate;
    QList<QTreeWidgetItem*> selection;
    bool selectionOrderedByRow = false;
    bool selectionSharesParent = true;
    QList<QTreeWidgetItem*> selectionRoots;
};

}  // namespace Gui
