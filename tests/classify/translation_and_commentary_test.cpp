/*
 * Feeds made-up subtitle cues to the functions that classify a track by its text, and pins their
 * verdicts, scores and evidence wording. Small builders turn lists of strings into timed cues, so
 * a test case is just its texts and the share of lines that match becomes a ratio. The larger
 * tests loop over tables of such cases and compare the result with the row's expected values. The
 * tests share no state and can run in any order. Evidence strings are compared whole or by their
 * start or end, so rewording one in the classifier fails here.
 */
#include "core/classify/translation_and_commentary.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qb::classify {
namespace {

using media::SubtitleCue;
using media::SubtitleKind;

// Cue i runs from i * 3000 to i * 3000 + 2000 ms, so the third is 6000 to 8000 and a one-second
// gap separates neighbours. Blank texts still become cues, which lets tests tell a track without
// text from one without cues.
std::vector<SubtitleCue> cues_three_seconds_apart(const std::vector<std::string>& texts) {
    std::vector<SubtitleCue> cues;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto t = static_cast<std::int64_t>(i) * 3000;
        cues.push_back({.start_ms = t, .end_ms = t + 2000, .text = texts[i]});
    }
    return cues;
}

// The count sets the ratios: 4 copies among 10 cues make 0.40.
std::vector<std::string> repeated(const std::string& text, std::size_t count) {
    return std::vector<std::string>(count, text);
}

// Parts keep their order, which matters for the commentary tests: what comes first lands in the
// opening cues.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(TranslationOrOnScreen, blank_cues_default_to_foreign_language_at_half_confidence) {
    // Three cues exist but hold only white space, so this reaches the fallback for a track without
    // usable text, not one for an empty list.
    const auto verdict = translation_or_on_screen(cues_three_seconds_apart({"", "  \n ", "\t"}));
    EXPECT_EQ(verdict.kind, SubtitleKind::ForeignLanguage);
    EXPECT_DOUBLE_EQ(verdict.confidence, 0.5);
    EXPECT_EQ(verdict.evidence,
              (std::vector<std::string>{"no text available to distinguish a translation from on-screen text; "
                                        "defaulting to Foreign Language — check via Inspect subtitles"}));
}

TEST(TranslationOrOnScreen, the_three_ratios_decide_the_kind) {
    const std::string sentences = "mostly sentence-like text -> treated as a translation of spoken dialogue";
    const std::string on_screen =
        "mostly short/all-caps/bracketed informational text, not sentence-like dialogue -> treated as "
        "on-screen text, not a translation";
    const std::string sdh_text =
        "both language-caption cues ('[speaking x]') and separate sound-description brackets present";
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        // A caption ratio of 0.50 is already enough for on-screen text, while 0.25 stays a
        // translation even with a speaking line. Among tracks full of captions, a speaking line
        // plus other brackets at 0.40 gives the SDH kind; with other brackets at 0.10 it stays
        // plain on-screen text.
        SubtitleKind kind;
        // Holds all three ratios in a fixed layout that the check below cuts by position, so the
        // first must be four characters wide, as in 0.67.
        std::string ratios;
        std::string second;
    } cases[] = {
        {"only speaking captions", repeated("[speaking French]", 4), SubtitleKind::OnScreenText,
         "1.00, speaking_ratio=1.00, other_bracket_ratio=0.00", on_screen},
        {"speaking, sounds and time jumps",
         joined({{"[speaking French]"}, repeated("[DOOR SLAMS]", 4), repeated("THREE DAYS LATER", 5)}),
         SubtitleKind::OnScreenSdhText, "1.00, speaking_ratio=0.10, other_bracket_ratio=0.40", sdh_text},
        {"speaking with few other brackets", joined({{"[speaking French]", "[DOOR SLAMS]"}, repeated("PARIS", 8)}),
         SubtitleKind::OnScreenText, "1.00, speaking_ratio=0.10, other_bracket_ratio=0.10", on_screen},
        {"ordinary dialogue", repeated("Where were you last night?", 6), SubtitleKind::ForeignLanguage,
         "0.00, speaking_ratio=0.00, other_bracket_ratio=0.00", sentences},
        {"dialogue with a speaking caption", joined({{"[speaking French]"}, repeated("Where were you last night?", 3)}),
         SubtitleKind::ForeignLanguage, "0.25, speaking_ratio=0.25, other_bracket_ratio=0.00", sentences},
        {"captions without any speaking line", joined({repeated("MEANWHILE", 2), {"Hello there, friend."}}),
         SubtitleKind::OnScreenText, "0.67, speaking_ratio=0.00, other_bracket_ratio=0.00", on_screen},
        {"exactly half captions",
         {"OK!", "I said okay."},
         SubtitleKind::OnScreenText,
         "0.50, speaking_ratio=0.00, other_bracket_ratio=0.00",
         on_screen},
    };
    for (const auto& c : cases) {
        const auto verdict = translation_or_on_screen(cues_three_seconds_apart(c.texts));
        EXPECT_EQ(verdict.kind, c.kind) << c.what;
        // The confidence is the same for each kind, even at the exact half; only the track without
        // text gets 0.5.
        EXPECT_DOUBLE_EQ(verdict.confidence, 0.65) << c.what;
        // Stops the test here when a line is absent, since both are indexed next.
        ASSERT_EQ(verdict.evidence.size(), 2u) << c.what;
        // The evidence puts an explanation between the first ratio and the others, so the row is
        // split around it: characters 0 to 3 are the caption ratio, and 21 is where the speaking
        // value starts, after a comma, a space and the 15 characters of its label.
        EXPECT_EQ(verdict.evidence[0],
                  "caption_ratio=" + c.ratios.substr(0, 4) +
                      " (short ALL-CAPS / '[speaking x]' / time-jump / bracketed-only phrasing), speaking_ratio=" +
                      c.ratios.substr(21))
            << c.what;
        EXPECT_EQ(verdict.evidence[1], c.second) << c.what;
    }
}

TEST(TranslationOrOnScreen, which_texts_count_as_captions) {
    struct Case {
        const char* text;
        // Six capitalised words still count and seven do not. Digits alone or letters without case
        // are no capitals, but a speaking line followed by a time jump counts.
        bool caption;
    } cases[] = {
        {"ONE TWO THREE FOUR FIVE SIX", true},
        {"ONE TWO THREE FOUR FIVE SIX SEVEN", false},
        {"OK!", true},
        {"123", false},
        {"[speaking French]\nBonjour à tous", false},
        {"[speaking French]\n3 days later", true},
        {"  [a]  ", true},
        {"ÉTÉ À PARIS", true},
        {"東京", false},
    };
    for (const auto& c : cases) {
        // One cue: caption_ratio is 1.00 or 0.00.
        const auto verdict = translation_or_on_screen(cues_three_seconds_apart({c.text}));
        EXPECT_EQ(verdict.evidence[0].starts_with(c.caption ? "caption_ratio=1.00" : "caption_ratio=0.00"), true)
            << "«" << c.text << "»";
    }
    // A speaking caption followed by more text is another bracket, not a speaking line.
    const auto mixed = translation_or_on_screen(cues_three_seconds_apart({"[speaking French]\nBonjour à tous"}));
    // The same text is no caption in the table above, so the other-bracket ratio can be 1.00 while
    // the caption ratio is 0.00.
    EXPECT_TRUE(mixed.evidence[0].ends_with("speaking_ratio=0.00, other_bracket_ratio=1.00"));
}

TEST(IsAllCapitals, every_letter_upper_case_and_at_least_one_letter) {
    EXPECT_TRUE(is_all_capitals("OK!"));
    EXPECT_TRUE(is_all_capitals("ÉTÉ 1999"));
    EXPECT_FALSE(is_all_capitals("HELLO world"));
    EXPECT_FALSE(is_all_capitals("123 !"));
    EXPECT_FALSE(is_all_capitals(""));
    EXPECT_FALSE(is_all_capitals("東京"));  // letters without case
}

TEST(NormalizedCueTexts, white_space_runs_become_single_spaces_and_empty_cues_go) {
    // The no-break space counts as white space too, and the blank middle cue is dropped, leaving
    // two texts from three cues.
    EXPECT_EQ(normalized_cue_texts(cues_three_seconds_apart({"  Hello\n\tthere\u00A0you ", " \n ", "x"})),
              (std::vector<std::string>{"Hello there you", "x"}));
}

TEST(CommentaryIntroScore, no_text_scores_zero_without_evidence) {
    const auto score = commentary_intro_score(cues_three_seconds_apart({"", " "}), false);
    EXPECT_DOUBLE_EQ(score.score, 0.0);
    EXPECT_TRUE(score.evidence.empty());
}

TEST(CommentaryIntroScore, the_opening_window_is_two_cues_for_a_sample_and_six_otherwise) {
    // The introduction is the third cue: inside a window of six, outside a window of two. The same
    // cues therefore score 0.65 in full and 0.0 as a sample.
    const auto cues = cues_three_seconds_apart({"Okay.", "Right.", "Welcome to the commentary for our film.", "Yes.",
                                                "No.", "Maybe.", "Sure.", "Fine.", "Good.", "Bad."});
    const auto full = commentary_intro_score(cues, false);
    EXPECT_DOUBLE_EQ(full.score, 0.65);
    ASSERT_EQ(full.evidence.size(), 1u);
    EXPECT_TRUE(full.evidence[0].starts_with("opening cues read like a commentary-track introduction"));
    const auto sampled = commentary_intro_score(cues, true);
    EXPECT_DOUBLE_EQ(sampled.score, 0.0);
    EXPECT_TRUE(sampled.evidence.empty());
}

TEST(CommentaryIntroScore, the_score_adds_intro_crew_talk_and_film_talk) {
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        // An introduction is worth 0.65 and a greeting 0.3. Crew talk grows in proportion,
        // reaching 0.65 at 6 %, so 3 of 100 cues give 0.65 * 0.03 / 0.06 = 0.325. An introduction
        // with 10 % crew talk would pass 1, and the total stops at 1.0.
        double score;
        // Only the beginnings are given, in the order the evidence must come; an empty list
        // demands no evidence.
        std::vector<std::string> evidence_starts;
    } cases[] = {
        {"a greeting alone",
         joined({{"Hi everyone, nice to be here."}, repeated("Get in the car.", 99)}),
         0.3,
         {"opening cues greet a room (\"hi, everyone\")"}},
        {"an intro with crew talk in 10 %",
         joined({{"Welcome to the commentary."},
                 repeated("The director wanted this.", 10),
                 repeated("Get in the car.", 89)}),
         1.0,
         {"opening cues read like", "production_talk_ratio=0.10 ("}},
        {"crew talk in 3 % only",
         joined({repeated("Our producer loved it.", 3), repeated("Run!", 97)}),
         0.325,
         {"production_talk_ratio=0.03 ("}},
        {"film talk in 15 %",
         joined({repeated("We filmed this on location.", 15), repeated("Run!", 85)}),
         0.65,
         {"film_meta_ratio=0.15 ("}},
        {"a line with both counts once, as crew talk",
         joined({{"the director on set"}, repeated("Run!", 99)}),
         0.65 * (0.01 / 0.06),
         {"production_talk_ratio=0.01 ("}},
        {"ordinary dialogue", repeated("Get in the car.", 20), 0.0, {}},
    };
    for (const auto& c : cases) {
        const auto score = commentary_intro_score(cues_three_seconds_apart(c.texts), false);
        // The expected score can be a computed fraction, so a tiny rounding difference is allowed.
        EXPECT_NEAR(score.score, c.score, 1e-12) << c.what;
        // Equal sizes keep the indexing below in range, and also catch an extra line, such as film
        // talk reported for a cue already counted as crew talk.
        ASSERT_EQ(score.evidence.size(), c.evidence_starts.size()) << c.what;
        for (std::size_t i = 0; i < c.evidence_starts.size(); ++i) {
            EXPECT_TRUE(score.evidence[i].starts_with(c.evidence_starts[i])) << c.what << ": " << score.evidence[i];
        }
    }
}

}  // namespace
}  // namespace qb::classify
