/*
 * Checks how a subtitle track's cues are turned into a kind, a confidence and evidence lines.
 * cue_statistics measures the cues, sdh_score and forced_score weigh those measures with the title
 * and flags, classify_subtitle_content picks the kind from them, and subtitle_content_verdict
 * writes the outcome into a track. The tests follow that order, so a failure in an early one
 * usually explains later ones. Tracks are synthetic: spread sets the cue rate and hundred the
 * share of annotated lines, which makes each expected score a sum that can be done by hand.
 */
#include "core/classify/content_verdict.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/classify/language_detection.h"

namespace qb::classify {
namespace {

using media::SubtitleCue;
using media::SubtitleKind;

// Chosen for easy rates: 1200 cues give 12 a minute and 100 cues give 1 a minute.
constexpr std::int64_t hundred_minutes = 100 * 60000;

// `count` cues spread evenly over `length_ms`, each lasting `duration_ms`;
// texts[i % texts.size()] is cue i's text.
std::vector<SubtitleCue> spread(std::size_t count, std::int64_t length_ms, std::int64_t duration_ms,
                                const std::vector<std::string>& texts) {
    std::vector<SubtitleCue> cues;
    // Divides by count, and the loop takes i modulo the number of texts, so neither may be zero;
    // tests without cues pass an empty list instead. For 1200 cues over 100 minutes the step is
    // 5000 ms, and cues of 2000 ms then cover 40% of the file.
    const std::int64_t step = length_ms / static_cast<std::int64_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t start = static_cast<std::int64_t>(i) * step;
        cues.push_back({.start_ms = start, .end_ms = start + duration_ms, .text = texts[i % texts.size()]});
    }
    return cues;
}

// A list of 100 texts: the given ones first, plain dialogue after.
std::vector<std::string> hundred(std::initializer_list<std::pair<std::string, int>> parts) {
    std::vector<std::string> texts;
    // Each count reads as a percentage as long as the number of cues is a multiple of 100. With
    // 1200 cues the list is repeated 12 times, so a count of 1 gives 12 such cues.
    for (const auto& [text, count] : parts) texts.insert(texts.end(), count, text);
    while (texts.size() < 100) texts.push_back("we should go home now");
    return texts;
}

// Never suggests a language, so the verdict on a track can be tested without a language detector
// having any influence.
class NoIdentifier final : public LanguageIdentifier {
public:
    std::optional<media::SuggestedLanguage> identify(std::string_view,
                                                     std::span<const std::string_view>) const override {
        return std::nullopt;
    }
};

// Defaults describe a plain text track of 100 minutes without flags. The four bools are
// positional, in the order forced, hearing-impaired, image-based, OCR sampled.
ContentVerdict classify(std::string_view title, const std::vector<SubtitleCue>& cues,
                        std::int64_t length = hundred_minutes, bool forced = false, bool hi = false, bool image = false,
                        bool sampled = false) {
    return classify_subtitle_content({.title = title,
                                      .forced = forced,
                                      .hearing_impaired = hi,
                                      .cues = cues,
                                      .file_length_ms = length,
                                      .is_image_based = image,
                                      .ocr_sampled = sampled});
}

TEST(CueStatistics, measures_density_coverage_gaps_and_annotation_shares) {
    std::vector<SubtitleCue> cues = {
        {.start_ms = 0, .end_ms = 2000, .text = "[DOOR SLAMS]"},
        {.start_ms = 1000, .end_ms = 500, .text = "JOHN: Hi"},        // backwards: no coverage, gap 0
        {.start_ms = 70000, .end_ms = 71000, .text = "(Laughs) ha"},  // 69.5 s after the previous end
        {.start_ms = 72000, .end_ms = 73000, .text = "  "},
        {.start_ms = 74000, .end_ms = 75000, .text = "\u266A la la"},
    };
    // Covered time is 2000 + 0 + 1000 + 1000 + 1000 = 5000 ms. Five cues have four gaps between
    // them, one of them long, hence 0.25. The annotation shares divide by the 4 cues that have
    // text, not by all 5.
    const auto stats = cue_statistics(cues, 120000, false);
    EXPECT_EQ(stats.cue_count, 5u);
    EXPECT_DOUBLE_EQ(stats.cues_per_minute, 2.5);
    EXPECT_DOUBLE_EQ(stats.duty_cycle, 5000.0 / 120000.0);
    EXPECT_DOUBLE_EQ(stats.long_gap_ratio, 0.25);
    EXPECT_DOUBLE_EQ(stats.bracket_ratio, 0.25);
    EXPECT_DOUBLE_EQ(stats.paren_caps_ratio, 0.25);
    EXPECT_DOUBLE_EQ(stats.speaker_ratio, 0.25);
    EXPECT_DOUBLE_EQ(stats.music_ratio, 0.25);
    EXPECT_EQ(stats.sound_description_count, 0u);

    const auto no_length = cue_statistics(cues, 0, false);
    // A file length of zero is treated as 1 ms for the rate, which avoids a division by zero,
    // while the duty cycle is simply 0.
    EXPECT_DOUBLE_EQ(no_length.cues_per_minute, 5 * 60000.0);
    EXPECT_DOUBLE_EQ(no_length.duty_cycle, 0.0);
    // Without cues there are no gaps and no texts to divide by, and the ratios must come out as 0
    // instead of NaN.
    const auto empty = cue_statistics({}, 1000, false);
    EXPECT_DOUBLE_EQ(empty.long_gap_ratio, 0.0);
    EXPECT_DOUBLE_EQ(empty.bracket_ratio, 0.0);
}

TEST(CueStatistics, sound_descriptions_and_ocr_music_lines_count_only_for_ocr_samples) {
    const std::vector<SubtitleCue> cues = {
        {.start_ms = 0, .end_ms = 1000, .text = "[DOOR SLAMS] Get down!"},
        {.start_ms = 2000, .end_ms = 3000, .text = "[IN FRENCH] Bonjour"},
        {.start_ms = 4000, .end_ms = 5000, .text = "J Singing in the rain J"},
        {.start_ms = 6000, .end_ms = 7000, .text = "[IN FRENCH] (PHONE RINGS)"},
    };
    const auto text_track = cue_statistics(cues, 60000, false);
    EXPECT_EQ(text_track.sound_description_count, 0u);
    EXPECT_DOUBLE_EQ(text_track.music_ratio, 0.0);
    const auto ocr_track = cue_statistics(cues, 60000, true);
    // "[IN FRENCH]" tells the language, not a sound, so the second cue does not count; the last
    // one does because of "(PHONE RINGS)". The line between two capital J's is taken for a music
    // line, 1 of 4.
    EXPECT_EQ(ocr_track.sound_description_count, 2u);
    EXPECT_DOUBLE_EQ(ocr_track.music_ratio, 0.25);
}

// Builds each score from its parts. Brackets give 0.2 at 3% and 0.4 at 6%, where their part stops
// growing; 2% of parentheses give 0.16.
TEST(ContentScores, sdh_and_forced_arithmetic) {
    CueStatistics stats;
    stats.cues_per_minute = 12;
    stats.bracket_ratio = 0.03;
    stats.paren_caps_ratio = 0.02;
    EXPECT_DOUBLE_EQ(sdh_score(stats, "", false), 0.36);  // 0.2 + 0.16, no bonus below 0.06
    stats.bracket_ratio = 0.06;
    EXPECT_DOUBLE_EQ(sdh_score(stats, "", false), 0.71);  // 0.4 + 0.16 + 0.15
    // The title adds 0.35 to 0.71, and the sum of 1.06 is capped at 1.
    EXPECT_DOUBLE_EQ(sdh_score(stats, "SDH", false), 1.0);
    stats.bracket_ratio = 0.95;
    EXPECT_DOUBLE_EQ(sdh_score(stats, "", false), 0.56);  // every line annotated: no bonus
    stats = {};
    stats.cues_per_minute = 7;
    stats.sound_description_count = 1;
    // One sound description lifts the score to at least 0.6. It is a floor rather than an
    // addition, whereas the hearing-impaired flag adds its 0.35 on top.
    EXPECT_DOUBLE_EQ(sdh_score(stats, "", false), 0.6);
    EXPECT_DOUBLE_EQ(sdh_score(stats, "", true), 0.95);
    stats.speaker_ratio = 0.08;
    stats.music_ratio = 0.015;
    EXPECT_DOUBLE_EQ(sdh_score(stats, "", false), 0.6);  // 0.25 + 0.05 raised to 0.6

    // The rate alone gives 0.9 up to 2 cues a minute, 0.6 up to 4, 0.3 up to 6 and nothing above.
    // A duty cycle over 0.12 takes off 0.4, many long gaps add 0.1 and the flag adds 0.35; only
    // the final sum is held between 0 and 1. The last row is 0.3 - 0.4 + 0.1 + 0.35 = 0.35.
    struct ForcedCase {
        double cpm, duty, long_gaps;
        bool flag;
        double score;
    } forced_cases[] = {
        {0, 0, 0, false, 0.9}, {2, 0, 0, false, 0.9},    {2.01, 0, 0, false, 0.6},  {4, 0, 0, false, 0.6},
        {6, 0, 0, false, 0.3}, {6.01, 0, 0, false, 0.0}, {1, 0.13, 0, false, 0.5},  {1, 0.12, 0.16, false, 1.0},
        {0, 0, 0, true, 1.0},  {12, 0.4, 0, false, 0.0}, {5, 0.2, 0.2, true, 0.35},
    };
    for (const auto& c : forced_cases) {
        CueStatistics s;
        s.cues_per_minute = c.cpm;
        s.duty_cycle = c.duty;
        s.long_gap_ratio = c.long_gaps;
        EXPECT_NEAR(forced_score(s, "", c.flag), c.score, 1e-9) << c.cpm << " " << c.duty;
    }
    CueStatistics titled;
    titled.cues_per_minute = 30;
    // At 30 cues a minute the rate gives nothing, so the title's 0.35 stands alone.
    EXPECT_DOUBLE_EQ(forced_score(titled, "Signs only", false), 0.35);
}

TEST(ClassifySubtitleContent, titles_settle_signs_and_commentary_before_any_cue) {
    // An empty cue list would otherwise be judged by its forced score, so this shows that the
    // title is decisive by itself.
    const auto signs = classify("Signs & Songs", {});
    EXPECT_EQ(signs.kind, SubtitleKind::OnScreenText);
    EXPECT_DOUBLE_EQ(signs.confidence, 0.9);
    EXPECT_EQ(signs.evidence,
              (std::vector<std::string>{"title 'Signs & Songs' matches signs/songs or on-screen-text pattern"}));

    const auto plain = classify("Commentary", spread(1200, hundred_minutes, 2000, {"we should go"}));
    EXPECT_EQ(plain.kind, SubtitleKind::Commentary);
    EXPECT_DOUBLE_EQ(plain.confidence, 0.95);
    EXPECT_FALSE(plain.reads_as_sdh);
    // The title line is the only evidence: no statistics are reported for a commentary title.
    EXPECT_EQ(plain.evidence, (std::vector<std::string>{"title 'Commentary' matches commentary pattern"}));

    // The SDH score is still worked out behind a commentary title: 6% brackets and 2% parentheses
    // give 0.71. It sets reads_as_sdh and adds a line but changes neither kind nor confidence.
    const auto sdh =
        classify("Commentary", spread(1200, hundred_minutes, 2000, hundred({{"[laughs] yes", 6}, {"(Sighs) no", 2}})));
    EXPECT_EQ(sdh.kind, SubtitleKind::Commentary);
    EXPECT_DOUBLE_EQ(sdh.confidence, 0.95);
    EXPECT_TRUE(sdh.reads_as_sdh);
    ASSERT_EQ(sdh.evidence.size(), 2u);
    EXPECT_EQ(sdh.evidence[1],
              "also reads as SDH (sdh_score=0.71; bracket_ratio=0.06, paren_caps_ratio=0.02, "
              "speaker_ratio=0.00, music_ratio=0.00) — a commentary subtitled for deaf and hard-of-hearing "
              "viewers, so it is flagged hearing-impaired as well as commentary");
}

// At 1 cue a minute these tracks would also have a forced score of 0.9, so signs of commentary in
// the text must be weighed before the forced decision.
TEST(ClassifySubtitleContent, commentary_found_in_the_text) {
    const auto verdict =
        classify("", spread(100, hundred_minutes, 2000,
                            hundred({{"Welcome to the commentary track.", 1}, {"The director shot this twice.", 10}})));
    EXPECT_EQ(verdict.kind, SubtitleKind::Commentary);
    EXPECT_DOUBLE_EQ(verdict.confidence, 0.95);  // 0.45 × 1.0 + 0.5 capped
    EXPECT_EQ(verdict.evidence.size(), 2u);
    // A single greeting among 100 cues is enough, with a lower commentary score of 0.65: 0.45 ×
    // 0.65 + 0.5 = 0.7925.
    const auto weaker = classify("", spread(100, hundred_minutes, 2000, hundred({{"Welcome to this evening.", 1}})));
    EXPECT_EQ(weaker.kind, SubtitleKind::Commentary);
    EXPECT_DOUBLE_EQ(weaker.confidence, 0.45 * 0.65 + 0.5);
}

TEST(ClassifySubtitleContent, a_dense_plain_track_is_full) {
    const auto cues = spread(1200, hundred_minutes, 2000, {"we should go home now"});
    const auto verdict = classify("", cues);
    EXPECT_EQ(verdict.kind, SubtitleKind::Full);
    // 0.75 is the confidence of a full track reached because neither the forced nor the SDH score
    // was high enough.
    EXPECT_DOUBLE_EQ(verdict.confidence, 0.75);
    EXPECT_FALSE(verdict.reads_as_sdh);
    EXPECT_EQ(
        verdict.evidence,
        (std::vector<std::string>{"cues/min=12.0, duty_cycle=40.0%, forced_score=0.00, sdh_score=0.00",
                                  "bracket_ratio=0.00, paren_caps_ratio=0.00, speaker_ratio=0.00, music_ratio=0.00"}));

    // A title alone scores 0.35, too little for SDH without annotations in the text. The kind and
    // confidence stay the same, and the title line goes ahead of the statistics.
    const auto titled = classify("SDH", cues);
    EXPECT_EQ(titled.kind, SubtitleKind::Full);
    EXPECT_DOUBLE_EQ(titled.confidence, 0.75);
    EXPECT_EQ(titled.evidence[0], "title/flag indicates SDH");
    EXPECT_EQ(titled.evidence[1], "cues/min=12.0, duty_cycle=40.0%, forced_score=0.00, sdh_score=0.35");
}

// Both tracks have 2% parentheses and differ only in brackets. At 3% the score is 0.2 + 0.16 =
// 0.36; at 6% the bracket part doubles and the 0.15 bonus joins in, giving 0.71.
TEST(ClassifySubtitleContent, brackets_in_six_percent_of_lines_make_sdh) {
    const auto three =
        classify("", spread(1200, hundred_minutes, 2000, hundred({{"[door slams]", 3}, {"(Laughs quietly) yes", 2}})));
    EXPECT_EQ(three.kind, SubtitleKind::Full);
    EXPECT_NE(three.evidence[0].find("sdh_score=0.36"), std::string::npos);

    const auto six =
        classify("", spread(1200, hundred_minutes, 2000, hundred({{"[door slams]", 6}, {"(Laughs quietly) yes", 2}})));
    EXPECT_EQ(six.kind, SubtitleKind::Sdh);
    // For SDH the confidence is half the score plus 0.45, here 0.805.
    EXPECT_DOUBLE_EQ(six.confidence, 0.71 * 0.5 + 0.45);
    EXPECT_TRUE(six.reads_as_sdh);
}

TEST(ClassifySubtitleContent, no_cues_goes_to_the_forced_decision) {
    const auto verdict = classify("", {});
    EXPECT_EQ(verdict.kind, SubtitleKind::ForeignLanguage);
    // With no text there is nothing to tell translated dialogue from captions, so foreign language
    // is the fallback, at a confidence of only 0.5.
    EXPECT_DOUBLE_EQ(verdict.confidence, 0.5);
    ASSERT_EQ(verdict.evidence.size(), 2u);
    EXPECT_EQ(verdict.evidence[0], "cues/min=0.0, duty_cycle=0.0%, forced_score=0.90, sdh_score=0.00");
    EXPECT_TRUE(verdict.evidence[1].starts_with("no text available"));

    // Fixes the order of the evidence: forced, then SDH, then the statistics. The forced score is
    // 0.9 + 0.35, capped at 1.
    const auto flagged = classify("", {}, hundred_minutes, true, true);
    EXPECT_EQ(flagged.evidence[0], "title/flag indicates forced");
    EXPECT_EQ(flagged.evidence[1], "title/flag indicates SDH");
    EXPECT_EQ(flagged.evidence[2], "cues/min=0.0, duty_cycle=0.0%, forced_score=1.00, sdh_score=0.35");
}

TEST(ClassifySubtitleContent, a_weak_sdh_score_yields_to_a_strong_forced_score) {
    // 100 cues in 100 minutes: forced 0.9; SDH title 0.35 + speaker labels 0.125.
    const auto cues = spread(100, hundred_minutes, 2000, hundred({{"JOHN: where are you going", 4}}));
    const auto verdict = classify("SDH", cues);
    EXPECT_EQ(verdict.kind, SubtitleKind::ForeignLanguage);
    EXPECT_DOUBLE_EQ(verdict.confidence, 0.65);
    // reads_as_sdh follows the SDH score on its own, so it stays true although the forced decision
    // chose the kind.
    EXPECT_TRUE(verdict.reads_as_sdh);
    // The score of 0.475 appears as 0.47 in the two-decimal text.
    EXPECT_NE(verdict.evidence[1].find("forced_score=0.90, sdh_score=0.47"), std::string::npos);
    EXPECT_EQ(verdict.evidence.back(), "mostly sentence-like text -> treated as a translation of spoken dialogue");

    // Captions instead of dialogue: on-screen text.
    const auto captions = classify("", spread(60, hundred_minutes, 1500, {"PARIS, 1944", "THREE DAYS LATER"}));
    // 60 cues in 100 minutes are 0.6 a minute, so the track is forced; that its texts are captions
    // and not sentences then selects on-screen text.
    EXPECT_EQ(captions.kind, SubtitleKind::OnScreenText);
    EXPECT_DOUBLE_EQ(captions.confidence, 0.65);
}

TEST(ClassifySubtitleContent, one_sound_description_in_an_ocr_sample_reads_as_sdh_with_a_sentence) {
    // Brackets in 1% of the lines are far below what SDH normally needs, so only the floor of 0.6
    // for a sound description can decide here.
    const auto texts = hundred({{"[GUNSHOT]", 1}});
    const auto cues = spread(1200, hundred_minutes, 2000, texts);
    const auto ocr = classify("", cues, hundred_minutes, false, false, true, true);
    EXPECT_EQ(ocr.kind, SubtitleKind::Sdh);
    EXPECT_DOUBLE_EQ(ocr.confidence, 0.6 * 0.5 + 0.45);
    EXPECT_EQ(ocr.evidence.back(),
              "12 of the sampled lines are a sound description in capitals, which a dialogue track doesn't "
              "have, so it reads as SDH — less certain than a track where several lines do");

    // 100 cues use the list once, giving exactly one sound description and the singular wording.
    // The shorter length keeps the rate at 10 a minute, too dense to look forced.
    std::vector<SubtitleCue> one = spread(100, 10 * 60000, 2000, texts);  // 10 cues a minute
    const auto single = classify("", one, 10 * 60000, false, false, true, true);
    EXPECT_TRUE(single.evidence.back().starts_with("1 of the sampled lines is a sound description"));

    // The same cues from a text track stay full: the floor applies to OCR samples, where one hit
    // may stand for many unread lines.
    const auto text_track = classify("", cues);
    EXPECT_EQ(text_track.kind, SubtitleKind::Full);
    EXPECT_EQ(text_track.evidence.back().find("sound description"), std::string::npos);
}

TEST(ClassifySubtitleContent, unread_pictures_lower_the_confidence_and_drop_the_ratio_sentence) {
    const auto cues = spread(1200, hundred_minutes, 2000, {""});
    const auto verdict = classify("", cues, hundred_minutes, false, false, true, false);
    EXPECT_EQ(verdict.kind, SubtitleKind::Full);
    // The usual 0.75 for a full track is multiplied by 0.75, giving 0.5625. The rate and duty
    // cycle need only cue times, so they are still reported; shares of annotated lines would mean
    // nothing without text.
    EXPECT_DOUBLE_EQ(verdict.confidence, 0.75 * 0.75);
    EXPECT_EQ(verdict.evidence,
              (std::vector<std::string>{"cues/min=12.0, duty_cycle=40.0%, forced_score=0.00, sdh_score=0.00",
                                        "image-based track with no OCR text: confidence reduced"}));
}

TEST(ClassifySubtitleContent, the_confidence_never_exceeds_0_95_before_the_picture_reduction) {
    const auto cues = spread(1200, hundred_minutes, 2000, hundred({{"[door slams]", 10}, {"(Sighs) no", 10}}));
    const auto verdict = classify("SDH", cues);
    EXPECT_EQ(verdict.kind, SubtitleKind::Sdh);
    EXPECT_DOUBLE_EQ(verdict.confidence, 0.95);  // 1.0 × 0.5 + 0.45
}

// The first cue's length and the gap before the last cue both exceed what a signed 64-bit integer
// holds, so plain subtraction would be undefined behaviour.
TEST(ClassifySubtitleContent, extreme_cue_times_do_not_overflow) {
    const std::vector<SubtitleCue> cues = {
        {.start_ms = INT64_MIN, .end_ms = INT64_MAX, .text = "a"},
        {.start_ms = INT64_MIN, .end_ms = INT64_MIN, .text = "b"},
        {.start_ms = INT64_MAX, .end_ms = INT64_MAX, .text = "c"},
    };
    const auto stats = cue_statistics(cues, 1000, false);
    // The duty cycle is not capped: a cue longer than the file pushes it above 1.
    EXPECT_GT(stats.duty_cycle, 1.0);
    // Of the two gaps, the first runs backwards and counts as 0, and the second spans the whole
    // range and is long.
    EXPECT_DOUBLE_EQ(stats.long_gap_ratio, 0.5);
    EXPECT_LE(classify("", cues, 1000).confidence, 0.95);
}

TEST(SubtitleContentVerdict, sets_the_track_and_appends_after_earlier_evidence) {
    media::SubtitleTrack track;
    track.name = "English";
    track.language = "eng";
    track.cues = spread(1200, hundred_minutes, 2000, {"we should go home now"});
    // The earlier OCR line must stay first, with the two statistics lines added after it.
    track.evidence = {"OCR sampled 100 of 1200 cues"};
    // Starts from a stale true, so the check below proves that the flag is overwritten and not
    // merely left unset.
    track.sdh_text = true;
    subtitle_content_verdict(track, hundred_minutes, NoIdentifier());
    EXPECT_EQ(track.kind, SubtitleKind::Full);
    EXPECT_DOUBLE_EQ(track.confidence, 0.75);
    EXPECT_FALSE(track.sdh_text);
    ASSERT_EQ(track.evidence.size(), 3u);
    EXPECT_EQ(track.evidence[0], "OCR sampled 100 of 1200 cues");
    EXPECT_FALSE(track.suggested_language);
}

}  // namespace
}  // namespace qb::classify
