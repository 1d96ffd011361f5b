#pragma once
// Numbers written into sentences the user reads: fixed decimals, never the
// locale's decimal comma.

#include <optional>
#include <string>
#include <string_view>

namespace qb::support {

// `value` with exactly `decimals` digits after the point, correctly rounded
// ("0.97", "12.0"); "NaN", "inf" and "-inf" for the non-finite values.
std::string fixed_decimals(double value, int decimals);

// `value` in plain decimal with the fewest digits that read back to the same
// number ("22", "20.5", "0.001"), never in exponent form; "NaN", "inf" and
// "-inf" for the non-finite values.
std::string shortest_decimal(double value);

// The whole of `text` read as a number in the form a tool writes it ("25.3",
// "1e3", "inf"); none when it is empty or anything else is in it.
std::optional<double> read_tool_number(std::string_view text);

}  // namespace qb::support
