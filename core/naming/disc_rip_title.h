#pragma once
// Reading a disc ripper's title file ("title_t00.mkv", "Show S1D2_t03.mkv")
// and the folders it sits in ("Show/Season 1/Disc 2/") into the show,
// season, disc, part and title number. Pure text work on the path.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/pattern.h"

namespace qb::naming {

struct DiscRipTitle {
    std::string show_title;                    // cleaned, never empty
    std::string title_label;                   // "title 4" or "t04", as the name calls it
    std::optional<std::string> extras_folder;  // as written
    std::optional<std::uint32_t> year;
    std::optional<std::uint32_t> part;
    std::optional<std::uint32_t> disc;
    std::uint32_t season = 0;
    std::uint32_t title_index = 0;

    bool operator==(const DiscRipTitle&) const = default;
};

// What one folder name (or the file name before its title number) says.
struct DiscNameParts {
    std::string text;  // the name up to its season mark, other marks blanked; not trimmed
    std::optional<std::uint32_t> season;
    std::optional<std::uint32_t> disc;
    std::optional<std::uint32_t> part;

    bool operator==(const DiscNameParts&) const = default;
};

// One match of a numbering pattern, with byte offsets into the searched text.
struct NumberMatch {
    std::uint32_t number = 0;
    std::optional<std::uint32_t> second_number;
    std::size_t start = 0;
    std::size_t end = 0;
};

// None when the file is no disc-rip title: the stem must end in "t" or
// "title" and one to three digits, and a season must be stated by the name
// or one of its four nearest folders.
std::optional<DiscRipTitle> classify_disc_rip_title(std::string_view path);

DiscNameParts parse_disc_folder_name(std::string_view name);

// The names of the (at most) four folders above the file, nearest first.
std::vector<std::string> parent_folder_names(std::string_view path);

// Lower-cased words of letters and digits joined by single blanks:
// "Behind_The.Scenes" gives "behind the scenes".
std::string normalise_name_words(std::string_view text);

// The first match whose number (and second number, when wanted) converts.
std::optional<NumberMatch> match_number_in_name(const support::Pattern& pattern, std::string_view text,
                                                bool two_numbers);

// Digits ("02"), digits with an ordinal ending ("2nd"), a roman numeral, a
// number word or an ordinal word up to twenty; none otherwise.
std::optional<std::uint32_t> number_from_word(std::string_view word);

// Part, then disc (absent counting as 0), then title number, then path.
bool disc_rip_title_order(const DiscRipTitle& a, std::string_view a_path, const DiscRipTitle& b,
                          std::string_view b_path);

// The patterns built from the word tables, for tests and benchmarks.
const support::Pattern& season_disc_pattern();
const support::Pattern& season_word_pattern();
const support::Pattern& ordinal_season_pattern();
const support::Pattern& disc_pattern();
const support::Pattern& part_pattern();

}  // namespace qb::naming
