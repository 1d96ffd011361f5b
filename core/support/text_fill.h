#pragma once
// Sentences from templates: each "{}" of the template, left to right, is
// replaced by the next value, so the template reads exactly as the text.

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>

namespace qb::support {

// A "{}" without a value left stays as it is; values left over are ignored.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

namespace detail {
inline std::string_view fill_text(std::string_view text) { return text; }
inline std::string fill_text(std::integral auto number) { return std::to_string(number); }
}  // namespace detail

// The same with texts and integers (written in decimal) as values; numbers
// with decimals are passed already written (fixed_decimals).
template <typename... Values>
std::string fill_values(std::string_view pattern, const Values&... values) {
    const auto texts = std::make_tuple(std::string(detail::fill_text(values))...);
    return std::apply([&](const auto&... text) { return fill(pattern, {std::string_view(text)...}); }, texts);
}

}  // namespace qb::support
