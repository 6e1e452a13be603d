// Tooltips of widgets: measured in the widget's own font, a text wider than 240 pixels becomes a
// justified 240-pixel cell, a narrower one a single line; an empty text clears the tooltip.
#pragma once

class QString;
class QWidget;

namespace Gui {

void SetWidgetToolTip(QWidget* widget, const QString& text);

}  // namespace Gui
