// The names (column 0) of every item of a tree widget, kept in step with the tree through its
// model's signals, so that the scene explorer's unique-name rule asks an index instead of
// scanning every item: loading the thousandth object costs what loading the first did. Names
// are compared with case folded, as a case-insensitive search of the tree compares them.
#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

class QModelIndex;
class QTreeWidget;
class QTreeWidgetItem;

namespace Gui {

class ItemNameIndex {
public:
    // Indexes the tree's items and follows its changes for as long as the tree lives.
    explicit ItemNameIndex(QTreeWidget* tree);
    ItemNameIndex(const ItemNameIndex&) = delete;
    ItemNameIndex& operator=(const ItemNameIndex&) = delete;

    // True when the name of some item starts with prefix.
    bool AnyStartsWith(const QString& prefix) const;
    // The largest N among items named base, "_" and a text that reads as the decimal integer N
    // (QString::toInt, 0 when it is none); 0 when there is no such item or every N is below 0.
    int LargestNumber(const QString& base) const;

private:
    QTreeWidgetItem* itemAt(const QModelIndex& index) const;
    void addSubtree(QTreeWidgetItem* item);
    void removeSubtree(QTreeWidgetItem* item);
    void add(QTreeWidgetItem* item, const QString& name);
    void remove(QTreeWidgetItem* item);
    void rebuild();

    QTreeWidget* tree;
    // The name each item was indexed under.
    QHash<QTreeWidgetItem*, QString> indexed;
    // Folded names with the number of items carrying each.
    QMap<QString, int> names;
    // For the folded text before each "_" of a name: the numbers after it, with their counts.
    QHash<QString, QMap<int, int>> numbers;
    // The receiver of the tree's signals, destroyed first: the index's end ends the connections.
    QObject connections;
};

}  // namespace Gui
