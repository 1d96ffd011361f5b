#pragma once
// The words of a cue, for comparing what two tracks say: annotations
// (bracketed sounds, capitalised parentheses, speaker labels) removed,
// letters and digits kept and lower-cased.

#include <set>
#include <string>
#include <string_view>

namespace qb::classify {

// Only the letters and digits, lower-cased ("Don't stop!" gives "dontstop").
std::string normalize_cue_text(std::string_view text);

// Every bracketed description and capitalised parenthesis replaced by a
// space, and on each line the first speaker label ("JOHN:") too.
std::string strip_cue_annotations(std::string_view text);

// The distinct normalised words of at least two characters left once the
// annotations are stripped.
std::set<std::string> cue_word_set(std::string_view text);

}  // namespace qb::classify
