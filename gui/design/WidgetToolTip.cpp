/*
 * Sets a widget's tooltip, clearing it for empty text and asking WrapToolTipText to wrap only text
 * wider than 240 pixels in the widget's font.
 */
#include "gui/design/WidgetToolTip.h"

#include <QFontMetrics>
#include <QWidget>

#include "gui/kit/GuiUtilities.h"

namespace Gui {

void SetWidgetToolTip(QWidget* widget, const QString& text) {
    if (text.isEmpty()) {
        widget->setToolTip(QString());
        return;
    }
    const int width = QFontMetrics(widget->font()).horizontalAdvance(text);
    widget->setToolTip(WrapToolTipText(text, width > 240));
}

}  // namespace Gui
