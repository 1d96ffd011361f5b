#pragma once
// Small Unicode helpers for text that comes from outside (subtitle files,
// OCR output): white space, trimming and walking code points of UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qb::support {

// True for the characters with the Unicode White_Space property (tab to CR,
// space, NEL, no-break space, the typographic spaces, line and paragraph
// separators, ideographic space).
bool is_unicode_white_space(char32_t cp);

// True for letters and numbers: the Alphabetic property or a numeric
// general category (Nd, Nl, No).
bool is_unicode_alphanumeric(char32_t cp);

// The number of code points, read as `decode_utf8` reads them (each byte of a
// broken sequence counts as one).
std::size_t code_point_count(std::string_view text);

// Unicode white space removed from both ends / from the start only / from the end only.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// The first `count` code points of the text (all of it when it is shorter).
std::string_view first_code_points(std::string_view text, std::size_t count);

// The longest start of the text of at most `max_bytes` bytes that ends
// between two UTF-8 characters: never cuts a byte that continues a
// sequence from the one that began it (bytes that are not UTF-8 included).
std::string_view first_bytes_at_character(std::string_view text, std::size_t max_bytes);

// Full Unicode upper-casing, independent of the locale (so "ß" becomes "SS").
std::string to_unicode_upper(std::string_view text);

// The pieces between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// CR LF pairs, then lone CRs, become LF.
std::string normalize_line_ends(std::string_view text);

}  // namespace qb::support
