#pragma once
// Guessing a video's title, year, season, episode and episode title from
// its file name (release names, download tools, disc rippers). Pure text
// work: nothing here reads the disk or fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::naming {

struct TitleGuess {
    std::string title;                         // may be empty
    std::string kind = "movie";                // "tv" when the name has a season-and-episode mark
    std::optional<std::uint32_t> year;         // 1900..2099, from the title part only
    std::optional<std::uint32_t> season;       // exactly when kind is "tv"
    std::optional<std::uint32_t> episode;      // exactly when kind is "tv"
    std::optional<std::string> episode_title;  // absent rather than empty

    bool operator==(const TitleGuess&) const = default;
};

// `file_name` is the last component of the path, extension included.
TitleGuess guess_title(std::string_view file_name);

struct CleanedTitle {
    std::string title;
    std::optional<std::uint32_t> year;
};

// The cleaning pipeline: disc markers, dots and underscores, the year (and
// everything after it) when `take_year`, bracketed groups, a release group
// after the tags, release tags, spaced dashes, runs of white space, stray
// punctuation at the ends.
CleanedTitle clean_title(std::string_view text, bool take_year);

// `clean_title` with the year; when that leaves nothing, the text cleaned
// again without taking the year ("1917" is a title, not a year).
CleanedTitle clean_title_year_or_plain(std::string_view text);

// Whether a folder name states a year where `guess_title` would find it.
bool name_has_year(std::string_view name);

// Every "." and "_" replaced by one blank.
std::string replace_dots_underscores(std::string_view text);

}  // namespace qb::naming
