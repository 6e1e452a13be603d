// Shared GUI helpers: rich-text pieces of tooltips and lists, eliding and line breaking, the one
// modal error box, side-panel docks and separators, action shortcuts, wheel-event filters, and
// small conversions.
#pragma once

#include <QObject>
#include <QString>
#include <QtCore/qcontainerfwd.h>
#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <string_view>

class QAction;
class QDockWidget;
class QKeySequence;
class QLayout;
class QModelIndex;
class QTreeWidgetItem;
class QWidget;

namespace Gui {

// Swallows every wheel event of the widget it is installed on.
class WheelEventIgnoreFilter : public QObject {
public:
    explicit WheelEventIgnoreFilter(QObject* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The wheel changes a value only while the widget has the focus, or with Ctrl held (which gives
// it the focus); otherwise the wheel goes to the panel around it.
class WheelEventNoFocusCtrlModifierFilter : public QObject {
public:
    explicit WheelEventNoFocusCtrlModifierFilter(QObject* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
};

QString AppendMessageListItem(const QString& prefix, const std::string& message);
QString WrapToolTipText(const QString& text, bool justified);
// Whether a tooltip text needs the justified 240-pixel cell in the given widget's font.
bool ToolTipNeedsJustifying(const QWidget* widget, const QString& text);
QString AppendShortcutToToolTip(const QKeySequence& shortcut, const QString& text);
QString ElideToWidth(const QWidget* widget, const QString& text, Qt::TextElideMode mode, int margin);
QString InsertBreakOpportunities(const QString& text);
QString QStringFromUtf8View(std::string_view text);

void ShowErrorMessage(QWidget* parent, const QString& title, const QString& text,
                      const QString& informativeText);

QDockWidget* MakeSidePanelDock(QWidget* widget, const QString& objectName);
QWidget* MakeSidePanelSeparator();
void RemoveWidgetFromLayout(QLayout* layout, QWidget* widget);
void SetActionShortcuts(QAction* action, const QList<QKeySequence>& shortcuts,
                        Qt::ShortcutContext context, bool visibleInContextMenu, QWidget* widget);

uint32_t NodeIdFromIndex(const QModelIndex& index);
uint32_t NodeIdFromTreeItem(const QTreeWidgetItem* item);
Eigen::Vector3f ClampScaleFactors(const Eigen::Vector3f& scale);

}  // namespace Gui
