/*
 * Decides what kind of subtitle a track is from its title, flags and cues, and stores the result
 * in the track. The title is tried first, then text that opens like a commentary, then an SDH and
 * a forced score computed from one set of cue statistics, with full dialogue as the fallback.
 * Commentary found by either of the first two steps still gets an SDH check of its cues. The outer
 * function copies the verdict into the track and runs language detection last.
 */
#include "core/classify/content_verdict.h"

#include <algorithm>
#include <cmath>

#include "core/classify/language_detection.h"
#include "core/classify/text_patterns.h"
#include "core/classify/translation_and_commentary.h"
#include "core/support/number_text.h"
#include "core/support/unicode_text.h"

namespace qb::classify {

namespace {

using media::SubtitleKind;

constexpr double sdh_threshold = 0.45;
constexpr double sdh_sure = 0.5;
constexpr double forced_threshold = 0.65;
constexpr double confidence_cap = 0.95;
constexpr std::int64_t long_gap_ms = 60000;

// The negated test also turns NaN into 0. Rounding to six decimals keeps floating-point noise out
// of the threshold tests: a sum a hair under 0.45 becomes exactly the constant and passes.
double limit_score(double score) {
    if (!(score > 0)) return 0.0;  // also -0.0, which would print as "-0.00"
    if (score >= 1) return 1.0;
    return std::round(score * 1e6) / 1e6;
}

double share(std::size_t count, std::size_t total) {
    return total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
}

// Tests each line by itself, so a label on the second line of a cue counts too. Without a newline
// left, substr takes the whole rest, and the last line is tested before the loop ends.
bool has_speaker_line(std::string_view text) {
    while (true) {
        const auto line_end = text.find('\n');
        if (SPEAKER_LABEL_RE->is_match(text.substr(0, line_end))) return true;
        if (line_end == std::string_view::npos) return false;
        text.remove_prefix(line_end + 1);
    }
}

// A language note in capitals does not count, but another match in the same text still can.
bool has_sound_description(std::string_view text) {
    return std::ranges::any_of(CAPS_SOUND_CUE_RE->find_all(text),
                               [](const support::Match& match) { return !LANGUAGE_NOTE_RE->is_match(match.text); });
}

bool says_forced(std::string_view title, bool forced) { return forced || FORCED_TITLE_RE->is_match(title); }

bool says_sdh(std::string_view title, bool hearing_impaired) {
    return hearing_impaired || SDH_TITLE_RE->is_match(title);
}

std::string ratios_text(const CueStatistics& stats, std::string_view separator) {
    return "bracket_ratio=" + support::fixed_decimals(stats.bracket_ratio, 2) + std::string(separator) +
           "paren_caps_ratio=" + support::fixed_decimals(stats.paren_caps_ratio, 2) + std::string(separator) +
           "speaker_ratio=" + support::fixed_decimals(stats.speaker_ratio, 2) + std::string(separator) +
           "music_ratio=" + support::fixed_decimals(stats.music_ratio, 2);
}

}  // namespace

CueStatistics cue_statistics(const std::vector<media::SubtitleCue>& cues, std::int64_t file_length_ms,
                             bool ocr_sampled) {
    CueStatistics stats;
    stats.cue_count = cues.size();
    // A length below 1 ms is taken as 1 ms, which avoids a division by zero and makes the rate
    // enormous: 10 cues give 600000 per minute. A track with cues in a file of unknown length
    // therefore never looks sparse.
    const double length = static_cast<double>(file_length_ms < 1 ? 1 : file_length_ms);
    stats.cues_per_minute = static_cast<double>(cues.size()) / (length / 60000.0);

    if (file_length_ms >= 1) {
        double covered = 0;
        for (const auto& cue : cues) {
            // A hostile file can put the two times anywhere; the difference
            // is taken in floating point so it cannot overflow.
            const double duration = static_cast<double>(cue.end_ms) - static_cast<double>(cue.start_ms);
            // A cue that ends before it starts adds nothing. Overlapping cues are each counted in
            // full, so the duty cycle can exceed 1.
            if (duration > 0) covered += duration;
        }
        stats.duty_cycle = covered / static_cast<double>(file_length_ms);
    }

    // Gaps are taken between neighbours in list order, which assumes cues sorted by time. Five
    // cues have four gaps, so one long gap gives 0.25; a gap of exactly 60 seconds is not long.
    if (cues.size() >= 2) {
        std::size_t long_gaps = 0;
        for (std::size_t i = 0; i + 1 < cues.size(); ++i) {
            const double gap = static_cast<double>(cues[i + 1].start_ms) - static_cast<double>(cues[i].end_ms);
            if (gap > static_cast<double>(long_gap_ms)) ++long_gaps;
        }
        stats.long_gap_ratio = share(long_gaps, cues.size() - 1);
    }

    std::size_t texts = 0, brackets = 0, parens = 0, music = 0, speakers = 0;
    for (const auto& cue : cues) {
        // Blank cues are left out of the shares below, yet they still count in cue_count and
        // cues_per_minute.
        if (support::trim_unicode(cue.text).empty()) continue;
        ++texts;
        const std::string_view text = cue.text;
        if (BRACKET_CUE_RE->is_match(text)) ++brackets;
        if (CAPITAL_PAREN_RE->is_match(text)) ++parens;
        // The looser OCR pattern is tried only on sampled OCR text. A cue may raise several of
        // these counters, but each at most once.
        if (MUSIC_NOTE_RE->is_match(text) || (ocr_sampled && OCR_MUSIC_LINE_RE->is_match(text))) ++music;
        if (has_speaker_line(text)) ++speakers;
        if (ocr_sampled && has_sound_description(text)) ++stats.sound_description_count;
    }
    stats.bracket_ratio = share(brackets, texts);
    stats.paren_caps_ratio = share(parens, texts);
    stats.music_ratio = share(music, texts);
    stats.speaker_ratio = share(speakers, texts);
    return stats;
}

// Each share counts in full from its divisor on: brackets in 6% of the texts give 0.4 plus the
// 0.15 bonus, so 0.55. A title or flag alone gives 0.35, short of the 0.45 threshold; a music
// share of 0.03 adds the missing 0.1.
double sdh_score(const CueStatistics& stats, std::string_view title, bool hearing_impaired) {
    // 1. Brackets, capitalised parentheses, music and speaker labels.
    double score = std::min(stats.bracket_ratio / 0.06, 1.0) * 0.4 +
                   std::min(stats.paren_caps_ratio / 0.05, 1.0) * 0.4 + std::min(stats.music_ratio / 0.03, 1.0) * 0.1 +
                   std::min(stats.speaker_ratio / 0.08, 1.0) * 0.25;
    // 2. A steady share of annotations, short of every line being one.
    const double annotated = std::max(stats.bracket_ratio, stats.paren_caps_ratio);
    // A track with nearly every text in brackets gets no bonus and keeps 0.4 from them, which is
    // under the SDH threshold unless something else adds to it.
    if (annotated >= 0.06 && annotated < 0.9) score += 0.15;
    // 3. Sampled OCR lines with a sound description on a dense track.
    if (stats.cues_per_minute > 6 && stats.sound_description_count > 0) score = std::max(score, 0.6);
    // 4. The title or flag.
    if (says_sdh(title, hearing_impaired)) score += 0.35;
    return limit_score(score);
}

// Three cues per minute score 0.6, just short of the 0.65 threshold, and many long silences lift
// that to 0.7. On a dense track the title or flag alone gives only 0.35. Sums below zero end as 0.
double forced_score(const CueStatistics& stats, std::string_view title, bool forced) {
    // 1. Sparse tracks are forced ones.
    double score = 0.0;
    // An empty cue list has a rate of 0 and lands here, scoring 0.9.
    if (stats.cues_per_minute <= 2) {
        score = 0.9;
    } else if (stats.cues_per_minute <= 4) {
        score = 0.6;
    } else if (stats.cues_per_minute <= 6) {
        score = 0.3;
    }
    // 2. Much of the screen time covered.
    if (stats.duty_cycle > 0.12) score -= 0.4;
    // 3. Many long silences.
    if (stats.long_gap_ratio > 0.15) score += 0.1;
    // 4. The title or flag.
    if (says_forced(title, forced)) score += 0.35;
    return limit_score(score);
}

std::optional<ContentVerdict> title_signs_songs_verdict(std::string_view title) {
    // Tested before signs and songs, so a title that matches both patterns becomes commentary.
    if (COMMENTARY_TITLE_RE->is_match(title)) {
        return ContentVerdict{
            {"title '" + std::string(title) + "' matches commentary pattern"}, 0.95, SubtitleKind::Commentary, false};
    }
    if (SIGNS_SONGS_TITLE_RE->is_match(title)) {
        return ContentVerdict{{"title '" + std::string(title) + "' matches signs/songs or on-screen-text pattern"},
                              0.9,
                              SubtitleKind::OnScreenText,
                              false};
    }
    return std::nullopt;
}

// Adds only the SDH reading and its sentence; the kind, the confidence and the earlier evidence
// pass through unchanged.
ContentVerdict cue_style_scores(ContentVerdict verdict, std::string_view title, bool hearing_impaired,
                                const std::vector<media::SubtitleCue>& cues, std::int64_t file_length_ms,
                                bool ocr_sampled) {
    const CueStatistics stats = cue_statistics(cues, file_length_ms, ocr_sampled);
    const double score = sdh_score(stats, title, hearing_impaired);
    if (score >= sdh_threshold) {
        verdict.reads_as_sdh = true;
        verdict.evidence.push_back("also reads as SDH (sdh_score=" + support::fixed_decimals(score, 2) + "; " +
                                   ratios_text(stats, ", ") +
                                   ") — a commentary subtitled for deaf and hard-of-hearing viewers, so it "
                                   "is flagged hearing-impaired as well as commentary");
    }
    return verdict;
}

ContentVerdict classify_subtitle_content(const ContentInput& in) {
    // 1. The title alone may settle it.
    if (auto by_title = title_signs_songs_verdict(in.title)) {
        // An on-screen-text title ends the matter without a look at the cues.
        if (by_title->kind != SubtitleKind::Commentary) return *by_title;
        return cue_style_scores(std::move(*by_title), in.title, in.hearing_impaired, in.cues, in.file_length_ms,
                                in.ocr_sampled);
    }

    // 2. Text that reads like a commentary.
    CommentaryScore commentary = commentary_intro_score(in.cues, in.ocr_sampled);
    if (commentary.score >= 0.6) {
        // Scores from 0.6 to 1 become confidences from 0.77 to 0.95.
        ContentVerdict verdict{std::move(commentary.evidence), std::min(0.45 * commentary.score + 0.5, confidence_cap),
                               SubtitleKind::Commentary, false};
        return cue_style_scores(std::move(verdict), in.title, in.hearing_impaired, in.cues, in.file_length_ms,
                                in.ocr_sampled);
    }

    // 3. The measures and the two scores.
    const CueStatistics stats = cue_statistics(in.cues, in.file_length_ms, in.ocr_sampled);
    const double sdh = sdh_score(stats, in.title, in.hearing_impaired);
    const double forced = forced_score(stats, in.title, in.forced);
    const bool has_text = std::ranges::any_of(
        in.cues, [](const media::SubtitleCue& cue) { return !support::trim_unicode(cue.text).empty(); });

    ContentVerdict verdict;
    // These two sentences record what the label claims and are added whatever the decision below
    // turns out to be.
    if (says_forced(in.title, in.forced)) verdict.evidence.push_back("title/flag indicates forced");
    if (says_sdh(in.title, in.hearing_impaired)) verdict.evidence.push_back("title/flag indicates SDH");
    verdict.evidence.push_back("cues/min=" + support::fixed_decimals(stats.cues_per_minute, 1) +
                               ", duty_cycle=" + support::fixed_decimals(stats.duty_cycle * 100, 1) +
                               "%, forced_score=" + support::fixed_decimals(forced, 2) +
                               ", sdh_score=" + support::fixed_decimals(sdh, 2));
    // With no readable text all four ratios are 0 and would tell the user nothing.
    if (has_text) verdict.evidence.push_back(ratios_text(stats, ", "));

    // 4. Decide.
    const auto forced_decision = [&] {
        // The forced score only establishes that the track is a partial one; this call picks the
        // kind. The confidence is the weaker of the two: a forced score of 0.7 gives 0.85, unless
        // the translation verdict is less sure.
        TranslationVerdict translation = translation_or_on_screen(in.cues);
        verdict.kind = translation.kind;
        for (auto& sentence : translation.evidence) verdict.evidence.push_back(std::move(sentence));
        verdict.confidence = std::min(forced * 0.5 + 0.5, translation.confidence);
    };
    if (sdh >= sdh_threshold) {
        // Both shares under 0.06 mean that brackets and parentheses alone did not carry the score,
        // so the user is told how few lines the SDH reading leans on.
        if (stats.sound_description_count > 0 && stats.cues_per_minute > 6 && stats.bracket_ratio < 0.06 &&
            stats.paren_caps_ratio < 0.06) {
            const std::size_t count = stats.sound_description_count;
            verdict.evidence.push_back(
                std::to_string(count) + " of the sampled lines " + (count == 1 ? "is" : "are") +
                " a sound description in capitals, which a dialogue track doesn't have, so it reads as SDH "
                "— less certain than a track where several lines do");
        }
        // SDH 0.48 with forced 0.7 goes to the forced branch, while SDH 0.5 with the same forced
        // score stays SDH.
        if (forced < forced_threshold || sdh >= sdh_sure) {
            verdict.kind = SubtitleKind::Sdh;
            // Runs from 0.675 at the threshold to 0.95 at a full score.
            verdict.confidence = sdh * 0.5 + 0.45;
        } else {
            forced_decision();
        }
    } else if (forced >= forced_threshold) {
        forced_decision();
    } else {
        // The nearer the track came to being forced, the less sure this is: a forced score of 0
        // gives 0.75 and 0.3 gives 0.66.
        verdict.kind = SubtitleKind::Full;
        verdict.confidence = 0.75 - 0.3 * forced;
    }

    // 5. Never surer than 0.95 from the contents alone.
    verdict.confidence = std::min(verdict.confidence, confidence_cap);

    // 6. Pictures that could not be read.
    if (in.is_image_based && !has_text) {
        verdict.evidence.push_back("image-based track with no OCR text: confidence reduced");
        // Applied after the cap, so even a verdict at 0.95 drops to 0.7125.
        verdict.confidence *= 0.75;
    }

    // 7. The verdict.
    verdict.reads_as_sdh = sdh >= sdh_threshold;
    // The SDH reading depends on the score alone, so it stays set when the forced branch chose the
    // kind.
    return verdict;
}

void subtitle_content_verdict(media::SubtitleTrack& track, std::int64_t file_length_ms) {
    subtitle_content_verdict(track, file_length_ms, cld2_language_identifier());
}

void subtitle_content_verdict(media::SubtitleTrack& track, std::int64_t file_length_ms,
                              const LanguageIdentifier& identifier) {
    // The input refers to the track's own cues instead of copying them, so the track is changed
    // only after the verdict has been returned.
    ContentVerdict verdict = classify_subtitle_content({
        .title = track.name,
        .forced = track.flags.forced,
        .hearing_impaired = track.flags.hearing_impaired,
        .cues = track.cues,
        .file_length_ms = file_length_ms,
        .is_image_based = track.is_image_based,
        .ocr_sampled = track.has_ocr_text,
    });
    track.kind = verdict.kind;
    track.sdh_text = verdict.reads_as_sdh;
    track.confidence = verdict.confidence;
    // Evidence is appended, never cleared, so a second call on the same track repeats its
    // sentences unless the caller removes them first.
    for (auto& sentence : verdict.evidence) track.evidence.push_back(std::move(sentence));
    detect_subtitle_language(track, identifier);
}

}  // namespace qb::classify
