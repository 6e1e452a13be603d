// GeometryBase: the common root of triangle meshes and parametric primitives.
//
// Every shape in the document records the length unit in which its source numbers are read.
// Changing the unit and mirroring along an axis are the two edits that the transform handlers
// apply to any shape; each concrete shape decides what they mean for its data.
#pragma once

#include "base/Axis.h"
#include "base/LengthUnits.h"

namespace Geometry {

class GeometryBase {
public:
    virtual ~GeometryBase() = default;

    // Axis 0 = x, 1 = y, 2 = z.
    virtual void MirrorAlong(Base::Axis axis) = 0;
    virtual void ConvertLengthUnit(Base::LengthUnitType from, Base::LengthUnitType to) = 0;

    // Re-reads the source numbers in another unit. The unit only changes when the conversion
    // succeeded, so a bad unit leaves the shape exactly as it was.
    void SetLengthUnit(Base::LengthUnitType newUnit);

    Base::LengthUnitType unit = Base::LengthUnitType::MM;

protected:
    GeometryBase() = default;
    GeometryBase(const GeometryBase&) = default;
    GeometryBase& operator=(const GeometryBase&) = default;
};

}  // namespace Geometry
