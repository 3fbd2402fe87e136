/*
 * Runs tables of operands through the saturating functions, with the expected results written
 * beside them. The rows cluster around the limits, where a result that just fits and one that
 * misses by one must be told apart. Each row feeds both addition and subtraction, or a cast to
 * three target types.
 */
#include "numeric/saturating.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using numeric::add_sat;
using numeric::saturate_cast;
using numeric::sub_sat;

constexpr auto U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr auto U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();

TEST(Saturating, AddAndSubStopAtTheBounds) {
    struct U32Case {
        std::uint32_t a, b, sum, diff;
    };
    // U32_MAX - 5 plus 5 lands exactly on the bound without overflow, while plus 6 passes it by
    // one and is clamped. 1 - 2 would wrap to U32_MAX, and must give 0.
    for (const auto& c : {U32Case{1, 2, 3, 0}, U32Case{U32_MAX, 1, U32_MAX, U32_MAX - 1}, U32Case{U32_MAX - 5, 5, U32_MAX, U32_MAX - 10},
                          U32Case{U32_MAX - 5, 6, U32_MAX, U32_MAX - 11}, U32Case{0, U32_MAX, U32_MAX, 0}, U32Case{7, 7, 14, 0}}) {
        EXPECT_EQ(add_sat(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(sub_sat(c.a, c.b), c.diff) << c.a << " - " << c.b;
    }
    struct I64Case {
        std::int64_t a, b, sum, diff;
    };
    // 0 - I64_MIN is 2^63, one above I64_MAX, so it is clamped; -1 - I64_MIN is exactly I64_MAX
    // and fits. Both rows subtract a negative number, which can overflow only upwards.
    for (const auto& c : {I64Case{-3, 5, 2, -8}, I64Case{I64_MAX, 1, I64_MAX, I64_MAX - 1}, I64Case{I64_MIN, -1, I64_MIN, I64_MIN + 1},
                          I64Case{I64_MAX, -1, I64_MAX - 1, I64_MAX}, I64Case{I64_MIN, 1, I64_MIN + 1, I64_MIN},
                          I64Case{0, I64_MIN, I64_MIN, I64_MAX}, I64Case{-1, I64_MIN, I64_MIN, I64_MAX}}) {
        EXPECT_EQ(add_sat(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(sub_sat(c.a, c.b), c.diff) << c.a << " - " << c.b;
    }
}

TEST(Saturating, CastClampsIntoTheTarget) {
    struct Case {
        __int128 from;
        std::uint32_t to_u32;
        std::int64_t to_i64;
        std::uint64_t to_u64;
    };
    // About 2^66: beyond every target type but well inside __int128, so the source value itself
    // has not wrapped.
    const __int128 huge = static_cast<__int128>(U64_MAX) * 4;
    // Each source is cast to all three types, since one value can fit one and not another: I64_MAX
    // + 1 is clamped for int64 but is a plain 2^63 for uint64.
    for (const auto& c : {Case{0, 0, 0, 0}, Case{-1, 0, -1, 0}, Case{U32_MAX, U32_MAX, U32_MAX, U32_MAX},
                          Case{static_cast<__int128>(U32_MAX) + 1, U32_MAX, static_cast<std::int64_t>(U32_MAX) + 1, std::uint64_t{U32_MAX} + 1},
                          Case{I64_MAX, U32_MAX, I64_MAX, I64_MAX}, Case{static_cast<__int128>(I64_MAX) + 1, U32_MAX, I64_MAX, std::uint64_t{1} << 63},
                          Case{I64_MIN, 0, I64_MIN, 0}, Case{static_cast<__int128>(I64_MIN) - 1, 0, I64_MIN, 0},
                          Case{huge, U32_MAX, I64_MAX, U64_MAX}, Case{-huge, 0, I64_MIN, 0}}) {
        EXPECT_EQ(saturate_cast<std::uint32_t>(c.from), c.to_u32);
        EXPECT_EQ(saturate_cast<std::int64_t>(c.from), c.to_i64);
        EXPECT_EQ(saturate_cast<std::uint64_t>(c.from), c.to_u64);
    }
    // Sources of every width and sign, not only the 128-bit ones.
    EXPECT_EQ(saturate_cast<std::uint32_t>(U64_MAX), U32_MAX);
    EXPECT_EQ(saturate_cast<std::uint32_t>(std::uint64_t{41}), 41u);
    EXPECT_EQ(saturate_cast<std::int64_t>(U64_MAX), I64_MAX);
    EXPECT_EQ(saturate_cast<std::uint64_t>(I64_MIN), 0u);
    EXPECT_EQ(saturate_cast<std::int16_t>(-40000), std::numeric_limits<std::int16_t>::min());
    // An unsigned source skips the negative branch of the cast; 200 fits 16 signed bits and must
    // stay 200.
    EXPECT_EQ(saturate_cast<std::int16_t>(std::uint8_t{200}), 200);
    EXPECT_EQ(saturate_cast<std::uint64_t>(static_cast<unsigned __int128>(U64_MAX) * 3), U64_MAX);
    // Also proves that both functions work in constant expressions.
    static_assert(saturate_cast<std::uint32_t>(-5) == 0u && add_sat<std::uint32_t>(U32_MAX, 9) == U32_MAX);
}

}  // namespace
