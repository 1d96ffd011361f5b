/*
 * Turns doubles into locale-free text and reads them back through std::to_chars and
 * std::from_chars, with the non-finite values spelled out by hand before any digits are made.
 */
#include "core/support/number_text.h"

#include <charconv>
#include <cmath>

namespace qb::support {

std::string fixed_decimals(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

std::string shortest_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0) return "0";  // also -0.0
    // Room for every finite double: the largest has 309 digits before the point, and the smallest
    // need fewer than 330 characters.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

std::optional<double> read_tool_number(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    // A number followed by more text, such as "25.3 fps", parses but stops before the end, so it
    // is refused.
    if (ec != std::errc() || stop != end || text.empty()) return std::nullopt;
    return value;
}

}  // namespace qb::support
