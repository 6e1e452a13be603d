// The process's icon registry: every icon of the interface by a short name. Start-up fills it
// once; glyph icons are recoloured per mode, state and variant by the SVG icon engine.
#pragma once

#include <QtCore/qcontainerfwd.h>

class QIcon;
class QString;
class QStringList;

namespace Gui {

// Which colour behaviour a glyph icon has (passed as int).
namespace IconVariant {
enum : int { Default = 0, ComboBox = 1, TreeItem = 2, Menu = 3, Tab = 4 };
}

extern QHash<QString, QIcon> Icons;

void RegisterIcons(QHash<QString, QIcon>& registry);
// The registered icon; an empty icon for a name that is not registered.
const QIcon& GetIcon(const QString& name);
// One "<img src='data:image/png;base64, ...' height='h'>" text per name, in order.
QStringList IconsToHtmlImages(const QStringList& names, int height);

QIcon CreateIcon(const QString& path, int variant);
QIcon CreateTintedIcon(const QString& path, int variant);

// The grey level (34, 177 or 255) of a glyph for a variant, a QIcon::Mode and a QIcon::State.
// The engine's rule turns only default and menu glyphs white in state On; tinted pixmaps (tinted
// true) turn white in state On whatever their variant.
int IconGreyLevel(int variant, int mode, int state, bool tinted);

}  // namespace Gui
