#include "core/encode/encoder_option_safety.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/support/unicode_case.h"

namespace qb::encode {

namespace {

// Every parameter of the x264, x265 and SVT-AV1 parsers, and of their
// command-line front ends, that names a file to read or write or makes the
// encoder write one of its own (the two-pass logs, the OpenCL kernel cache).
constexpr std::array<std::string_view, 36> refused_keys = {
    // Shared by x264 and x265: the two-pass statistics.
    "stats",
    "pass",
    // x264.
    "cqmfile",
    "dump-yuv",
    "opencl",
    "opencl-clbin",
    "qpfile",
    "tcfile-in",
    "tcfile-out",
    "log-file",
    "recon",
    "output",
    "input",
    "index",
    // x265.
    "csv",
    "analysis-save",
    "analysis-load",
    "analysis-reuse-file",
    "analysis-reuse-mode",
    "multi-pass-opt-analysis",
    "multi-pass-opt-distortion",
    "dolby-vision-rpu",
    "dhdr10-info",
    "lambda-file",
    "scaling-list",
    "nalu-file",
    "zonefile",
    "recon-y4m-exec",
    "stats-read",
    "stats-write",
    // SVT-AV1.
    "fgs-table",
    "stat-file",
    "roi-map-file",
    "qp-file",
    "errlog",
    "config",
};

bool ascii_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool permitted_character(char c) {
    return ascii_alphanumeric(c) || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '_';
}

bool refused(std::string_view key) {
    return std::find(refused_keys.begin(), refused_keys.end(), key) != refused_keys.end();
}

// The key as the encoders match it: lower case, "_" read as "-".
std::string normalised_key(std::string_view key) {
    std::string out = support::to_ascii_lower(key);
    std::ranges::replace(out, '_', '-');
    return out;
}

bool key_touches_files(std::string_view raw_key) {
    const std::string key = normalised_key(raw_key);
    if (refused(key)) return true;
    // "no-stats" and "nostats" set the same parameter as "stats".
    std::string_view rest = key;
    if (rest.starts_with("no")) {
        rest.remove_prefix(2);
        if (rest.starts_with("-")) rest.remove_prefix(1);
        if (refused(rest)) return true;
    }
    return false;
}

}  // namespace

bool filter_param_is_safe(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return ascii_alphanumeric(c) || c == '-' || c == '.' || c == ':' || c == '=' || c == '_';
    });
}

bool crop_rect_is_valid(std::string_view text) {
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        const std::string_view part = text.substr(start, colon == std::string_view::npos ? text.npos : colon - start);
        ++parts;
        if (part.empty() || part.size() > 6) return false;
        if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return parts == 4;
}

bool extra_options_are_safe(std::string_view text) {
    if (text.empty() || text.size() > 512) return false;
    if (!std::all_of(text.begin(), text.end(), permitted_character)) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(":,", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view item = text.substr(start, end - start);
        std::string_view key = item.substr(0, item.find('='));
        if (!key.empty() && key_touches_files(key)) return false;
        start = end + 1;
    }
    return true;
}

std::span<const std::string_view> file_touching_encoder_keys() { return refused_keys; }

}  // namespace qb::encode
