/*
 * Judges a track by the share of its cue texts that match certain patterns.
 * translation_or_on_screen sorts a partial track into one of three forced kinds, and
 * commentary_intro_score turns opening cues and vocabulary into a score; neither calls the other
 * or keeps any state. Both leave blank cues out of the count and return their measured shares as
 * evidence beside the result.
 */
#include "core/classify/translation_and_commentary.h"

#include <algorithm>
#include <span>

#include "core/classify/text_patterns.h"
#include "core/support/number_text.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::classify {

namespace {

// Limits the all-capitals test only: six words still pass, seven do not.
constexpr std::size_t caption_max_words = 6;
// A share of exactly 0.5 already counts as captions.
constexpr double caption_share = 0.5;
constexpr double other_bracket_share = 0.15;

// Expects text trimmed at both ends. A pattern match is enough at any length; only a line known by
// its capitals alone has to be short.
bool is_caption_like(std::string_view trimmed) {
    if (SPEAKING_LINE_RE->is_match(trimmed)) return true;
    if (TIME_CAPTION_RE->is_match(trimmed)) return true;
    if (BRACKET_ONLY_LINE_RE->is_match(trimmed)) return true;
    return support::split_unicode_white_space(trimmed).size() <= caption_max_words && is_all_capitals(trimmed);
}

}  // namespace

bool is_all_capitals(std::string_view text) {
    bool any_letter = false;
    for (const utf8::CodePoint c : utf8::code_points(text)) {
        // Digits, punctuation and spaces are passed over, so "PARIS, 1944" is all capitals while
        // "1944" is not, having no letter. Letters of scripts without case are not upper-case and
        // make the answer false.
        if (!support::is_unicode_alphabetic(c.value)) continue;
        any_letter = true;
        if (!support::is_unicode_uppercase(c.value)) return false;
    }
    return any_letter;
}

std::vector<std::string> normalized_cue_texts(const std::vector<media::SubtitleCue>& cues) {
    std::vector<std::string> texts;
    for (const auto& cue : cues) {
        // Line breaks inside a cue become single spaces too, so a pattern can match a phrase that
        // runs over two lines. Since blank cues are left out, positions in the result need not
        // match those in `cues`.
        std::string joined;
        for (std::string_view word : support::split_unicode_white_space(cue.text)) {
            if (!joined.empty()) joined.push_back(' ');
            joined += word;
        }
        if (!joined.empty()) texts.push_back(std::move(joined));
    }
    return texts;
}

TranslationVerdict translation_or_on_screen(const std::vector<media::SubtitleCue>& cues) {
    std::size_t n = 0;
    std::size_t captions = 0;
    std::size_t speaking = 0;
    std::size_t other_brackets = 0;
    for (const auto& cue : cues) {
        const std::string_view trimmed = support::trim_unicode(cue.text);
        if (trimmed.empty()) continue;
        ++n;
        // A speaking line counts both as a caption and as speaking, but never as another bracket.
        // Without that exclusion "[speaking French]" could pass for a sound description and turn
        // plain on-screen text into SDH.
        const bool is_speaking = SPEAKING_LINE_RE->is_match(trimmed);
        if (is_caption_like(trimmed)) ++captions;
        if (is_speaking) ++speaking;
        if (!is_speaking && BRACKET_CUE_RE->is_match(cue.text)) ++other_brackets;
    }
    // Keeps the divisions below away from zero and marks the default kind with a lower confidence
    // than a verdict based on text.
    if (n == 0) {
        return {0.5,
                media::SubtitleKind::ForeignLanguage,
                {"no text available to distinguish a translation from on-screen text; defaulting to "
                 "Foreign Language — check via Inspect subtitles"}};
    }
    // Ten cues with 6 captions, 2 of them speaking lines, and 2 other brackets give 0.60, 0.20 and
    // 0.20, which reads as on-screen SDH. With only 1 other bracket the share is 0.10, below 0.15,
    // and the result is on-screen text.
    const double caption_ratio = static_cast<double>(captions) / static_cast<double>(n);
    const double speaking_ratio = static_cast<double>(speaking) / static_cast<double>(n);
    const double other_bracket_ratio = static_cast<double>(other_brackets) / static_cast<double>(n);

    TranslationVerdict verdict{.confidence = 0.65};
    verdict.evidence.push_back(
        "caption_ratio=" + support::fixed_decimals(caption_ratio, 2) +
        " (short ALL-CAPS / '[speaking x]' / time-jump / bracketed-only phrasing), speaking_ratio=" +
        support::fixed_decimals(speaking_ratio, 2) +
        ", other_bracket_ratio=" + support::fixed_decimals(other_bracket_ratio, 2));
    // 1. Mostly sentences: a translation of spoken dialogue.
    if (caption_ratio < caption_share) {
        verdict.kind = media::SubtitleKind::ForeignLanguage;
        verdict.evidence.push_back("mostly sentence-like text -> treated as a translation of spoken dialogue");
        // 2. Captions with "[speaking x]" lines and separate sound brackets: on-screen SDH text.
    } else if (speaking_ratio > 0 && other_bracket_ratio >= other_bracket_share) {
        verdict.kind = media::SubtitleKind::OnScreenSdhText;
        verdict.evidence.push_back(
            "both language-caption cues ('[speaking x]') and separate sound-description brackets present");
        // 3. Otherwise captions: on-screen text.
    } else {
        verdict.kind = media::SubtitleKind::OnScreenText;
        verdict.evidence.push_back(
            "mostly short/all-caps/bracketed informational text, not sentence-like dialogue -> treated as "
            "on-screen text, not a translation");
    }
    return verdict;
}

CommentaryScore commentary_intro_score(const std::vector<media::SubtitleCue>& cues, bool sampled) {
    const std::vector<std::string> texts = normalized_cue_texts(cues);
    const std::size_t n = texts.size();
    // Without text the score is 0 with no evidence, and n can serve as a divisor from here on.
    if (n == 0) return {};
    // A sampled track's texts are spread over the whole track: only its first
    // two are opening cues.
    const std::size_t window = std::min<std::size_t>(sampled ? 2 : 6, n);
    const auto opening = std::span(texts).first(window);
    const bool intro =
        std::ranges::any_of(opening, [](const std::string& t) { return COMMENTARY_INTRO_RE->is_match(t); });
    // Looked for only when no introduction was found, so the two never both add to the score.
    const bool greeting =
        !intro && std::ranges::any_of(opening, [](const std::string& t) { return GREETING_RE->is_match(t); });
    std::size_t crew = 0;
    std::size_t film = 0;
    for (const auto& text : texts) {
        // A text matching both patterns counts as crew talk only, so one cue cannot raise both
        // shares.
        if (CREW_VOCABULARY_RE->is_match(text)) {
            ++crew;
        } else if (FILMMAKING_TALK_RE->is_match(text)) {
            ++film;
        }
    }
    const double production_talk_ratio = static_cast<double>(crew) / static_cast<double>(n);
    const double film_meta_ratio = static_cast<double>(film) / static_cast<double>(n);

    CommentaryScore result;
    if (intro) {
        result.evidence.push_back(
            "opening cues read like a commentary-track introduction (greeting, participant intro, or a "
            "speaker naming themselves and their production role)");
    }
    if (greeting) {
        result.evidence.push_back(
            "opening cues greet a room (\"hi, everyone\"), as commentary participants do and so do "
            "characters; not enough alone");
    }
    if (production_talk_ratio > 0) {
        result.evidence.push_back("production_talk_ratio=" + support::fixed_decimals(production_talk_ratio, 2) +
                                  " (director/producer/animation/storyboard-type vocabulary, well above "
                                  "what ordinary film dialogue contains)");
    }
    if (film_meta_ratio > 0) {
        result.evidence.push_back("film_meta_ratio=" + support::fixed_decimals(film_meta_ratio, 2) +
                                  " (lines talking about the film itself rather than lines spoken in it — "
                                  "\"in this film\", \"the camera\", shot descriptions)");
    }
    // Each share adds at most 0.65, reached at 6% crew talk or 15% film talk, so neither alone
    // gets beyond 0.65. In 100 texts with a greeting and 3 crew lines the score is 0.3 + 0.65 ×
    // 0.5 = 0.625; an introduction in place of the greeting makes it 0.975.
    const double base = intro ? 0.65 : (greeting ? 0.3 : 0.0);
    const double score =
        (base + 0.65 * std::min(1.0, production_talk_ratio / 0.06)) + 0.65 * std::min(1.0, film_meta_ratio / 0.15);
    // An introduction with full crew talk adds up to 1.3, so the sum is cut to 1.
    result.score = std::min(1.0, score);
    return result;
}

}  // namespace qb::classify
