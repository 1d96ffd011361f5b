#pragma once
// How read errors name the value they refuse, and the message templates
// built from those names:
//   "invalid type: floating point `1920.0`, expected i64"
//   "invalid value: integer `9223372036854775808`, expected i64"
//   "invalid length 51, expected fewer elements in array"

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qb::support {

// "null", "boolean `true`", "integer `-5`", "floating point `1920.0`",
// "string \"text\"", "sequence" or "map".
std::string describe_value(const nlohmann::json& value);

// A text between double quotes for an error message: the quote, backslash,
// NUL, tab, carriage return and line feed as \" \\ \0 \t \r \n; other
// characters that don't print, and combining marks, as \u{hex}; invalid
// UTF-8 shows as U+FFFD.
std::string quote_for_message(std::string_view text);

std::string invalid_type_message(const nlohmann::json& value, std::string_view expected);
std::string invalid_value_message(const nlohmann::json& value, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);

}  // namespace qb::support
