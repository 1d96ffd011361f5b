/*
 * Cuts text into lines and trims blanks without copying: the views returned point into the
 * caller's text, which must outlive them. split_text_lines calls next_text_line until it gives
 * none, with `offset` as the only state between calls.
 */
#include "core/support/text_lines.h"

namespace qb::support {

std::optional<std::string_view> next_text_line(std::string_view text, std::size_t& offset) {
    if (offset >= text.size()) return std::nullopt;
    std::size_t end = text.find('\n', offset);
    std::string_view line;
    if (end == std::string_view::npos) {
        // Without an LF the rest is taken as it is, so a CR at its very end stays.
        line = text.substr(offset);
        offset = text.size();
        return line;
    }
    line = text.substr(offset, end - offset);
    // After a final LF this equals the size, so the next call gives none: "a\r\n\nb\n" yields "a",
    // "" and "b".
    offset = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> split_text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t offset = 0;
    while (auto line = next_text_line(text, offset)) lines.push_back(*line);
    return lines;
}

std::string_view trim_ascii_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace qb::support
