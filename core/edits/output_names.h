#pragma once
// Names of the files an edit or an encode writes: a name split at its
// extension, a free name beside a taken one, the " - edited" name of a copy
// that would land on its own source, and whether an attached subtitle is a
// picture subtitle. Only the existence tests named here touch the disk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/subtitles/subtitle_files.h"

namespace qb::edits {

// How a new file avoids a name that is taken.
enum class DuplicateNameStyle {
    // No search: the name is used as it is.
    None,
    // "Name (2).mkv", "Name (3).mkv", …
    Parenthesised,
    // "Name - 2.mkv", "Name - 3.mkv", … (library folders)
    Dashed,
};

// Anything at all at the path, links not followed: a dangling link takes a
// name as surely as a file does.
bool name_taken(const std::filesystem::path& path);

// The most bytes one file name may hold on the file systems we write to.
inline constexpr std::size_t max_file_name_bytes = 255;

// "{stem}{suffix}{extension}" in at most max_file_name_bytes: the stem is cut
// at a character boundary as far as needed (then, for an absurdly long
// extension, the extension's end). The suffix is never cut.
std::string fitted_name(std::string_view stem, std::string_view suffix, std::string_view extension);

// The name of the n-th (n = 1, 2, …) temporary output for a file whose name
// splits into `stem` and `extension`: "{stem}.quillbarrow{ext}", then
// "{stem}.quillbarrow-{n}{ext}", fitted to the name limit. Whenever
// "{stem}{ext}" fits, so does this name.
std::string temporary_output_name(std::string_view stem, std::string_view extension, std::uint64_t n = 1);

// Whether `name` (a file name, no folders) has the form
// temporary_output_name makes, so that it can only be ours.
bool is_temporary_output_name(std::string_view name);

// The text cut at its last "." into the stem and the extension (with its
// dot). No cut when the dot comes first or only dots precede it: ".hidden",
// "..x" and "noext" are all stem. The text is not read as a path, so a dot in
// a folder name counts.
std::pair<std::string, std::string> split_extension(std::string_view text);

// `path` itself when the style is None or nothing is there; else the first
// free name "{stem} (n){ext}" or "{stem} - n{ext}" for n = 2, 3, … in the
// same folder, the stem cut where the number would not fit the name limit.
// A folder, a link or anything else at a name counts as taken.
std::filesystem::path unique_output_path(const std::filesystem::path& path, DuplicateNameStyle style);

// The path made absolute (against the current folder) and lexically normal:
// two texts that name one place compare equal. Case counts.
std::string comparable_path(const std::filesystem::path& path);

// Whether two paths name the same file: the same comparable path, or, when
// both exist, one file under two names (a hard link, a link, a folder
// reached another way).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// `destination`, unless it is the source itself: then "{stem} - edited{ext}"
// beside it (the stem cut where that would not fit the name limit), so an
// edited copy never lands on the file it was made from.
std::filesystem::path edited_copy_path(const std::filesystem::path& destination, const std::filesystem::path& source);

using subtitles::is_picture_subtitle_file;

// The path's last component as text (invalid UTF-8 replaced); empty when it
// has none.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace qb::edits
