/*
 * Converts the shape's data to a new unit before recording it; the same unit does nothing.
 */
#include "geometry/GeometryBase.h"

namespace Geometry {

void GeometryBase::SetLengthUnit(Base::LengthUnitType newUnit) {
    if (newUnit == unit) {
        return;
    }
    ConvertLengthUnit(unit, newUnit);
    unit = newUnit;
}

}  // namespace Geometry
