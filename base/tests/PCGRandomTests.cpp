/*
 * Checks PCGRandom against fixed reference values: the states and increments of its X and Y
 * streams after seeding, the first raw and unit-interval outputs, and the seed drawn by next_seed.
 * It also checks that the X stream of one sequence equals the Y stream of the sequence 1337
 * higher, that next_2D values stay in [0, 1), and that a copied generator continues exactly as the
 * original does.
 */
#include <gtest/gtest.h>

#include "base/PCGRandom.h"

namespace {

using Base::PCGRandom;
using Base::PCGSeed;

TEST(PCGRandom, SeedingMatchesTheReferenceStates) {
    struct Case {
        PCGSeed seed;
        uint64_t stateX, incX, stateY, incY;
    };
    const Case cases[] = {
        {PCGSeed{}, 0x7224055c01b45c9dULL, 0xb47c73972972c229ULL, 0xea1b84321029ee21ULL,
         0xb47c73972972b7b7ULL},
        {PCGSeed{0, 0}, 0xe05a75573e1fedaaULL, 2675, 0x5851f42d4c957f2eULL, 1},
    };
    for (const Case& c : cases) {
        const PCGRandom random(c.seed);
        EXPECT_EQ(random.stateX, c.stateX);
        EXPECT_EQ(random.incX, c.incX);
        EXPECT_EQ(random.stateY, c.stateY);
        EXPECT_EQ(random.incY, c.incY);
    }
    // A default-built generator must start in the same state as one seeded with a default PCGSeed.
    const PCGRandom byDefault;
    EXPECT_EQ(byDefault.stateX, cases[0].stateX);
    EXPECT_EQ(byDefault.incY, cases[0].incY);
}

TEST(PCGRandom, FirstOutputsMatchTheReference) {
    PCGRandom random;
    const auto [x, y] = random.next_2D();
    // Outputs 3934327308 and 465482994, top 23 bits as mantissa.
    EXPECT_EQ(x, 0.91603196f);
    EXPECT_EQ(y, 0.10837865f);
    // 8388608 is 2^23, so the top 23 bits of the 32-bit output become a float below 1. For
    // example, 3934327308 >> 9 = 7684233, and 7684233 / 8388608 ≈ 0.91603196.
    EXPECT_EQ(x, float(3934327308u >> 9) / 8388608.0f);
    EXPECT_EQ(y, float(465482994u >> 9) / 8388608.0f);

    PCGRandom raw;
    EXPECT_EQ(raw.next_uint32(), 3934327308u);

    PCGRandom seeds;
    const PCGSeed seed = seeds.next_seed();
    EXPECT_EQ(seed.state, 0xea81120c1bbeb4f2ULL);
    EXPECT_EQ(seed.sequence, 0xde6ad2f5e82e89e9ULL);
    // Both generators advanced by two steps.
    PCGRandom stepped;
    stepped.next_2D();
    stepped.next_2D();
    // next_seed used two steps of each stream, so the next pair from seeds must be the third pair
    // of a fresh generator.
    EXPECT_EQ(seeds.next_2D(), stepped.next_2D());
}

TEST(PCGRandom, XStreamIsTheYStreamShiftedBy1337) {
    const PCGSeed seed{0x1234, 99};
    PCGRandom a(seed);
    PCGRandom b(PCGSeed{0x1234, 99 + 1337});
    for (int n = 0; n < 50; ++n) {
        ASSERT_EQ(a.next_2D().first, b.next_2D().second);
    }
}

TEST(PCGRandom, ValuesStayInTheHalfOpenUnitInterval) {
    PCGRandom random(PCGSeed{7, 11});
    // The largest possible value is 8388607 / 8388608, so even many draws never reach 1.
    for (int n = 0; n < 100000; ++n) {
        const auto [x, y] = random.next_2D();
        ASSERT_GE(x, 0.0f);
        ASSERT_LT(x, 1.0f);
        ASSERT_GE(y, 0.0f);
        ASSERT_LT(y, 1.0f);
    }
    PCGRandom copy = random;
    // The copy holds the same state by value, so both produce the same next seed.
    EXPECT_EQ(copy.next_seed().state, random.next_seed().state);
}

}  // namespace
