// Process-wide values of the GUI fixed at process start (and the one folder remembered per run).
#pragma once

#include <QKeySequence>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>

#include "base/LengthUnits.h"

namespace Gui {

// Start, last-update and end times of jobs (QDateTime::toString).
extern const QString TrackingTimeFormat;

// The nine length units offered to the user and, position by position, their unit types.
extern const QStringList LengthUnitNames;
extern const QVector<Base::LengthUnitType> LengthUnitTypes;

// One view of the 3D views' compass along a coordinate axis.
struct CompassView {
    float tip[4];
    int32_t axis;      // 0 X, 1 Y, 2 Z
    int32_t negative;  // 1 for the negative end
    QString label;
    QKeySequence shortcut;
};
extern const std::array<CompassView, 6> CompassViews;

// Start folder of the "save materials configuration" dialog; null until a file was chosen.
extern QString LastMaterialsConfigFolder;

namespace GlobalSettings {
// Whether cancelling a job from its card asks first.
extern bool ASK_IF_CANCEL_JOB;
}  // namespace GlobalSettings

}  // namespace Gui
