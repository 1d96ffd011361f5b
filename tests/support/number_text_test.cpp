/*
 * Checks the text forms of doubles, from whole numbers to NaN and infinities.
 */
#include "core/support/number_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

// Negative zero loses its sign, 1e16 is written out in full, and 0.1 + 0.2 needs 17 digits to read
// back as the same double.
TEST(NumberText, shortest_decimal_reads_back_without_exponent_or_trailing_zeros) {
    struct Row {
        double value;
        const char* text;
    };
    // clang-format off
    const Row rows[] = {
        {22.0, "22"},       {20.5, "20.5"}, {-2.5, "-2.5"}, {0.0, "0"},        {-0.0, "0"},
        {0.001, "0.001"},   {1e16, "10000000000000000"},    {0.1 + 0.2, "0.30000000000000004"},
        {std::nan(""), "NaN"}, {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(shortest_decimal(row.value), row.text);
    }
    // Unlike shortest_decimal, a fixed count keeps the trailing zero.
    EXPECT_EQ(fixed_decimals(20.0, 1), "20.0");
}

}  // namespace
}  // namespace qb::support
