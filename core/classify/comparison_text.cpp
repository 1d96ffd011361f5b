/*
 * Compares cue texts, splits text into name words and manages evidence lines for the rules that
 * set tracks against each other. Cue texts are compared in normalised form, but differences keep
 * the wording as given. For names, one function cuts and trims the words and another tests a
 * single word against a single name. The evidence helpers recognise a sentence by its opening or
 * its full text, which lets a rule run again without piling up repeats.
 */
#include "core/classify/comparison_text.h"

#include <algorithm>

#include "core/classify/cue_alignment.h"
#include "core/classify/cue_words.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::classify {

using media::SubtitleKind;

void compare_cue_texts(TextComparison& counters, std::int64_t time_ms, std::string original, std::string copy) {
    const std::string left = normalize_cue_text(original);
    const std::string right = normalize_cue_text(copy);
    // A cue without letters or digits on either side leaves all counters alone, so compared stays
    // equal to same plus the number of differences.
    if (left.empty() || right.empty()) return;
    ++counters.compared;
    if (left == right) {
        ++counters.same;
        return;
    }
    counters.differences.push_back(
        media::WordingDifference{.original = std::move(original), .copy = std::move(copy), .time_ms = time_ms});
}

std::string joined_run_text(const std::vector<media::SubtitleCue>& run) {
    std::string joined;
    for (const auto& cue : run) {
        // One such cue empties the whole result instead of being skipped: "Hello" followed by
        // "..." gives an empty string, not "Hello".
        if (normalize_cue_text(cue.text).empty()) return {};
        if (!joined.empty()) joined.push_back(' ');
        joined.append(support::trim_unicode(cue.text));
    }
    return joined;
}

bool has_full_or_sdh_partner(const std::vector<media::SubtitleTrack>& tracks, const std::set<std::int64_t>& excluded,
                             std::size_t position) {
    // A position outside the list throws std::out_of_range. To ask about other tracks only, the
    // caller must put the asked track's index in the excluded set.
    const std::string key = language_key(tracks.at(position));
    for (const auto& track : tracks) {
        if (track.kind != SubtitleKind::Full && track.kind != SubtitleKind::Sdh) continue;
        if (language_key(track) != key) continue;
        if (excluded.contains(track.track_index)) continue;
        if (track.duplicate_of && excluded.contains(*track.duplicate_of)) continue;
        return true;
    }
    return false;
}

namespace {

// Digits are not name characters, so "R2D2" yields the words "R" and "D". No code point from 0x80
// to 0xA9 is a letter, which is why the table lookup starts at 0xAA.
bool is_name_character(char32_t cp) {
    if (cp == U'\'' || cp == U'\u2019' || cp == U'-') return true;
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return cp >= 0xAA && support::is_unicode_alphabetic(cp);
}

constexpr std::string_view right_quote = "\u2019";

bool is_edge_mark(std::string_view word, bool at_end) {
    // Ends the stripping loops once a word made only of marks is used up, before front or back is
    // called on nothing.
    if (word.empty()) return false;
    const char edge = at_end ? word.back() : word.front();
    if (edge == '\'' || edge == '-') return true;
    return at_end ? word.ends_with(right_quote) : word.starts_with(right_quote);
}

// Edge marks go first so that a quoted possessive is still seen: 'Tom's' becomes Tom's, then Tom.
// The curly apostrophe takes three bytes in UTF-8, hence the steps of 3 and, with the s, 4.
std::string clean_name_word(std::string_view word) {
    while (is_edge_mark(word, false)) word.remove_prefix(word.front() == '\'' || word.front() == '-' ? 1 : 3);
    while (is_edge_mark(word, true)) word.remove_suffix(word.back() == '\'' || word.back() == '-' ? 1 : 3);
    if (word.size() >= 2 && word.ends_with("'s")) {
        word.remove_suffix(2);
    } else if (word.size() >= 4 && word.ends_with("\u2019s")) {
        word.remove_suffix(4);
    }
    return std::string(word);
}

bool has_lowercase_letter(std::string_view text) {
    const utf8::CodePoints all = utf8::code_points(text);
    return std::ranges::any_of(all, [](utf8::CodePoint c) { return support::is_unicode_lowercase(c.value); });
}

}  // namespace

// An open word is marked by start holding its byte offset; npos means none is open. "O'Brien's
// co-star" gives "O'Brien" and "co-star".
std::vector<std::string> name_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = std::string_view::npos;
    auto finish = [&](std::size_t end) {
        if (start == std::string_view::npos) return;
        std::string word = clean_name_word(text.substr(start, end - start));
        if (!word.empty()) words.push_back(std::move(word));
        start = std::string_view::npos;
    };
    for (const utf8::CodePoint c : utf8::code_points(text)) {
        if (is_name_character(c.value)) {
            if (start == std::string_view::npos) start = c.offset;
        } else {
            finish(c.offset);
        }
    }
    // Closes a word that runs to the end of the text; after any other ending it does nothing.
    finish(text.size());
    return words;
}

// "MARK" matches the name "Mark", but "mark" does not, so an ordinary lowercase word is not taken
// for a name.
bool matches_name(std::string_view word, std::string_view name) {
    if (word == name) return true;
    if (has_lowercase_letter(word)) return false;
    return support::to_unicode_lower(word) == support::to_unicode_lower(name);
}

bool has_line_with_prefix(const std::vector<std::string>& evidence, std::string_view prefix) {
    return std::ranges::any_of(evidence, [&](const std::string& line) { return line.starts_with(prefix); });
}

void remove_lines_with_prefix(std::vector<std::string>& evidence, std::string_view prefix) {
    std::erase_if(evidence, [&](const std::string& line) { return line.starts_with(prefix); });
}

// The whole line is compared, so a sentence whose figures have changed counts as new.
void append_line_once(std::vector<std::string>& evidence, std::string line) {
    if (std::ranges::find(evidence, line) == evidence.end()) evidence.push_back(std::move(line));
}

}  // namespace qb::classify
