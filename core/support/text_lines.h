#pragma once
// Splitting text into lines the way the application's own files are read:
// each LF ends a line and is dropped, one CR directly before it is dropped
// too, a last line without LF counts, and no empty line follows a final LF.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace qb::support {

// The line that starts at `offset`, moving `offset` past it; none once the
// text is used up.
std::optional<std::string_view> next_text_line(std::string_view text, std::size_t& offset);

std::vector<std::string_view> split_text_lines(std::string_view text);

// `text` without the ASCII blanks (space, tab, CR, LF, FF, VT) at either end:
// for lines of a tool's output, whose words are ASCII.
std::string_view trim_ascii_blanks(std::string_view text);

}  // namespace qb::support
