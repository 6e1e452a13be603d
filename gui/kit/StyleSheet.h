// The application's style: a proxy over Fusion with three changed answers, and one style sheet
// written with var(--token) references that are expanded from the colour and size token tables.
#pragma once

#include <QtCore/qcontainerfwd.h>

class QFile;
class QIODevice;
class QRegularExpression;
class QString;
class QStyle;

namespace Gui {

// A new Gui::SpectrumStyle; QApplication::setStyle takes ownership.
QStyle* CreateSpectrumStyle();

// The expanded typography sheet and the whole application sheet (typography first), each built
// once and cached; an expansion that gave an empty text is tried again on the next call.
QString TypographyStyleSheet();
QString ApplicationStyleSheet();

QString readStyleSheet(QFile& file);
QString expandStyleSheet(const QString& text);
// Adds the "--name: value" lines of one table to the map, expanding references to earlier tokens.
// Lines without ": " are skipped.
void loadStyleTokens(const QRegularExpression& pattern, QHash<QString, QString>& tokens,
                     QIODevice& device);

}  // namespace Gui
