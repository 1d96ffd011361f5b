#pragma once
// Letter classes and lower-casing of single code points and UTF-8 text,
// independent of the locale (ICU's root rules).

#include <string>
#include <string_view>

namespace qb::support {

// The Unicode Alphabetic property.
bool is_unicode_alphabetic(char32_t cp);

// The Unicode Uppercase property.
bool is_unicode_uppercase(char32_t cp);

// The Unicode Lowercase property.
bool is_unicode_lowercase(char32_t cp);

// Full lower-casing of one code point (may give up to three characters),
// appended to `out` as UTF-8. ASCII takes the ASCII rule.
void append_lower(std::string& out, char32_t cp);

// Full Unicode lower-casing of the whole text ("İ" becomes "i̇").
std::string to_unicode_lower(std::string_view text);

// The text with only the ASCII letters A to Z lower-cased; every other byte
// stays as it is.
std::string to_ascii_lower(std::string_view text);

// One byte lower-cased by the same rule.
constexpr char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the texts differ at most in the case of ASCII letters.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

// Appends `cp` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace qb::support
