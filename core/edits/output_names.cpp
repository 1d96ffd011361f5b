/*
 * Builds and recognises output file names and tells whether two paths lead to one file. Numbered,
 * temporary and edited names are all put together by fitted_name, the one place where a name is
 * cut to the limit. is_temporary_output_name mirrors temporary_output_name, and the clean-up of
 * leftover files relies on it before deleting anything, so the two must change together. A name
 * found free is free only at that moment: nothing here creates the file.
 */
#include "core/edits/output_names.h"

#include <sys/stat.h>

#include <system_error>

#include "core/subtitles/subtitle_files.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::edits {

namespace fs = std::filesystem;

namespace {

// Changing this would make temporary files already on record unrecognisable, and the clean-up
// would then leave them on disk.
constexpr std::string_view temporary_marker = ".quillbarrow";

std::string numbered_name(std::string_view stem, std::string_view extension, std::uint64_t n,
                          DuplicateNameStyle style) {
    std::string number = style == DuplicateNameStyle::Dashed ? " - " : " (";
    number += std::to_string(n);
    if (style == DuplicateNameStyle::Parenthesised) number += ")";
    // The number is passed as the suffix, which is never cut, so different numbers can't shrink to
    // the same name.
    return fitted_name(stem, number, extension);
}

}  // namespace

bool name_taken(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string fitted_name(std::string_view stem, std::string_view suffix, std::string_view extension) {
    // The sizes are unsigned: without the guard an overlong suffix would wrap round to an enormous
    // room.
    const std::size_t room = max_file_name_bytes > suffix.size() ? max_file_name_bytes - suffix.size() : 0;
    // The extension tells the tools what to write, so the stem gives way
    // first; only an extension that leaves no room at all is cut itself.
    const std::string_view kept_extension = support::first_bytes_at_character(extension, room);
    // Can't wrap, since the kept extension is never longer than `room`. A 250-byte stem with " -
    // edited" and ".mkv" has 246 bytes of room, keeps 242 of its own and makes 255 in all.
    const std::string_view kept_stem = support::first_bytes_at_character(stem, room - kept_extension.size());
    std::string name;
    name.reserve(kept_stem.size() + suffix.size() + kept_extension.size());
    name += kept_stem;
    name += suffix;
    name += kept_extension;
    return name;
}

std::string temporary_output_name(std::string_view stem, std::string_view extension, std::uint64_t n) {
    std::string marker{temporary_marker};
    if (n > 1) marker += "-" + std::to_string(n);
    return fitted_name(stem, marker, extension);
}

bool is_temporary_output_name(std::string_view name) {
    // Searches from the end, because the stem may hold the marker too; the last one is the one
    // that was added.
    const std::size_t at = name.rfind(temporary_marker);
    if (at == std::string_view::npos) return false;
    std::string_view rest = name.substr(at + temporary_marker.size());
    if (rest.starts_with('-')) {
        // "-N" with N = 2, 3, … written without leading zeros.
        rest.remove_prefix(1);
        const std::size_t digits = rest.find_first_not_of("0123456789");
        const std::string_view number = rest.substr(0, digits);
        // Refuses numbers that temporary_output_name doesn't write: "-2" passes, while "-", "-02"
        // and "-1" fail, as the first name carries no number.
        if (number.empty() || number.front() == '0' || number == "1") return false;
        rest.remove_prefix(number.size());
    }
    // What follows is the extension: nothing, or one dot and no other.
    return rest.empty() || (rest.front() == '.' && rest.find('.', 1) == std::string_view::npos);
}

std::pair<std::string, std::string> split_extension(std::string_view text) {
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0 ||
        text.substr(0, dot).find_first_not_of('.') == std::string_view::npos) {
        return {std::string(text), std::string()};
    }
    // Stem and extension joined give the text back, here and in the uncut case.
    return {std::string(text.substr(0, dot)), std::string(text.substr(dot))};
}

fs::path unique_output_path(const fs::path& path, DuplicateNameStyle style) {
    // The style is tested first, so None never touches the disk.
    if (style == DuplicateNameStyle::None || !name_taken(path)) return path;
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    // Views into `name`, which outlives the loop. Calling substr on the string itself would make a
    // temporary and leave the view dangling.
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
    // Works on the text alone: ".." is folded without asking the disk, so links are not resolved
    // here.
    std::string text = absolute.lexically_normal().string();
    // "/films/" and "/films" name one folder.
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool same_file(const fs::path& a, const fs::path& b) {
    // The text comparison also answers for paths where nothing exists yet; the disk is asked only
    // when the texts differ, and an error there counts as "not the same".
    if (comparable_path(a) == comparable_path(b)) return true;
    std::error_code error;
    const bool same = fs::equivalent(a, b, error);
    return !error && same;
}

fs::path edited_copy_path(const fs::path& destination, const fs::path& source) {
    if (!same_file(destination, source)) return destination;
    // Only the file name changes: a dot in a folder's name is no extension.
    const auto [stem, extension] = split_extension(destination.filename().native());
    return destination.parent_path() / fitted_name(stem, " - edited", extension);
}

// Meant for showing: after a replacement the text no longer matches the name on disk.
std::string file_name_text(const fs::path& path) { return utf8::to_valid_utf8(path.filename().string()); }

}  // namespace qb::edits
