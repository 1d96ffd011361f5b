#pragma once
// How often a subtitle track names the cast and crew of its film by their
// real names: the sign of a commentary, since a film's own dialogue calls
// its cast by their characters' names.

#include <cstdint>
#include <string>
#include <vector>

#include "core/media/credits.h"
#include "core/media/subtitle_cue.h"

namespace qb::classify {

struct NameWord {
    std::string word;
    std::uint64_t person = 0;
    bool operator==(const NameWord&) const = default;
};

struct FullName {
    std::string first;
    std::string last;
    std::uint64_t person = 0;
    bool operator==(const FullName&) const = default;
};

// The names to look for, built once per comparison from the credits.
struct NameLists {
    // Name words that belong to one person only (TMDb credits only).
    std::vector<NameWord> single_words;
    // First and last name word of each person with two or more.
    std::vector<FullName> full_names;
    const media::Credits* credits = nullptr;
};

struct NameMentionCounts {
    std::uint64_t cues_with_words = 0;
    std::uint64_t naming_cues = 0;
    // The people named, each once, in order of first mention.
    std::vector<std::uint64_t> persons;
};

// Common words, particles and the names of people playing themselves (and
// the characters' names) never count as single name words. The lists keep a
// pointer to `credits`, which must outlive them.
NameLists count_name_mentions(const media::Credits& credits);

// Counts the cues that name someone and the people named. A name word the
// track also writes in lower case is not a single name word in this track.
NameMentionCounts mentions_in_cues(const NameLists& lists, const std::vector<media::SubtitleCue>& cues);

}  // namespace qb::classify
