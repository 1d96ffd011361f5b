#include "core/edits/output_names.h"

#include <sys/stat.h>

#include <system_error>

#include "core/subtitles/subtitle_files.h"
#include "core/support/unicode_case.h"
#include "core/utf8/utf8.h"

namespace qb::edits {

namespace fs = std::filesystem;

namespace {

// Anything at all at the path, links not followed: a dangling link takes a
// name as surely as a file does.
bool name_taken(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string numbered_name(std::string_view stem, std::string_view extension, std::uint64_t n,
                          DuplicateNameStyle style) {
    std::string name{stem};
    name += style == DuplicateNameStyle::Dashed ? " - " : " (";
    name += std::to_string(n);
    if (style == DuplicateNameStyle::Parenthesised) name += ")";
    name += extension;
    return name;
}

}  // namespace

std::pair<std::string, std::string> split_extension(std::string_view text) {
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0 ||
        text.substr(0, dot).find_first_not_of('.') == std::string_view::npos) {
        return {std::string(text), std::string()};
    }
    return {std::string(text.substr(0, dot)), std::string(text.substr(dot))};
}

fs::path unique_output_path(const fs::path& path, DuplicateNameStyle style) {
    if (style == DuplicateNameStyle::None || !name_taken(path)) return path;
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    const std::string_view stem = has_extension ? std::string_view(name).substr(0, dot) : std::string_view(name);
    const std::string_view extension = has_extension ? std::string_view(name).substr(dot) : std::string_view();
    for (std::uint64_t n = 2;; ++n) {
        fs::path candidate = path.parent_path() / numbered_name(stem, extension, n, style);
        if (!name_taken(candidate)) return candidate;
    }
}

std::string comparable_path(const fs::path& path) {
    fs::path absolute = path;
    if (path.is_relative()) {
        std::error_code error;
        const fs::path current = fs::current_path(error);
        if (!error) absolute = current / path;
    }
    std::string text = absolute.lexically_normal().string();
    // "/films/" and "/films" name one folder.
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (comparable_path(a) == comparable_path(b)) return true;
    std::error_code error;
    const bool same = fs::equivalent(a, b, error);
    return !error && same;
}

fs::path edited_copy_path(const fs::path& destination, const fs::path& source) {
    if (!same_file(destination, source)) return destination;
    auto [stem, extension] = split_extension(destination.string());
    return fs::path(stem + " - edited" + extension);
}

std::string file_name_text(const fs::path& path) { return utf8::to_valid_utf8(path.filename().string()); }

}  // namespace qb::edits
