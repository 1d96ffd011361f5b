/*
 * Finds out how often subtitle cues speak the real names of a film's people. count_name_mentions
 * reduces the credits to two lists, first-and-last pairs and single words that point to one
 * person, and mentions_in_cues runs those lists over the cues of one track. People are identified
 * throughout by their index in credits.people, so the results only make sense beside the same
 * credits. Both steps split text with name_words, which keeps the words of credits and cues
 * comparable.
 */
#include "core/classify/name_mentions.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include "core/classify/comparison_text.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::classify {

namespace {

// Words that are also ordinary English words or too common to name anyone.
constexpr std::array<std::string_view, 130> common_words = {
    "will",    "mark",    "grant",  "bill",      "frank",  "rose",    "hope",   "faith",     "joy",    "grace",
    "may",     "june",    "april",  "august",    "art",    "guy",     "jack",   "pat",       "sue",    "rich",
    "ray",     "dean",    "chase",  "hunter",    "young",  "king",    "queen",  "prince",    "duke",   "earl",
    "lord",    "major",   "brown",  "white",     "black",  "green",   "gray",   "grey",      "stone",  "wood",
    "woods",   "hill",    "bell",   "lane",      "rock",   "long",    "short",  "little",    "bird",   "fox",
    "wolf",    "hart",    "love",   "sweet",     "price",  "north",   "west",   "page",      "case",   "cook",
    "ford",    "house",   "hall",   "moon",      "star",   "summer",  "winter", "day",       "knight", "power",
    "rush",    "sharp",   "strong", "noble",     "golden", "storm",   "rain",   "river",     "sky",    "dawn",
    "ruby",    "pearl",   "lily",   "ivy",       "holly",  "daisy",   "violet", "hazel",     "iris",   "jade",
    "amber",   "crystal", "honey",  "christian", "chance", "justice", "miles",  "gene",      "don",    "reed",
    "hunt",    "bush",    "cash",   "gold",      "silver", "baker",   "butler", "carpenter", "porter", "turner",
    "walker",  "fisher",  "mason",  "taylor",    "miller", "smith",   "banks",  "field",     "fields", "church",
    "english", "french",  "scott",  "wells",     "park",   "snow",    "frost",  "lamb",      "swan",   "crane",
};

// Looked up with lower-cased words, so an entry with a capital would never match.
constexpr std::array<std::string_view, 25> name_particles = {
    "de",  "da",  "di", "del", "della", "der", "den", "van", "von", "le", "la", "du",  "dos",
    "das", "bin", "al", "el",  "jr",    "sr",  "ii",  "iii", "iv",  "st", "mc", "mac",
};

bool is_particle(std::string_view lower) { return std::ranges::find(name_particles, lower) != name_particles.end(); }

// Gives 0 for empty text, which falls in neither the upper-case nor the lower-case ranges tested
// below.
char32_t first_code_point(std::string_view text) { return text.empty() ? 0 : utf8::decode_utf8(text, 0).value; }

// ASCII is decided by range alone; the Unicode lookup is asked only from 0x80 on. Digits and
// scripts without case are neither upper nor lower case, so this is not the opposite of
// starts_lowercase.
bool starts_uppercase(std::string_view word) {
    const char32_t cp = first_code_point(word);
    return (cp >= 'A' && cp <= 'Z') || (cp >= 0x80 && support::is_unicode_uppercase(cp));
}

bool starts_lowercase(std::string_view word) {
    const char32_t cp = first_code_point(word);
    return (cp >= 'a' && cp <= 'z') || (cp >= 0xAA && support::is_unicode_lowercase(cp));
}

std::set<std::string> lower_words_of(const std::vector<std::string>& texts) {
    std::set<std::string> words;
    for (const auto& text : texts) {
        for (const auto& word : name_words(text)) words.insert(support::to_unicode_lower(word));
    }
    return words;
}

}  // namespace

NameLists count_name_mentions(const media::Credits& credits) {
    NameLists lists;
    lists.credits = &credits;
    // Kept apart from `excluded`, because the test for people playing themselves must look at
    // character names alone, not at common words or the title.
    const std::set<std::string> self_words = lower_words_of(credits.character_names);
    std::set<std::string> excluded = self_words;
    excluded.insert(common_words.begin(), common_words.end());
    excluded.insert(name_particles.begin(), name_particles.end());
    for (const auto& word : name_words(credits.title_label)) excluded.insert(support::to_unicode_lower(word));

    // Written form → the people it was noted for, in order of first appearance.
    std::vector<std::string> noted_order;
    std::map<std::string, std::vector<std::uint64_t>> noted;
    for (std::uint64_t person = 0; person < credits.people.size(); ++person) {
        std::vector<std::string> kept;
        for (auto& word : name_words(credits.people[person].name)) {
            // Full names and single words are both built from what passes here. "Anna van Dorn"
            // keeps "Anna" and "Dorn": "van" starts in lower case, and a capitalised "Van" would
            // fall to the particle test below.
            if (support::code_point_count(word) <= 2 || !starts_uppercase(word)) continue;
            if (is_particle(support::to_unicode_lower(word))) continue;
            kept.push_back(std::move(word));
        }
        // First and last are the outer kept words, so middle names are left out. A person with one
        // kept word gets no full name but may still give a single word.
        if (kept.size() >= 2) {
            // Both outer words must occur among the character names, though not necessarily in the
            // same character's name. Sharing just a first name with a character does not drop the
            // person.
            const bool plays_self = self_words.contains(support::to_unicode_lower(kept.front())) &&
                                    self_words.contains(support::to_unicode_lower(kept.back()));
            if (!plays_self) lists.full_names.push_back({.first = kept.front(), .last = kept.back(), .person = person});
        }
        // Comes after the full name is stored: credits from another source still give full names,
        // but no single words.
        if (!credits.from_tmdb) continue;
        for (const auto& word : kept) {
            if (excluded.contains(support::to_unicode_lower(word))) continue;
            // The key is the word as written, so "Anna" and "ANNA" are separate entries, while the
            // exclusion test above ignores case.
            auto [entry, inserted] = noted.try_emplace(word);
            if (inserted) noted_order.push_back(word);
            // A name that repeats a word must not list the same person twice, or the word would
            // look shared and be dropped below.
            if (std::ranges::find(entry->second, person) == entry->second.end()) entry->second.push_back(person);
        }
    }
    for (const auto& word : noted_order) {
        const auto& persons = noted.at(word);
        // A word shared by several people points to nobody. With "Anna Berg" as person 0 and "Anna
        // Holt" as person 1, "Anna" is noted for both and dropped, while "Berg" gives 0 and "Holt"
        // gives 1.
        if (persons.size() == 1) lists.single_words.push_back({.word = word, .person = persons.front()});
    }
    return lists;
}

NameMentionCounts mentions_in_cues(const NameLists& lists, const std::vector<media::SubtitleCue>& cues) {
    NameMentionCounts counts;
    std::vector<std::vector<std::string>> cue_words;
    for (const auto& cue : cues) {
        auto words = name_words(cue.text);
        // Cues without words are left out here, so they count neither as naming cues nor in
        // cues_with_words.
        if (!words.empty()) cue_words.push_back(std::move(words));
    }
    counts.cues_with_words = cue_words.size();

    // Needs its own pass over the whole track: a word capitalised in the first cue may be written
    // in lower case only in a much later one.
    std::unordered_set<std::string> lower_seen;
    for (const auto& words : cue_words) {
        for (const auto& word : words) {
            if (starts_lowercase(word)) lower_seen.insert(support::to_unicode_lower(word));
        }
    }

    for (const auto& words : cue_words) {
        std::vector<std::uint64_t> named;
        auto name = [&](std::uint64_t person) {
            if (std::ranges::find(named, person) == named.end()) named.push_back(person);
        };
        for (std::size_t k = 0; k < words.size(); ++k) {
            const std::string& word = words[k];
            // Only single words are held back by lower_seen. If the track also writes "archer", a
            // lone "Archer" names nobody, but a full name containing it is still searched for
            // below.
            if (!lower_seen.contains(support::to_unicode_lower(word))) {
                const auto single = std::ranges::find_if(
                    lists.single_words, [&](const NameWord& entry) { return matches_name(word, entry.word); });
                if (single != lists.single_words.end()) name(single->person);
            }
            for (const auto& full : lists.full_names) {
                if (!matches_name(word, full.first)) continue;
                // The last name may follow directly or after one word in between: "Anna Berg"
                // matches through `next`, "Anna Maria Berg" through `after_next`. The index tests
                // come first so that the end of the cue is not overrun.
                const bool next = k + 1 < words.size() && matches_name(words[k + 1], full.last);
                const bool after_next = k + 2 < words.size() && matches_name(words[k + 2], full.last);
                if (next || after_next) name(full.person);
            }
        }
        if (named.empty()) continue;
        // Counted once per cue, however many people it names; `named` also keeps a person found
        // both by single word and by full name from appearing twice.
        ++counts.naming_cues;
        for (const auto person : named) {
            if (std::ranges::find(counts.persons, person) == counts.persons.end()) counts.persons.push_back(person);
        }
    }
    return counts;
}

}  // namespace qb::classify
