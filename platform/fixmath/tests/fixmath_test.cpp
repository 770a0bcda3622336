// Checks the conversion table and the double/fixed conversions at their edges.
#include "fixmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

TEST(FixmathTable, EveryEntryIsTheExactPowerOfTwo) {
    // Halving 1.0 stays exact for all 33 entries, so exact equality is the right test.
    double expected = 1.0;
    for (int n = 0; n < FX_XTOD_TAB_SIZE; ++n) {
        EXPECT_EQ(fx_xtod_tab[n], expected) << "entry " << n;
        expected /= 2.0;
    }
    EXPECT_EQ(fx_xtod_tab[16] * 65536.0, 1.0);
}

struct ToDoubleCase {
    fixed_t x;
    int bits;
    double expected;
};

class FixmathToDouble : public ::testing::TestWithParam<ToDoubleCase> {};

TEST_P(FixmathToDouble, Converts) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(fx_xtod(c.x, c.bits), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixmathToDouble,
    ::testing::Values(ToDoubleCase{0x10000, 16, 1.0}, ToDoubleCase{-0x10000, 16, -1.0},
                      ToDoubleCase{0x8000, 16, 0.5}, ToDoubleCase{180 << 16, 16, 180.0},
                      ToDoubleCase{1, 16, 1.0 / 65536.0}, ToDoubleCase{7, 0, 7.0},
                      ToDoubleCase{INT32_MIN, 16, -32768.0},
                      ToDoubleCase{1, 32, 1.0 / 4294967296.0}));

TEST(FixmathToDouble, RejectsFractionBitsOutsideTheTable) {
    // -1 and 33 lie outside the table and give NaN.
    EXPECT_TRUE(std::isnan(fx_xtod(1, -1)));
    EXPECT_TRUE(std::isnan(fx_xtod(1, FX_XTOD_TAB_SIZE)));
}

struct ToFixedCase {
    double d;
    int bits;
    fixed_t expected;
};

class FixmathToFixed : public ::testing::TestWithParam<ToFixedCase> {};

TEST_P(FixmathToFixed, RoundsAndSaturates) {
    const auto& c = GetParam();
    EXPECT_EQ(fx_dtox(c.d, c.bits), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixmathToFixed,
    ::testing::Values(ToFixedCase{1.0, 16, 0x10000}, ToFixedCase{-90.5, 16, -(90 << 16) - 0x8000},
                      ToFixedCase{1.0 / 131072.0, 16, 1},  // half a unit rounds away from zero
                      ToFixedCase{-1.0 / 131072.0, 16, -1},
                      ToFixedCase{1.0 / 262144.0, 16, 0},  // a quarter unit rounds to zero
                      ToFixedCase{40000.0, 16, INT32_MAX}, ToFixedCase{-40000.0, 16, INT32_MIN},
                      ToFixedCase{NAN, 16, 0}, ToFixedCase{2.0, 99, 0}));

TEST(FixmathRoundTrip, DegreesSurviveWithinOneUnit) {
    // Steps of 0.37 give values that are not exact in 16.16; rounding to nearest errs by at most
    // half a unit, inside the one-unit tolerance.
    for (double deg = -180.0; deg <= 180.0; deg += 0.37) {
        EXPECT_NEAR(fx_xtod(fx_dtox(deg, 16), 16), deg, 1.0 / 65536.0) << deg;
    }
}

TEST(FixmathFromInteger, ShiftsAndSaturates) {
    EXPECT_EQ(fx_itox(3, 16), 3 << 16);
    EXPECT_EQ(fx_itox(-3, 16), -(3 << 16));
    // 40000 and -40000 shifted by 16 leave the int32 range and saturate.
    EXPECT_EQ(fx_itox(40000, 16), INT32_MAX);
    EXPECT_EQ(fx_itox(-40000, 16), INT32_MIN);
}
