/*
 * Converts float lengths between the metric units M to uM and the imperial ladder of yard, foot,
 * inch and line. LengthUnitConverter builds one helper object for each unit, and
 * target->ConvertFrom(source) calls back source.ConvertTo(target). The source's template argument
 * and the overload picked by the target's class together name both units before Compute does the
 * arithmetic. Compute scales metric pairs by a power of ten, climbs the ladder for imperial pairs,
 * and crosses between the two systems through centimetre and inch. None on either side leaves the
 * value unchanged.
 */
#include "base/LengthUnits.h"

#include <stdexcept>

namespace Base {

namespace {

constexpr float OneTwelfth = 1.0f / 12.0f;
constexpr float OneThird = 1.0f / 3.0f;
constexpr float CentimetresPerInch = 2.54f;
constexpr float InchesPerCentimetre = 1.0f / 2.54f;

bool IsMetric(LengthUnitType unit) {
    return unit == LengthUnitType::M || unit == LengthUnitType::DM || unit == LengthUnitType::CM ||
           unit == LengthUnitType::MM || unit == LengthUnitType::uM;
}

// Power of ten relative to the metre.
int MetricPower(LengthUnitType unit) {
    switch (unit) {
        case LengthUnitType::DM:
            return -1;
        case LengthUnitType::CM:
            return -2;
        case LengthUnitType::MM:
            return -3;
        case LengthUnitType::uM:
            return -6;
        default:
            return 0;
    }
}

// Exponents reach only -6 to 6, because the widest metric pair, M and uM, differs by six; 0 falls
// to the default of 1.
float PowerOfTen(int exponent) {
    switch (exponent) {
        case 1:
            return 10.0f;
        case 2:
            return 100.0f;
        case 3:
            return 1000.0f;
        case 4:
            return 10000.0f;
        case 5:
            return 100000.0f;
        case 6:
            return 1000000.0f;
        case -1:
            return 0.1f;
        case -2:
            return 0.01f;
        case -3:
            return 0.001f;
        case -4:
            return 0.0001f;
        case -5:
            return 0.00001f;
        case -6:
            return 0.000001f;
        default:
            return 1.0f;
    }
}

// Rung on the imperial ladder: yard 0, foot 1, inch 2, line 3.
int Rung(LengthUnitType unit) {
    switch (unit) {
        case LengthUnitType::Yard:
            return 0;
        case LengthUnitType::Foot:
            return 1;
        case LengthUnitType::Inch:
            return 2;
        default:
            return 3;
    }
}

// One multiplication per rung, from the source towards the target.
float ClimbLadder(float value, int fromRung, int toRung) {
    // Down[r] converts from rung r to r + 1 and Up[r - 1] from rung r back to r - 1: yard to inch
    // goes through rungs 0 to 2, giving 3 * 12 = 36, and inch to yard gives 1/12 * 1/3.
    constexpr float Down[3] = {3.0f, 12.0f, 12.0f};  // yard->foot, foot->inch, inch->line
    constexpr float Up[3] = {OneThird, OneTwelfth, OneTwelfth};
    for (int rung = fromRung; rung < toRung; ++rung) value *= Down[rung];
    for (int rung = fromRung; rung > toRung; --rung) value *= Up[rung - 1];
    return value;
}

float Compute(LengthUnitType from, LengthUnitType to, float value) {
    // Equal units, or None on either side, return the value unchanged before any test of the
    // system.
    if (from == to || from == LengthUnitType::None || to == LengthUnitType::None) return value;
    const bool fromMetric = IsMetric(from);
    const bool toMetric = IsMetric(to);
    // Example: MM to M gives PowerOfTen(-3 - 0) = 0.001, and M to uM gives PowerOfTen(0 - (-6)) =
    // 1000000.
    if (fromMetric && toMetric) return value * PowerOfTen(MetricPower(from) - MetricPower(to));
    if (!fromMetric && !toMetric) return ClimbLadder(value, Rung(from), Rung(to));
    constexpr int CentimetrePower = -2;
    constexpr int InchRung = 2;
    if (fromMetric) {
        // A metric source is first brought to centimetres: 25.4 mm times PowerOfTen(-3 + 2) gives
        // 2.54 cm, which times 1/2.54 is 1 inch, and then climbs from the inch rung to the target.
        if (from != LengthUnitType::CM) value *= PowerOfTen(MetricPower(from) - CentimetrePower);
        value *= InchesPerCentimetre;
        return ClimbLadder(value, InchRung, Rung(to));
    }
    // An imperial source climbs to inches first: 1 foot becomes 12 inches, then 30.48 cm, and
    // times PowerOfTen(-2 + 3) = 10 gives 304.8 mm; float rounding makes such results approximate.
    value = ClimbLadder(value, Rung(from), InchRung);
    value *= CentimetresPerInch;
    if (to != LengthUnitType::CM) value *= PowerOfTen(CentimetrePower - MetricPower(to));
    return value;
}

}  // namespace

namespace ConversionHelper {

namespace detail {

// Unit names the source side of every ConvertTo, and Self must be the deriving class: ConvertFrom
// casts itself to Self, so source.ConvertTo resolves to the overload for this concrete target.
template <LengthUnitType Unit, typename Self>
class UnitOf : public UnitType {
public:
    float ConvertFrom(const UnitType& source, float value) const override {
        return source.ConvertTo(static_cast<const Self&>(*this), value);
    }
    float ConvertTo(const Yard&, float value) const override {
        return Compute(Unit, LengthUnitType::Yard, value);
    }
    float ConvertTo(const Foot&, float value) const override {
        return Compute(Unit, LengthUnitType::Foot, value);
    }
    float ConvertTo(const Inch&, float value) const override {
        return Compute(Unit, LengthUnitType::Inch, value);
    }
    float ConvertTo(const Line&, float value) const override {
        return Compute(Unit, LengthUnitType::Line, value);
    }
    float ConvertTo(const M&, float value) const override {
        return Compute(Unit, LengthUnitType::M, value);
    }
    float ConvertTo(const DM&, float value) const override {
        return Compute(Unit, LengthUnitType::DM, value);
    }
    float ConvertTo(const CM&, float value) const override {
        return Compute(Unit, LengthUnitType::CM, value);
    }
    float ConvertTo(const MM&, float value) const override {
        return Compute(Unit, LengthUnitType::MM, value);
    }
    float ConvertTo(const uM&, float value) const override {
        return Compute(Unit, LengthUnitType::uM, value);
    }
    // Converting to None returns the value as it is, as Compute does for None.
    float ConvertTo(const None&, float value) const override { return value; }
};

}  // namespace detail

using detail::UnitOf;

class None : public UnitOf<LengthUnitType::None, None> {};
class M : public UnitOf<LengthUnitType::M, M> {};
class DM : public UnitOf<LengthUnitType::DM, DM> {};
class CM : public UnitOf<LengthUnitType::CM, CM> {};
class MM : public UnitOf<LengthUnitType::MM, MM> {};
class uM : public UnitOf<LengthUnitType::uM, uM> {};
class Yard : public UnitOf<LengthUnitType::Yard, Yard> {};
class Foot : public UnitOf<LengthUnitType::Foot, Foot> {};
class Inch : public UnitOf<LengthUnitType::Inch, Inch> {};
class Line : public UnitOf<LengthUnitType::Line, Line> {};

std::unique_ptr<UnitType> GetType(LengthUnitType type) {
    switch (type) {
        case LengthUnitType::None:
            return std::make_unique<None>();
        case LengthUnitType::M:
            return std::make_unique<M>();
        case LengthUnitType::DM:
            return std::make_unique<DM>();
        case LengthUnitType::CM:
            return std::make_unique<CM>();
        case LengthUnitType::MM:
            return std::make_unique<MM>();
        case LengthUnitType::uM:
            return std::make_unique<uM>();
        case LengthUnitType::Yard:
            return std::make_unique<Yard>();
        case LengthUnitType::Foot:
            return std::make_unique<Foot>();
        case LengthUnitType::Inch:
            return std::make_unique<Inch>();
        case LengthUnitType::Line:
            return std::make_unique<Line>();
    }
    // Reached only for a value outside the ten listed enumerators, such as one cast from an
    // integer.
    throw std::runtime_error("Unknown (LengthUnitType)enumType in ConversionHelper::GetType!");
}

}  // namespace ConversionHelper

// Allocates two helper objects on each call; an unknown from or to makes GetType throw
// std::runtime_error before any conversion.
float LengthUnitConverter::Convert(float value, LengthUnitType from, LengthUnitType to) {
    const std::unique_ptr<ConversionHelper::UnitType> source = ConversionHelper::GetType(from);
    const std::unique_ptr<ConversionHelper::UnitType> target = ConversionHelper::GetType(to);
    return target->ConvertFrom(*source, value);
}

// The factor is the converted value of 1, e.g. CM to Inch gives about 0.3937.
float LengthUnitConverter::GetConversionFactor(LengthUnitType from, LengthUnitType to) {
    return Convert(1.0f, from, to);
}

// Writes the enumerator's integer value, not a unit name.
std::ostream& operator<<(std::ostream& stream, LengthUnitType type) {
    return stream << static_cast<int>(type);
}

}  // namespace Base
