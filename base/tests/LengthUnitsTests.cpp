/*
 * Checks Base::LengthUnitConverter: conversion factors between LengthUnitType pairs are compared
 * bit for bit as floats, Convert results follow the per-step chain of factors, None and same-unit
 * conversions return the input unchanged, unknown enum values throw, and the enum streams as its
 * integer.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "base/LengthUnits.h"

using Base::LengthUnitConverter;
using Base::LengthUnitType;

namespace {

// Reinterprets a float's bits, so comparisons check the exact representation and failures print
// raw bits.
uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

// All ten enumerators, for the identity checks.
const LengthUnitType AllUnits[] = {
    LengthUnitType::None, LengthUnitType::M,    LengthUnitType::DM,   LengthUnitType::CM,
    LengthUnitType::MM,   LengthUnitType::uM,   LengthUnitType::Yard, LengthUnitType::Foot,
    LengthUnitType::Inch, LengthUnitType::Line,
};

}  // namespace

TEST(LengthUnits, FactorsHaveTheirExactBits) {
    struct Case {
        LengthUnitType from;
        LengthUnitType to;
        uint32_t bits;
    };
    const Case cases[] = {
        {LengthUnitType::Inch, LengthUnitType::MM, 0x41CB3333},
        {LengthUnitType::MM, LengthUnitType::Inch, 0x3D214285},
        {LengthUnitType::Foot, LengthUnitType::M, 0x3E9C0EBE},
        {LengthUnitType::Yard, LengthUnitType::M, 0x3F6A161E},
        {LengthUnitType::M, LengthUnitType::Yard, 0x3F8BFB86},
        {LengthUnitType::Line, LengthUnitType::MM, 0x40077778},
        {LengthUnitType::CM, LengthUnitType::MM, 0x41200000},
        {LengthUnitType::uM, LengthUnitType::M, 0x358637BD},
        {LengthUnitType::M, LengthUnitType::uM, Bits(1000000.0f)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bits(LengthUnitConverter::GetConversionFactor(c.from, c.to)), c.bits)
            << c.from << " -> " << c.to;
    }
}

// Results come from multiplying per-step factors, so exact outcomes depend on the order of the
// steps; steps within the inch, foot and yard chain give exactly 1.0.
TEST(LengthUnits, ConversionsFollowTheStepOrder) {
    EXPECT_EQ(Bits(LengthUnitConverter::Convert(25.4f, LengthUnitType::MM, LengthUnitType::Inch)),
              0x3F7FFFFFu);
    EXPECT_EQ(LengthUnitConverter::Convert(12.0f, LengthUnitType::Inch, LengthUnitType::Foot),
              1.0f);
    EXPECT_EQ(LengthUnitConverter::Convert(3.0f, LengthUnitType::Foot, LengthUnitType::Yard), 1.0f);
    EXPECT_EQ(LengthUnitConverter::Convert(36.0f, LengthUnitType::Inch, LengthUnitType::Yard),
              1.0f);
    // Yard to line climbs down three rungs; line to yard climbs up with the rounded thirds and
    // twelfths.
    EXPECT_EQ(LengthUnitConverter::Convert(1.0f, LengthUnitType::Yard, LengthUnitType::Line),
              432.0f);
    // The three rung factors are multiplied in this order and association, which the converter's
    // factor must reproduce bit for bit.
    const float up = 1.0f * (1.0f / 12.0f) * (1.0f / 12.0f) * (1.0f / 3.0f);
    EXPECT_EQ(
        Bits(LengthUnitConverter::GetConversionFactor(LengthUnitType::Line, LengthUnitType::Yard)),
        Bits(up));
}

TEST(LengthUnits, SameUnitAndNoneAreTheIdentity) {
    // The identity must hand back this exact value, not merely a close one.
    const float value = 0.1f + 1e-7f;
    for (LengthUnitType unit : AllUnits) {
        EXPECT_EQ(Bits(LengthUnitConverter::Convert(value, unit, unit)), Bits(value)) << unit;
        EXPECT_EQ(Bits(LengthUnitConverter::Convert(value, LengthUnitType::None, unit)),
                  Bits(value));
        EXPECT_EQ(Bits(LengthUnitConverter::Convert(value, unit, LengthUnitType::None)),
                  Bits(value));
    }
    // NaN passes through a real conversion as NaN.
    EXPECT_TRUE(
        std::isnan(LengthUnitConverter::Convert(NAN, LengthUnitType::M, LengthUnitType::MM)));
}

TEST(LengthUnits, UnknownUnitsThrow) {
    // 10 is one past Line, which streams as 9, and -1 is below the first enumerator; either one,
    // as source or as target, must throw.
    for (int bad : {10, -1}) {
        for (bool badSource : {true, false}) {
            const auto badUnit = static_cast<LengthUnitType>(bad);
            try {
                LengthUnitConverter::Convert(1.0f, badSource ? badUnit : LengthUnitType::MM,
                                             badSource ? LengthUnitType::MM : badUnit);
                FAIL() << bad;
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(),
                             "Unknown (LengthUnitType)enumType in ConversionHelper::GetType!");
            }
        }
    }
}

// operator<< writes the underlying integer, not a name.
TEST(LengthUnits, StreamsAsTheNumber) {
    std::ostringstream stream;
    stream << LengthUnitType::MM << ' ' << LengthUnitType::Line;
    EXPECT_EQ(stream.str(), "4 9");
}
