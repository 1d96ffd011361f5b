/*
 * Suggests a language for a subtitle track from its cue texts and notes how that compares with the
 * track's label. A sample of the cues is joined and must pass a letter count and, for OCR text, a
 * readability test before the identifier sees it; the answer must then pass checks of its own. A
 * failure at any stage leaves the track with no suggestion. The track's own language label is
 * never changed.
 */
#include "core/classify/language_detection.h"

#include <algorithm>

#include "core/classify/cue_words.h"
#include "core/media/languages.h"
#include "core/media/ocr_sampling.h"
#include "core/support/number_text.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::classify {

namespace {

constexpr std::size_t sampled_cue_count = 200;
constexpr std::size_t minimum_letters = 120;
constexpr double clean_word_share = 0.6;
constexpr double minimum_confidence = 0.5;
// Marks the sentence for removal on the next run as well as opening it, so both uses must keep the
// same text. Other evidence must not begin with it, or it would be erased too.
constexpr std::string_view evidence_prefix = "language: ";

// The views point at string literals in the constexpr table, so they stay valid for the whole
// program.
template <bool LatinOnly>
std::vector<std::string_view> make_allow_list() {
    std::vector<std::string_view> codes;
    for (const auto& language : DETECTABLE_LANGUAGES) {
        if (!LatinOnly || language.latin) codes.push_back(language.code);
    }
    return codes;
}

// Checks the identifier's answer against the table again, since an injected identifier might
// return a code outside the allowed list.
bool is_detectable(std::string_view code) {
    return std::ranges::any_of(DETECTABLE_LANGUAGES,
                               [&](const DetectableLanguage& language) { return language.code == code; });
}

bool is_apostrophe_or_hyphen(char32_t cp) { return cp == U'\'' || cp == U'\u2019' || cp == U'-'; }

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (const utf8::CodePoint c : utf8::code_points(text)) out.push_back(c.value);
    return out;
}

}  // namespace

std::span<const std::string_view> full_language_allow_list() {
    // A function-local static is built once, even with several threads calling, and keeps the
    // returned span valid.
    static const std::vector<std::string_view> codes = make_allow_list<false>();
    return codes;
}

std::span<const std::string_view> latin_language_allow_list() {
    static const std::vector<std::string_view> codes = make_allow_list<true>();
    return codes;
}

// Blank cues are dropped before sampling so that they use up none of the 200 places. The pointers
// avoid copying every text, and `cues` must stay unchanged while they are in use.
std::string language_sample_text(const std::vector<media::SubtitleCue>& cues) {
    std::vector<const std::string*> texts;
    for (const auto& cue : cues) {
        if (!support::trim_unicode(cue.text).empty()) texts.push_back(&cue.text);
    }
    std::string joined;
    bool first = true;
    for (std::size_t position : media::ocr_sample_indices(texts.size(), sampled_cue_count)) {
        // A flag is used instead of testing `joined` for emptiness, so the line feed is still
        // added when the first cue is empty once stripped.
        if (!first) joined.push_back('\n');
        joined += strip_cue_annotations(*texts[position]);
        first = false;
    }
    return joined;
}

// Counts characters, not bytes, so a Cyrillic letter stored in two bytes adds one. ASCII is
// settled by range without a Unicode lookup.
std::size_t count_letters(std::string_view text) {
    std::size_t letters = 0;
    for (const utf8::CodePoint c : utf8::code_points(text)) {
        const char32_t cp = c.value;
        if (cp < 0x80) {
            if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) ++letters;
        } else if (cp >= 0xAA && support::is_unicode_alphabetic(cp)) {
            ++letters;
        }
    }
    return letters;
}

bool ocr_text_is_readable(std::string_view text) {
    std::size_t counted = 0;
    std::size_t clean = 0;
    for (std::string_view piece : support::split_unicode_white_space(text)) {
        // Trim everything that is not a letter or digit from both ends.
        const std::vector<char32_t> all = code_points(piece);
        // Surrounding punctuation should not count against a word, so "(Hello," is judged as
        // "Hello".
        auto begin = all.begin();
        auto end = all.end();
        while (begin != end && !support::is_unicode_alphanumeric(*begin)) ++begin;
        while (end != begin && !support::is_unicode_alphanumeric(*(end - 1))) --end;
        // Pieces without a letter, such as "1999" or a lone dash, count neither for nor against
        // the text. Passing this test also proves the range is not empty, which `begin + 1` below
        // relies on.
        if (!std::any_of(begin, end, support::is_unicode_alphabetic)) continue;
        ++counted;
        // "don't" is clean; "l0ve" fails for its digit and "HELLO" for the capitals after the
        // first letter, so text written all in capitals is rejected.
        const bool is_clean = std::all_of(begin, end,
                                          [&](char32_t cp) {
                                              return support::is_unicode_alphabetic(cp) || is_apostrophe_or_hyphen(cp);
                                          }) &&
                              std::none_of(begin + 1, end, support::is_unicode_uppercase);
        if (is_clean) ++clean;
    }
    // Text without any word is unreadable, and returning here avoids dividing by zero. Otherwise
    // the limit is inclusive: 3 clean words of 5 give 0.6 and pass.
    if (counted == 0) return false;
    return static_cast<double>(clean) / static_cast<double>(counted) >= clean_word_share;
}

void detect_subtitle_language(media::SubtitleTrack& track) {
    detect_subtitle_language(track, cld2_language_identifier());
}

void detect_subtitle_language(media::SubtitleTrack& track, const LanguageIdentifier& identifier) {
    // A new run replaces the old sentence.
    std::erase_if(track.evidence, [](const std::string& line) { return line.starts_with(evidence_prefix); });
    // Old results are cleared before the first early return, so a failed run cannot leave a stale
    // suggestion behind.
    track.suggested_language.reset();

    // A sample of the texts, annotations stripped, with enough letters.
    const std::string text = language_sample_text(track.cues);
    if (count_letters(text) < minimum_letters) return;

    // OCR text must read as words before it is trusted.
    if (track.has_ocr_text && !ocr_text_is_readable(text)) return;

    // OCR text can only be read as a Latin-script language.
    const auto allowed = track.has_ocr_text ? latin_language_allow_list() : full_language_allow_list();
    auto guess = identifier.identify(text, allowed);
    // The negated comparison also turns away a NaN confidence, which `<` would let through.
    if (!guess || !is_detectable(guess->code) || !(guess->confidence >= minimum_confidence)) return;

    // Store it and say how it compares with the label.
    const std::string confidence = support::fixed_decimals(guess->confidence, 2);
    const std::string reads_as(media::language_display_name(guess->code));
    std::string sentence(evidence_prefix);
    if (guess->code == track.language) {
        sentence += "the text reads as " + reads_as + " (confidence " + confidence + "), matching the track's label";
    } else if (language_label_is_missing(track.language)) {
        sentence +=
            "the track has no language label; its text reads as " + reads_as + " (confidence " + confidence + ")";
    } else {
        sentence += "the track is labelled " + std::string(media::language_display_name(track.language)) +
                    ", but its text reads as " + reads_as + " (confidence " + confidence + ")";
    }
    // The guess is moved last because the sentence above is built from its code and confidence.
    track.suggested_language = std::move(guess);
    track.evidence.push_back(std::move(sentence));
}

}  // namespace qb::classify
