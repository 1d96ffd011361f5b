#pragma once
// Naming templates and file names: filling "{title} ({year})"-style
// templates, making any text usable as one file or folder name, and
// building a video's new name from a guess or a looked-up title.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/media/rename_proposal.h"

namespace qb::naming {

// The values a template is filled with; views into texts the caller owns.
struct TemplateValues {
    std::string_view title;
    std::optional<std::int32_t> year;
    std::optional<std::uint32_t> season;
    std::optional<std::uint32_t> episode;
    std::optional<std::string_view> episode_title;
};

// Replaces {title}, {year}, {season}, {episode}, {se} and {episode_title}
// (seasons and episodes with at least two digits, {se} only with both), then
// tidies what missing values leave behind: empty brackets, doubled and
// dangling dashes, runs of white space. Values are inserted literally.
std::string render_naming_template(std::string_view name_template, const TemplateValues& values);

// What is wrong with the braces of a template the user typed: a "{" never
// closed, a "}" never opened, or a "{" inside another. None when every brace
// pairs up. (Words in braces that are no token are fine: they stay as
// written.)
std::optional<std::string> template_brace_problem(std::string_view name_template);

// The most characters, and the most UTF-8 bytes, a sanitised name keeps.
inline constexpr std::size_t max_name_characters = 200;
inline constexpr std::size_t max_name_bytes = 255;

// One file or folder name that is safe on Linux and on Windows shares: no
// separators or characters Windows refuses, no control characters, single
// blanks, no dots or blanks at either end (a leading dot would hide the
// file), reserved device names prefixed with "_", at most 200 characters and
// 255 bytes. May be empty.
std::string sanitise_filename(std::string_view text);

// The name split before its last "."; no extension when there is no dot or
// only dots come before it. The two parts always make up the whole name.
struct FileNameParts {
    std::string_view stem;
    std::string_view extension;  // empty, or starting with "."
};
FileNameParts split_file_extension(std::string_view name);

// The TV template when `media_type` is exactly "tv", else the movie
// template; rendered, sanitised, and the extension of `source_name` (the
// file's own name) appended unchanged. Where the template gives no name at
// all (a title of release tags only), the source's own stem stands: a name
// is never its extension alone.
std::string filename_from_guess(std::string_view source_name, std::string_view media_type, const TemplateValues& values,
                                std::string_view movie_template, std::string_view tv_template);

// The same with the candidate's title, year and episode title, the TV
// template only for the media type "tv", and the season and episode of the
// file's own guess.
std::string filename_from_candidate(const media::RenameCandidate& candidate, std::string_view source_name,
                                    std::optional<std::uint32_t> season, std::optional<std::uint32_t> episode,
                                    std::string_view movie_template, std::string_view tv_template);

}  // namespace qb::naming
