#include "core/encode/encoder_option_safety.h"

#include <algorithm>
#include <array>
#include <string>

namespace qb::encode {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Encoder parameters that name a file to read or write.
constexpr std::array<std::string_view, 8> kFileKeys = {
    "csv", "stats", "qpfile", "log-file", "analysis-save", "analysis-load", "dolby-vision-rpu",
    "analysis-reuse-file"};

}  // namespace

bool filter_param_is_safe(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    return std::ranges::all_of(text, [](char c) {
        return is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '=' || c == '_';
    });
}

bool crop_rect_is_valid(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        const std::string_view part = text.substr(start, colon == std::string_view::npos ? text.npos : colon - start);
        ++parts;
        if (part.empty() || part.size() > 6) return false;
        if (!std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) return false;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return parts == 4;
}

bool extra_options_are_safe(std::string_view text) {
    if (text.empty() || text.size() > 512) return false;
    const bool characters_allowed = std::ranges::all_of(text, [](char c) {
        return is_ascii_alnum(c) || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' ||
               c == '_';
    });
    if (!characters_allowed) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(":,", start);
        if (end == std::string_view::npos) end = text.size();
        std::string key(text.substr(start, end - start));
        key = key.substr(0, key.find('='));
        std::ranges::transform(key, key.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        if (std::ranges::find(kFileKeys, key) != kFileKeys.end()) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace qb::encode
