// Length units of model files and conversion between them. The scene measures in millimetres;
// loaders, model components, slice import and the views ask for factors into and out of it.
// Every step is one single-precision multiplication in a fixed order, so results are
// reproducible to the last bit.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

namespace Base {

enum LengthUnitType : int32_t {
    None = 0,
    M = 1,
    DM = 2,
    CM = 3,
    MM = 4,
    uM = 5,
    Yard = 6,
    Foot = 7,
    Inch = 8,
    Line = 9,
};

class LengthUnitConverter {
public:
    // Throws std::runtime_error for a unit value outside the enumeration (from is checked first).
    static float Convert(float value, LengthUnitType from, LengthUnitType to);
    static float GetConversionFactor(LengthUnitType from, LengthUnitType to);
};

// Writes the unit's number.
std::ostream& operator<<(std::ostream& stream, LengthUnitType type);

// Double dispatch over one class per unit: ConvertFrom on the target calls the source's
// ConvertTo overload for the target's class.
namespace ConversionHelper {

class None;
class M;
class DM;
class CM;
class MM;
class uM;
class Yard;
class Foot;
class Inch;
class Line;

class UnitType {
public:
    virtual ~UnitType() = default;
    virtual float ConvertFrom(const UnitType& source, float value) const = 0;
    virtual float ConvertTo(const Yard&, float value) const = 0;
    virtual float ConvertTo(const Foot&, float value) const = 0;
    virtual float ConvertTo(const Inch&, float value) const = 0;
    virtual float ConvertTo(const Line&, float value) const = 0;
    virtual float ConvertTo(const M&, float value) const = 0;
    virtual float ConvertTo(const DM&, float value) const = 0;
    virtual float ConvertTo(const CM&, float value) const = 0;
    virtual float ConvertTo(const MM&, float value) const = 0;
    virtual float ConvertTo(const uM&, float value) const = 0;
    virtual float ConvertTo(const None&, float value) const = 0;
};

// A new unit object for the type; throws std::runtime_error for a value outside 0..9.
std::unique_ptr<UnitType> GetType(LengthUnitType type);

}  // namespace ConversionHelper

}  // namespace Base
