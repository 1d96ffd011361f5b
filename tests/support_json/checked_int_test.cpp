/*
 * Checks 64-bit arithmetic that must not overflow: the saturating functions stop at the nearest
 * end of the range, and the checked ones return nullopt instead.
 */
#include "core/support/checked_int.h"

#include <limits>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(CheckedInt, sums_and_products_clamp_at_the_ends_of_the_range) {
    struct Case {
        std::int64_t a, b, sum, difference, product;
    };
    // kMin * -1 is 2^63, one more than kMax, so it clamps to kMax. kMax + kMin is exactly -1 and
    // needs no clamping, while kMax - kMin does.
    const Case cases[] = {
        {2, 3, 5, -1, 6},
        {kMax, 1, kMax, kMax - 1, kMax},
        {kMin, -1, kMin, kMin + 1, kMax},
        {kMin, 1, kMin + 1, kMin, kMin},
        {kMax, kMax, kMax, 0, kMax},
        {kMin, kMin, kMin, 0, kMax},
        {kMax, kMin, -1, kMax, kMin},
        {-7, 0, -7, -7, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(saturating_sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
        EXPECT_EQ(saturating_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
    }
    EXPECT_EQ(checked_add(kMax, 1), std::nullopt);
    EXPECT_EQ(checked_mul(kMin, -1), std::nullopt);
    EXPECT_EQ(checked_sub(kMin, 1), std::nullopt);
    EXPECT_EQ(checked_mul(3000, 1000), 3'000'000);
}

}  // namespace
}  // namespace qb::support
