#pragma once
// Small text and track tests shared by the rules that compare a file's
// subtitle tracks with each other and by the count of name mentions.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/media_model.h"
#include "core/media/subtitle_cue.h"

namespace qb::classify {

// What compare_cue_texts adds up over the lines of two tracks.
struct TextComparison {
    std::uint64_t compared = 0;
    std::uint64_t same = 0;
    std::vector<media::WordingDifference> differences;
};

// Compares two cue texts by their letters and digits, lower-cased. When both
// have some: one more compared line, and either one more same line or a
// difference holding both texts as given.
void compare_cue_texts(TextComparison& counters, std::int64_t time_ms, std::string original, std::string copy);

// The run's trimmed texts joined by single spaces; empty when any cue of
// the run has no letter or digit.
std::string joined_run_text(const std::vector<media::SubtitleCue>& run);

// True when a full or SDH track of the same language (by language_key) is
// in the list — the asked track included — that is neither excluded by
// track_index nor a copy of an excluded track.
bool has_full_or_sdh_partner(const std::vector<media::SubtitleTrack>& tracks, const std::set<std::int64_t>& excluded,
                             std::size_t position);

// The words of a text as written: runs of letters, apostrophes (' and ’) and
// hyphens, stripped of those marks at both ends and of one possessive "'s".
std::vector<std::string> name_words(std::string_view text);

// True when the word is the name byte for byte, or holds no lowercase
// letter and equals the name once both are lower-cased.
bool matches_name(std::string_view word, std::string_view name);

// True when some line of the evidence begins with the prefix.
bool has_line_with_prefix(const std::vector<std::string>& evidence, std::string_view prefix);

// Removes the lines that begin with the prefix, keeping the others in order.
void remove_lines_with_prefix(std::vector<std::string>& evidence, std::string_view prefix);

// Appends the line unless an identical one is already there.
void append_line_once(std::vector<std::string>& evidence, std::string line);

}  // namespace qb::classify
