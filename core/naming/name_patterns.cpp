/*
 * Defines the regular expressions for title guessing and for naming templates, and gathers them
 * with their names in one table. The pattern objects are constant-initialised, so they exist
 * before the dynamic initialisers of other sources run and no start-up order has to be kept. Code
 * matches through the single objects, while all_name_patterns hands out the whole table for
 * callers that need to walk through them.
 */
#include "core/naming/name_patterns.h"

#include <array>

// Digits: \d is Unicode-aware here, so digits that are read as numbers
// (years, seasons, episodes) or are part of ASCII release tags are spelt
// [0-9].

namespace qb::naming {

// Guessing titles from file names and disc rips.
constinit LazyPattern DISC_SEGMENT_RE{
    R"re((?i)(?:^|[\s_.\-])(?:SEG_[A-Za-z0-9]+|main[\s_.\-]?feature)(?:[\s_.\-]|$))re"};
// Each alternative ends at the first closing bracket of its own kind, so nesting isn't followed:
// in "[a[b]c]" the match is "[a[b]" and "c]" stays.
constinit LazyPattern BRACKETED_PART_RE{R"re(\[[^\]]*\]|\{[^}]*\}|\([^)]*\))re"};
constinit LazyPattern SEASON_EPISODE_RE{R"re((?i)\bS([0-9]{1,2})[.\s]?E([0-9]{1,3})\b)re"};
constinit LazyPattern RELEASE_TAG_RE{
    R"re((?i)\b(480p|720p|1080p|2160p|4k|uhd|bluray|blu-ray|bdrip|bd-rip|brrip|br-rip|web-?dl|webrip|web-rip|hdtv|dvdrip|dvdscr|dvd-scr|remux|hdrip|camrip|cam|telesync|ts|x264|x265|h264|h265|hevc|avc|xvid|divx|aac[0-9]?|ac3|eac3|ddp[0-9]?(?:[.\s][0-9])?|dd[0-9](?:[.\s][0-9])?|dts(?:-hd)?(?:[.\s]ma)?|truehd|atmos|flac|mp3|opus|[0-9][.\s][0-9](?:ch)?|8bit|10bit|hdr10?|sdr|repack|proper|extended|unrated|remastered|directors?\.?cut|t[0-9]{1,2}|title[0-9]{1,2}|cd[0-9]|disc?[0-9]|disk[0-9])\b)re"};
constinit LazyPattern RELEASE_GROUP_RE{R"re(-[A-Za-z0-9]+(?:\[[^\]]*\]|\([^)]*\))?$)re"};
// RELEASE_GROUP_RE matches such an ending too, so a caller that must tell a number from a group
// has to test for this one as well.
constinit LazyPattern TRAILING_NUMBER_RE{R"re(-[0-9]{2,4}$)re"};
// There are no word boundaries, so a year is also found inside a longer run of digits: "12019"
// gives 2019.
constinit LazyPattern YEAR_RE{R"re((19[0-9]{2}|20[0-9]{2}))re"};
// White space is needed on at least one side, which keeps the hyphen of "Spider-Man" out while "A
// - B" and "A- B" match.
constinit LazyPattern SPACED_DASH_RE{R"re(\s+-\s*|\s*-\s+)re"};
constinit LazyPattern TITLE_WHITESPACE_RE{R"re(\s+)re"};
constinit LazyPattern TITLE_NUMBER_RE{R"re((?i)(?:^|[\s_.\-])(t|title[\s_.\-]?)([0-9]{1,3})$)re"};
constinit LazyPattern SEASON_SHORT_RE{R"re((?i)\bs([0-9]{1,2})\b)re"};
constinit LazyPattern DISC_SHORT_RE{R"re((?i)\bd([0-9]{1,2})\b)re"};
constinit LazyPattern COMPLETE_SUFFIX_RE{R"re((?i)(?:\bthe\s+)?\bcomplete\s*$)re"};

// Naming templates and file names.
constinit LazyPattern TEMPLATE_FIELD_RE{R"re(\{(title|year|season|episode|se|episode_title)\})re"};
constinit LazyPattern EMPTY_PARENS_RE{R"re(\(\s*\))re"};
constinit LazyPattern EMPTY_BRACKETS_RE{R"re(\[\s*\])re"};
// One match takes two dashes; of three in a row the third stays outside it.
constinit LazyPattern DOUBLE_DASH_RE{R"re(\s*-\s*-\s*)re"};
constinit LazyPattern EDGE_DASH_RE{R"re(^\s*-\s*|\s*-\s*$)re"};
constinit LazyPattern TEMPLATE_WHITESPACE_RE{R"re(\s+)re"};
constinit LazyPattern FORBIDDEN_FILENAME_CHARS_RE{R"re([\\/:*?"<>|])re"};
constinit LazyPattern FILENAME_WHITESPACE_RE{R"re(\s+)re"};

namespace {

// Kept in the header's order. A pattern added above is missing from all_name_patterns until it
// gets a line here.
constexpr std::array all_patterns{
    QB_NAMED_PATTERN(DISC_SEGMENT_RE),
    QB_NAMED_PATTERN(BRACKETED_PART_RE),
    QB_NAMED_PATTERN(SEASON_EPISODE_RE),
    QB_NAMED_PATTERN(RELEASE_TAG_RE),
    QB_NAMED_PATTERN(RELEASE_GROUP_RE),
    QB_NAMED_PATTERN(TRAILING_NUMBER_RE),
    QB_NAMED_PATTERN(YEAR_RE),
    QB_NAMED_PATTERN(SPACED_DASH_RE),
    QB_NAMED_PATTERN(TITLE_WHITESPACE_RE),
    QB_NAMED_PATTERN(TITLE_NUMBER_RE),
    QB_NAMED_PATTERN(SEASON_SHORT_RE),
    QB_NAMED_PATTERN(DISC_SHORT_RE),
    QB_NAMED_PATTERN(COMPLETE_SUFFIX_RE),
    QB_NAMED_PATTERN(TEMPLATE_FIELD_RE),
    QB_NAMED_PATTERN(EMPTY_PARENS_RE),
    QB_NAMED_PATTERN(EMPTY_BRACKETS_RE),
    QB_NAMED_PATTERN(DOUBLE_DASH_RE),
    QB_NAMED_PATTERN(EDGE_DASH_RE),
    QB_NAMED_PATTERN(TEMPLATE_WHITESPACE_RE),
    QB_NAMED_PATTERN(FORBIDDEN_FILENAME_CHARS_RE),
    QB_NAMED_PATTERN(FILENAME_WHITESPACE_RE),
};

}  // namespace

std::span<const NamedPattern> all_name_patterns() { return all_patterns; }

}  // namespace qb::naming
