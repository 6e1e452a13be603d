/*
 * Small helpers shared by the GUI: two wheel-event filters, builders for rich-text list items and
 * tooltips, text eliding and break insertion, a modal error box, and builders for side-panel docks
 * and separators. The wheel filter that needs focus or Ctrl uses the widget's focus policy as its
 * state. StrongFocus means the user has not focused the widget, and WheelFocus means the user has.
 * It switches the policy on focus in and out and on Ctrl+wheel. The node-id readers share one
 * conversion in which 0 stands for a missing or non-numeric id.
 */
#include "gui/shell/GuiUtilities.h"

#include <QAction>
#include <QDockWidget>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLayout>
#include <QMessageBox>
#include <QModelIndex>
#include <QScreen>
#include <QSpacerItem>
#include <QTreeWidgetItem>
#include <QWheelEvent>
#include <QWidget>
#include <cmath>

#include "gui/shell/Icons.h"
#include "gui/shell/StyleSheet.h"

namespace Gui {

WheelEventIgnoreFilter::WheelEventIgnoreFilter(QObject* parent) : QObject(parent) {}

bool WheelEventIgnoreFilter::eventFilter(QObject*, QEvent* event) {
    // Returning true for wheel events keeps them from reaching the watched object. Every other
    // event passes through.
    return event->type() == QEvent::Wheel;
}

WheelEventNoFocusCtrlModifierFilter::WheelEventNoFocusCtrlModifierFilter(QObject* parent)
    : QObject(parent) {}

bool WheelEventNoFocusCtrlModifierFilter::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) return false;
    switch (event->type()) {
        case QEvent::FocusIn:
            widget->setFocusPolicy(Qt::WheelFocus);
            return false;
        case QEvent::FocusOut:
            widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const Qt::KeyboardModifiers modifiers = wheel->modifiers();
            // The modifiers are cleared before the widget sees the event, so the widget always
            // handles it as a plain wheel step.
            wheel->setModifiers(Qt::NoModifier);
            if (modifiers & Qt::ControlModifier) {
                // Ctrl+wheel both focuses the widget and lets this event through, so the value
                // changes on that same turn of the wheel.
                widget->setFocus(Qt::OtherFocusReason);
                widget->setFocusPolicy(Qt::WheelFocus);
                return false;
            }
            if (widget->focusPolicy() == Qt::StrongFocus) {
                // Ignoring the event while also filtering it lets Qt pass the wheel on to the
                // parent widgets, so the panel around an unfocused widget scrolls.
                event->ignore();
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

QString AppendMessageListItem(const QString& prefix, const std::string& message) {
    // Empty lines are dropped, and each remaining line is looked up as its own translation key.
    QStringList parts = QString::fromStdString(message).split(QStringLiteral("\n"), Qt::SkipEmptyParts);
    for (QString& part : parts) part = QObject::tr(part.toUtf8().constData());
    QString item;
    // For example, "A\nB\n\nC" gives "<li>A<ul …><li>B</li><li>C</li></ul></li>". An empty or
    // newline-only message returns the prefix unchanged.
    if (!parts.isEmpty()) item = QStringLiteral("<li>") + parts.takeFirst();
    if (!parts.isEmpty()) {
        item += QStringLiteral(
            "<ul style=\"margin-left:20px; margin-top:0; margin-bottom:0; -qt-list-indent: 0;\">");
        for (const QString& part : parts) item += QStringLiteral("<li>") + part + QStringLiteral("</li>");
        item += QStringLiteral("</ul>");
    }
    if (!item.isEmpty()) item += QStringLiteral("</li>");
    return prefix + item;
}

QString WrapToolTipText(const QString& text, bool justified) {
    // The 240-pixel cell matches the threshold in ToolTipNeedsJustifying. Shorter texts keep
    // white-space:pre, so they stay on one unbroken line.
    if (justified) return QStringLiteral("<td align=\"justify\" width=240>%1</td>").arg(text);
    return QStringLiteral("<td><p style=\"white-space:pre; margin:0;\">%1</p></td>").arg(text);
}

bool ToolTipNeedsJustifying(const QWidget* widget, const QString& text) {
    // The text is measured in the widget's font, not in the tooltip's font.
    return QFontMetrics(widget->font()).horizontalAdvance(text) > 240;
}

QString AppendShortcutToToolTip(const QKeySequence& shortcut, const QString& text) {
    // With an empty shortcut, the text comes back without the style block.
    if (shortcut.isEmpty()) return text;
    return QStringLiteral("<style>%1</style>").arg(TypographyStyleSheet()) + text +
           QStringLiteral(" <kbd>[<tt>%1</tt>]</kbd>").arg(shortcut.toString(QKeySequence::PortableText));
}

QString ElideToWidth(const QWidget* widget, const QString& text, Qt::TextElideMode mode, int margin) {
    // The width left for the text is the widget's current width minus the margin. For example, a
    // width of 200 and a margin of 20 elides to 180 pixels.
    return QFontMetrics(widget->font()).elidedText(text, mode, widget->width() - margin);
}

QString InsertBreakOpportunities(const QString& text) {
    QString result;
    // Each character is followed by at most one zero-width space. For example, "abc" becomes a,
    // ZWSP, b, ZWSP, c, which is five characters.
    result.reserve(text.size() * 2);
    for (int i = 0; i < text.size(); ++i) {
        result.append(text[i]);
        if (i + 1 < text.size()) result.append(QChar(0x200B));
    }
    return result;
}

QString QStringFromUtf8View(std::string_view text) {
    // The explicit length means the view does not need a terminating null.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

void ShowErrorMessage(QWidget* parent, const QString& title, const QString& text,
                      const QString& informativeText) {
    QMessageBox box(parent);
    box.setWindowIcon(GetIcon(QStringLiteral("application")));
    box.setWindowTitle(title);
    // The parent is dereferenced here, so it must not be null. A parent without a screen falls
    // back to a ratio of 1. A ratio of 2 gives a 96-pixel icon.
    const qreal ratio = parent->screen() != nullptr ? parent->screen()->devicePixelRatio() : 1.0;
    const int extent = static_cast<int>(48 * ratio);
    box.setIconPixmap(GetIcon(QStringLiteral("error")).pixmap(QSize(extent, extent), QIcon::Normal, QIcon::Off));
    box.setText(text);
    box.setInformativeText(informativeText);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // A 500-pixel spacer across a new last row of the box's grid sets its minimum width.
        grid->addItem(new QSpacerItem(500, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    // This blocks in a modal event loop until the user dismisses the box.
    box.exec();
}

QDockWidget* MakeSidePanelDock(QWidget* widget, const QString& objectName) {
    // The dock is created without a parent. The caller has to place it, for example in a main
    // window.
    auto* dock = new QDockWidget();
    dock->setObjectName(objectName);
    // With no features, the dock cannot be closed, moved or floated.
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setFloating(false);
    dock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    dock->setWidget(widget);
    return dock;
}

QWidget* MakeSidePanelSeparator() {
    auto* separator = new QWidget();
    separator->setObjectName(QStringLiteral("DockSideSectionSeparator"));
    separator->setFixedHeight(2);
    separator->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The "class" property gives style sheets something to select on.
    separator->setProperty("class", QStringLiteral("side-panel-separator"));
    return separator;
}

void RemoveWidgetFromLayout(QLayout* layout, QWidget* widget) {
    layout->removeWidget(widget);
    // Hiding the widget now stops it painting until the deferred deletion runs in the event loop.
    // That deferral also allows this call to be made from inside the widget's own signal handlers.
    widget->hide();
    widget->deleteLater();
}

void SetActionShortcuts(QAction* action, const QList<QKeySequence>& shortcuts,
                        Qt::ShortcutContext context, bool visibleInContextMenu, QWidget* widget) {
    action->setShortcuts(shortcuts);
    action->setShortcutContext(context);
    action->setShortcutVisibleInContextMenu(visibleInContextMenu);
    // Adding the action to a widget puts its shortcuts in that widget's context. A null widget
    // leaves the action where it already is.
    if (widget != nullptr) widget->addAction(action);
}

namespace {

uint32_t NodeIdFromVariant(const QVariant& value) {
    bool ok = false;
    const int id = value.toInt(&ok);
    // A value that does not convert to an int gives 0, which callers see as "no node".
    return ok ? static_cast<uint32_t>(id) : 0;
}

}  // namespace

uint32_t NodeIdFromIndex(const QModelIndex& index) { return NodeIdFromVariant(index.data(Qt::UserRole)); }

uint32_t NodeIdFromTreeItem(const QTreeWidgetItem* item) {
    // Only column 0 of the item is read.
    return NodeIdFromVariant(item->data(0, Qt::UserRole));
}

Eigen::Vector3f ClampScaleFactors(const Eigen::Vector3f& scale) {
    Eigen::Vector3f result = scale;
    for (int i = 0; i < 3; ++i) {
        // The negated comparison also catches NaN. For example, (2, 0, NaN) becomes (2, 0.001,
        // 0.001).
        if (!(result[i] >= 0.001f)) result[i] = 0.001f;
    }
    return result;
}

}  // namespace Gui
