/*
 * Defines the process-wide constants and the few mutable globals that Globals.h declares; all of
 * them are built during static initialization.
 */
#include "gui/kit/Globals.h"

#include <QObject>

namespace Gui {

const QString TrackingTimeFormat = QStringLiteral("HH:mm:ss (dd/MM/yyyy)");

// Kept in the same order as LengthUnitTypes: entry i of one names entry i of the other, so both
// lists must change together.
const QStringList LengthUnitNames = {
    QString::fromUtf8("\xCE\xBCm"), QStringLiteral("mm"),   QStringLiteral("cm"),
    QStringLiteral("dm"),           QStringLiteral("m"),    QStringLiteral("line"),
    QStringLiteral("inch"),         QStringLiteral("foot"), QStringLiteral("yard")};

const QVector<Base::LengthUnitType> LengthUnitTypes = {
    Base::LengthUnitType::uM,   Base::LengthUnitType::MM,   Base::LengthUnitType::CM,
    Base::LengthUnitType::DM,   Base::LengthUnitType::M,    Base::LengthUnitType::Line,
    Base::LengthUnitType::Inch, Base::LengthUnitType::Foot, Base::LengthUnitType::Yard};

namespace {

// tr runs here during static initialization, before any translator can be installed, so the
// shortcuts keep their source text; NativeText parses it in the platform's notation.
QKeySequence Shortcut(const char* text) {
    return QKeySequence(QObject::tr(text), QKeySequence::NativeText);
}

}  // namespace

// Each entry gives the tip, the axis index, whether it is the negative end, the label and the
// shortcut; each positive end is directly followed by its negative end.
const std::array<CompassView, 6> CompassViews = {{
    {{1, 0, 0, 1}, 0, 0, QStringLiteral("X"), Shortcut("Alt+1")},
    {{-1, 0, 0, 1}, 0, 1, QStringLiteral("-X"), Shortcut("1")},
    {{0, 1, 0, 1}, 1, 0, QStringLiteral("Y"), Shortcut("Alt+2")},
    {{0, -1, 0, 1}, 1, 1, QStringLiteral("-Y"), Shortcut("2")},
    {{0, 0, 1, 1}, 2, 0, QStringLiteral("Z"), Shortcut("3")},
    {{0, 0, -1, 1}, 2, 1, QStringLiteral("-Z"), Shortcut("Alt+3")},
}};

// Default-constructed, so it stays null until code assigns a folder.
QString LastMaterialsConfigFolder;

namespace GlobalSettings {
bool ASK_IF_CANCEL_JOB = true;
}  // namespace GlobalSettings

}  // namespace Gui
