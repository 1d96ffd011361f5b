#pragma once
// What an ordinary episode of a disc-rip season looks like, the titles that
// don't fit it, and the warnings about a season as a whole.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/naming/disc_rip_analysis.h"

namespace qb::naming {

struct SeasonNorms {
    std::optional<std::int64_t> runtime_ms;
    std::optional<std::int64_t> chapter_count;
    std::optional<std::int64_t> chapter_length_ms;
    std::optional<std::int64_t> bytes_per_minute;
};

// The value at count / 2 after sorting (the upper middle for an even
// count); none for fewer than three values.
std::optional<std::int64_t> season_median(std::vector<std::int64_t> values);

// Norms from the titles still counted as episodes; none below three
// durations.
SeasonNorms season_norms(std::span<const SeasonTitle> group);

// Tests each episode title against the norms: a far too short title that is
// odd in one more way becomes an extra; other odd titles get a doubt.
void check_odd_titles(std::span<SeasonTitle> group, const SeasonNorms& norms);

// The warnings about the numbered season, in order: numbers of files
// already in the list changed, missing discs, a title twice, a lone title.
std::vector<std::string> season_warnings(std::span<const SeasonTitle> group);

}  // namespace qb::naming
