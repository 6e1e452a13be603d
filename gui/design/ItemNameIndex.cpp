/*
 * Keeps three views of the tree's names in step: the name each item was indexed under, a count per
 * folded name, and, for each folded prefix before an underscore, the numbers after it. Every model
 * signal ends in remove-then-add, remove, or a full rebuild, so counts stay exact and no key keeps
 * a count of zero.
 */
#include "gui/design/ItemNameIndex.h"

#include <QAbstractItemModel>
#include <QTreeWidget>
#include <algorithm>
#include <vector>

namespace Gui {

namespace {

// Uses an explicit stack, so deep trees need no recursion; null items are skipped and each parent
// is visited before its children.
template <class Visit>
void forEachInSubtree(QTreeWidgetItem* item, const Visit& visit) {
    std::vector<QTreeWidgetItem*> stack{item};
    while (!stack.empty()) {
        QTreeWidgetItem* next = stack.back();
        stack.pop_back();
        if (next == nullptr) continue;
        visit(next);
        for (int i = 0; i < next->childCount(); ++i) stack.push_back(next->child(i));
    }
}

}  // namespace

ItemNameIndex::ItemNameIndex(QTreeWidget* tree) : tree(tree) {
    QAbstractItemModel* model = tree->model();
    // Inserted rows may already carry children, so each new row's whole subtree is indexed.
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &connections,
                     [this](const QModelIndex& parent, int first, int last) {
                         for (int row = first; row <= last; ++row)
                             addSubtree(itemAt(this->tree->model()->index(row, 0, parent)));
                     });
    // This is handled before the removal, while the rows can still be reached through the model.
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, &connections,
                     [this](const QModelIndex& parent, int first, int last) {
                         for (int row = first; row <= last; ++row)
                             removeSubtree(itemAt(this->tree->model()->index(row, 0, parent)));
                     });
    QObject::connect(model, &QAbstractItemModel::dataChanged, &connections,
                     [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                         // Names live in column 0, so a range that starts to its right is ignored,
                         // and a row whose text equals its indexed name is left alone.
                         if (topLeft.column() > 0) return;
                         for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                             QTreeWidgetItem* item =
                                 itemAt(this->tree->model()->index(row, 0, topLeft.parent()));
                             if (item == nullptr) continue;
                             const auto found = indexed.constFind(item);
                             if (found != indexed.constEnd() && *found == item->text(0)) continue;
                             remove(item);
                             add(item, item->text(0));
                         }
                     });
    QObject::connect(model, &QAbstractItemModel::modelReset, &connections, [this] { rebuild(); });
    QObject::connect(model, &QAbstractItemModel::layoutChanged, &connections,
                     [this] { rebuild(); });
    rebuild();
}

// Any name that starts with the prefix sorts at or after it, so the first key not below it
// decides. With the names box and cube, the prefix cu finds cube and returns true, and d finds
// nothing and returns false. An empty prefix is true whenever any item exists.
bool ItemNameIndex::AnyStartsWith(const QString& prefix) const {
    const QString folded = prefix.toCaseFolded();
    const auto next = names.lowerBound(folded);
    return next != names.constEnd() && next.key().startsWith(folded);
}

int ItemNameIndex::LargestNumber(const QString& base) const {
    const auto found = numbers.constFind(base.toCaseFolded());
    if (found == numbers.constEnd() || found->isEmpty()) return 0;
    // The map is ordered, so lastKey is the largest number, and negatives clamp to 0: items Cube_2
    // and cube_5 give 5.
    return std::max(0, found->lastKey());
}

// The item of a model index, found by the rows from the top level down.
QTreeWidgetItem* ItemNameIndex::itemAt(const QModelIndex& index) const {
    // Rows are gathered innermost first, so the walk down starts from the back; an invalid index
    // or a row out of range yields null.
    std::vector<int> rows;
    for (QModelIndex at = index; at.isValid(); at = at.parent()) rows.push_back(at.row());
    if (rows.empty()) return nullptr;
    QTreeWidgetItem* item = tree->topLevelItem(rows.back());
    for (auto row = rows.rbegin() + 1; item != nullptr && row != rows.rend(); ++row)
        item = item->child(*row);
    return item;
}

void ItemNameIndex::addSubtree(QTreeWidgetItem* item) {
    forEachInSubtree(item, [this](QTreeWidgetItem* next) {
        // Removing first keeps an item that is already indexed from being counted twice.
        remove(next);
        add(next, next->text(0));
    });
}

void ItemNameIndex::removeSubtree(QTreeWidgetItem* item) {
    forEachInSubtree(item, [this](QTreeWidgetItem* next) { remove(next); });
}

void ItemNameIndex::add(QTreeWidgetItem* item, const QString& name) {
    indexed.insert(item, name);
    const QString folded = name.toCaseFolded();
    ++names[folded];
    // Each underscore gives one entry: Cube_2 adds 2 under cube, and a_b_3 adds 0 under a (b_3
    // reads as no number) and 3 under a_b.
    for (int at = name.indexOf(QLatin1Char('_')); at >= 0;
         at = name.indexOf(QLatin1Char('_'), at + 1))
        ++numbers[folded.left(at)][name.mid(at + 1).toInt()];
}

void ItemNameIndex::remove(QTreeWidgetItem* item) {
    const auto found = indexed.find(item);
    if (found == indexed.end()) return;
    // The stored name is undone, not the item's current text, so the counts drop exactly what add
    // raised even after a rename.
    const QString name = *found;
    indexed.erase(found);
    const QString folded = name.toCaseFolded();
    // Keys whose count reaches zero are erased, because AnyStartsWith and LargestNumber read keys
    // without checking their counts.
    if (--names[folded] == 0) names.remove(folded);
    for (int at = name.indexOf(QLatin1Char('_')); at >= 0;
         at = name.indexOf(QLatin1Char('_'), at + 1)) {
        const QString prefix = folded.left(at);
        QMap<int, int>& counts = numbers[prefix];
        const int number = name.mid(at + 1).toInt();
        if (--counts[number] == 0) counts.remove(number);
        if (counts.isEmpty()) numbers.remove(prefix);
    }
}

void ItemNameIndex::rebuild() {
    indexed.clear();
    names.clear();
    numbers.clear();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) addSubtree(tree->topLevelItem(i));
}

}  // namespace Gui
