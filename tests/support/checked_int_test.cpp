/*
 * Checks 64-bit arithmetic at the ends of its range, where plain operators would overflow or wrap.
 * The saturating functions must give the nearest value that fits, and the checked ones must give
 * no value at all. Each test runs a table of operands with results written out by hand, signed
 * numbers first and unsigned ones after.
 */
#include "core/support/checked_int.h"

#include <limits>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

TEST(CheckedInt, sums_and_products_clamp_at_the_ends_of_the_range) {
    struct Case {
        std::int64_t a, b, sum, difference, product;
    };
    // The product int64_min * -1 would be 2^63, one more than int64_max, so it clamps to the
    // maximum. With int64_max and int64_min the sum is exactly -1, while the difference clamps
    // upwards and the product downwards.
    const Case cases[] = {
        {2, 3, 5, -1, 6},
        {int64_max, 1, int64_max, int64_max - 1, int64_max},
        {int64_min, -1, int64_min, int64_min + 1, int64_max},
        {int64_min, 1, int64_min + 1, int64_min, int64_min},
        {int64_max, int64_max, int64_max, 0, int64_max},
        {int64_min, int64_min, int64_min, 0, int64_max},
        {int64_max, int64_min, -1, int64_max, int64_min},
        {-7, 0, -7, -7, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(saturating_sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
        EXPECT_EQ(saturating_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
    }
    // The same kind of overflow that clamps above is reported here as an empty optional.
    EXPECT_EQ(checked_add(int64_max, 1), std::nullopt);
    EXPECT_EQ(checked_mul(int64_min, -1), std::nullopt);
    EXPECT_EQ(checked_sub(int64_min, 1), std::nullopt);
    EXPECT_EQ(checked_mul(3000, 1000), 3'000'000);
}

TEST(CheckedInt, unsigned_sums_and_products_hold_at_the_largest_value) {
    constexpr std::uint64_t uint64_max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t a, b, sum, product;
    };
    // The last two rows lie on either side of the limit: 2^32 * 2^32 is 2^64 and must clamp, while
    // (2^32 - 1) * (2^32 + 1) is 2^64 - 1, which fits exactly.
    const Case cases[] = {
        {2, 3, 5, 6},
        {0, 0, 0, 0},
        {uint64_max, 0, uint64_max, 0},
        {uint64_max, 1, uint64_max, uint64_max},
        {uint64_max - 1, 1, uint64_max, uint64_max - 1},
        {uint64_max / 2 + 1, uint64_max / 2 + 1, uint64_max, uint64_max},
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32, std::uint64_t{1} << 33, uint64_max},
        {(std::uint64_t{1} << 32) - 1, (std::uint64_t{1} << 32) + 1, std::uint64_t{1} << 33, uint64_max},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saturating_add_unsigned(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(saturating_add_unsigned(c.b, c.a), c.sum) << c.b << " + " << c.a;
        EXPECT_EQ(saturating_mul_unsigned(c.a, c.b), c.product) << c.a << " * " << c.b;
    }
}

}  // namespace
}  // namespace qb::support
