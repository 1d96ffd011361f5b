/*
 * Turns a subtitle track's title and flags into one LabelHint, and into the short phrase that
 * evidence sentences quote. title_kind_hint tries pattern matches and flags in a fixed order and
 * falls back on title_is_language_only, which splits the title into words and looks them up in the
 * language table. The functions keep no state and leave the track unchanged.
 */
#include "core/classify/label_hints.h"

#include <algorithm>
#include <vector>

#include "core/classify/text_patterns.h"
#include "core/media/languages.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::classify {

namespace {

// Maximal runs of letters and numbers; everything else separates words.
std::vector<std::string_view> alphanumeric_words(std::string_view text) {
    // The words are views into `text`, cut at byte offsets, so the string behind `text` must
    // outlive them. npos in word_start means no word is open.
    std::vector<std::string_view> words;
    std::size_t word_start = std::string_view::npos;
    for (const utf8::CodePoint c : utf8::code_points(text)) {
        const bool inside = support::is_unicode_alphanumeric(c.value);
        if (inside && word_start == std::string_view::npos) word_start = c.offset;
        if (!inside && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, c.offset - word_start));
            word_start = std::string_view::npos;
        }
    }
    // A word that runs to the end of the text has no separator after it to close it, so it is
    // added here.
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

bool names_a_language(std::string_view word) {
    return std::ranges::any_of(media::language_options, [&](const media::LanguageOption& option) {
        return support::equals_ascii_ignoring_case(word, option.code) ||
               support::equals_ascii_ignoring_case(word, option.name);
    });
}

bool is_language_qualifier(std::string_view word) {
    return std::ranges::any_of(LANGUAGE_QUALIFIERS, [&](std::string_view qualifier) {
        return support::equals_ascii_ignoring_case(word, qualifier);
    });
}

}  // namespace

// The order is the rule: a title matching the signs pattern wins over a forced flag, and a title
// matching the SDH pattern on a track with the forced flag passes step 4 and becomes SdhAndForced
// at step 5.
LabelHint title_kind_hint(const media::SubtitleTrack& track) {
    const std::string_view title = track.name;
    // 1. Commentary by title or flag.
    if (COMMENTARY_TITLE_RE->is_match(title) || track.flags.commentary) return LabelHint::Commentary;
    // 2. Signs and songs by title, whatever the flags say.
    if (SIGNS_SONGS_TITLE_RE->is_match(title)) return LabelHint::SignsAndSongs;
    // 3. SDH by title or flag.
    const bool says_sdh = SDH_TITLE_RE->is_match(title) || track.flags.hearing_impaired;
    // 4. A forced word in the title.
    if (FORCED_TITLE_RE->is_match(title)) return says_sdh ? LabelHint::SdhAndForced : LabelHint::Forced;
    // 5. SDH, forced when the flag says so.
    if (says_sdh) return track.flags.forced ? LabelHint::SdhAndForced : LabelHint::Sdh;
    // 6. The forced flag alone.
    if (track.flags.forced) return LabelHint::Forced;
    // 7. Full or complete, only when nothing above applied.
    if (FULL_TITLE_RE->is_match(title)) return LabelHint::Full;
    // 8. A bare language, or anything else.
    return title_is_language_only(title) ? LabelHint::LanguageOnly : LabelHint::Nothing;
}

// A title of white space alone counts as no title; any other is quoted untrimmed.
std::string describe_label(const media::SubtitleTrack& track) {
    std::string text;
    if (!support::trim_unicode(track.name).empty()) {
        text = "title '" + track.name + "'";
    } else {
        text = "no title";
    }
    if (track.flags.hearing_impaired) text += ", hearing-impaired flag";
    if (track.flags.forced) text += ", forced flag";
    if (track.flags.commentary) text += ", commentary flag";
    return text;
}

// The bracket-free copy needs a name of its own because the words point into it.
bool title_is_language_only(std::string_view title) {
    const std::string without_brackets = BRACKETED_TEXT_RE->replace_all(title, " ");
    const auto words = alphanumeric_words(without_brackets);
    // An untitled track therefore gets LanguageOnly rather than Nothing and is judged within its
    // language group.
    if (words.empty()) return true;
    if (!names_a_language(words.front())) return false;
    return std::all_of(words.begin() + 1, words.end(), [](std::string_view word) {
        return support::code_point_count(word) == 2 || is_language_qualifier(word);
    });
}

}  // namespace qb::classify
