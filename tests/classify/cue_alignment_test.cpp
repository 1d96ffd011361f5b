/*
 * Checks how cues of two tracks are paired by time and then compared by their words. Cue text is
 * first reduced to a set of plain words, and tracks are grouped by a language key.
 * match_cues_by_time picks sample cues from one track of a pair and lists the cues of the other
 * that overlap them; align_cue_timings builds on the same pairs and counts how many samples were
 * compared and how many agreed. The tests build tracks in memory, so no media file is needed.
 */
#include "core/classify/cue_alignment.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/classify/cue_words.h"

namespace qb::classify {
namespace {

using media::SubtitleCue;
using media::SubtitleKind;
using media::SubtitleTrack;

// The track index is a label of its own, separate from the position in the list. It matters where
// extra texts are looked up; the pairs themselves are given by list position.
SubtitleTrack text_track(std::string language, std::vector<SubtitleCue> cues, SubtitleKind kind = SubtitleKind::Full,
                         std::int64_t track_index = 0) {
    SubtitleTrack track;
    track.language = std::move(language);
    track.cues = std::move(cues);
    track.kind = kind;
    track.track_index = track_index;
    return track;
}

// `count` cues of four words, 3 s apart, lasting 2 s.
std::vector<SubtitleCue> dialogue(std::size_t count) {
    std::vector<SubtitleCue> cues;
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = static_cast<std::int64_t>(i) * 3000;
        cues.push_back(
            {.start_ms = start, .end_ms = start + 2000, .text = "line number " + std::to_string(i) + " here"});
    }
    return cues;
}

TEST(CueWords, annotations_and_punctuation_do_not_count_as_words) {
    // Spaces go as well as punctuation, so the whole cue becomes one run of letters and digits.
    EXPECT_EQ(normalize_cue_text("Don't stop!"), "dontstop");
    EXPECT_EQ(normalize_cue_text("ÉCOLE Straße 42"), "écolestraße42");
    // Lower-casing can lengthen the text: this one letter becomes an i followed by a combining
    // dot, so code must not assume one character in, one out.
    EXPECT_EQ(normalize_cue_text("İ"), "i\u0307");
    // What is removed leaves a space behind, and the spaces around it stay. On the second line the
    // label with its dash, the blank after it, the bracket and the last blank make four.
    EXPECT_EQ(strip_cue_annotations("[DOOR SLAMS] JOHN: Hi\n- MARY: (Sighs) Bye"), "  Hi\n    Bye");
    EXPECT_EQ(strip_cue_annotations("JOHN: Hello there my friend"), "  Hello there my friend");
    EXPECT_EQ(cue_word_set("JOHN: Hello there my friend"), cue_word_set("Hello there, my friend!"));
    // One-letter words are dropped, and the apostrophe goes before words are counted, so "it's"
    // and "IT'S" both end up as the single entry "its".
    EXPECT_EQ(cue_word_set("[gunshot] (Gasps) a b it's IT'S ok"), (std::set<std::string>{"its", "ok"}));
    EXPECT_TRUE(cue_word_set("").empty());
    // Word length is counted in characters, not bytes: é takes two bytes in UTF-8 but is still a
    // one-letter word and is dropped.
    EXPECT_EQ(cue_word_set("é ÿü"), (std::set<std::string>{"ÿü"}));
}

TEST(LanguageKey, a_missing_label_gives_way_to_the_detected_language) {
    auto track = text_track("und", {});
    EXPECT_EQ(language_key(track), "und");
    track.suggested_language = media::SuggestedLanguage{"eng", 0.9};
    EXPECT_EQ(language_key(track), "eng");
    // The suggestion set above stays in place for the rest of the test. The label is trimmed and
    // its case ignored before it is taken as missing; a real label such as "fre" wins over the
    // suggestion.
    track.language = " UND ";
    EXPECT_EQ(language_key(track), "eng");
    track.language = "";
    EXPECT_EQ(language_key(track), "eng");
    track.language = "fre";
    EXPECT_EQ(language_key(track), "fre");
}

TEST(MatchCuesByTime, identical_tracks_agree_on_every_sample_cue) {
    const std::vector<SubtitleTrack> tracks = {text_track("eng", dialogue(10)), text_track("eng", dialogue(10))};
    const auto pairs = match_cues_by_time(tracks);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].reference, 0u);
    EXPECT_EQ(pairs[0].other, 1u);
    ASSERT_EQ(pairs[0].matches.size(), 10u);
    // Cue 4 (12 000 to 14 000, 11 500 to 14 500 with the slack) reaches neither neighbour.
    EXPECT_EQ(pairs[0].matches[4], (CueMatch{4, {4}}));
    // The four values are the two list positions, the number of sample cues compared and the
    // number that agreed.
    EXPECT_EQ(align_cue_timings(tracks, {}), (std::vector<PairAgreement>{{0, 1, 10, 10}}));

    const std::vector<SubtitleTrack> long_tracks = {text_track("eng", dialogue(100)), text_track("eng", dialogue(100))};
    // A text track of 100 cues is sampled, not read whole, so 40 is the most that can be compared
    // here.
    EXPECT_EQ(align_cue_timings(long_tracks, {}), (std::vector<PairAgreement>{{0, 1, 40, 40}}));
}

TEST(MatchCuesByTime, the_slack_joins_cues_400_ms_apart) {
    const std::vector<SubtitleTrack> tracks = {
        text_track("eng", {{.start_ms = 1000, .end_ms = 3000, .text = "one two three"}}),
        text_track("eng", {{.start_ms = 3400, .end_ms = 5000, .text = "four five six"},
                           {.start_ms = 4100, .end_ms = 5000, .text = "seven eight nine"}}),
    };
    // The sample widens from 1000..3000 to 500..3500. The cue at 3400 reaches 100 ms into it; the
    // one at 4100 starts 600 ms too late.
    const auto pairs = match_cues_by_time(tracks);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].matches, (std::vector<CueMatch>{{0, {0}}}));
}

TEST(MatchCuesByTime, only_the_three_best_overlaps_are_kept_by_ascending_index) {
    // Sample window with slack: 9 500 to 12 500.
    const std::vector<SubtitleTrack> tracks = {
        text_track("eng", {{.start_ms = 10000, .end_ms = 12000, .text = "one two three"}}),
        text_track("eng",
                   {
                       {.start_ms = 9000, .end_ms = 9800, .text = "a"},    // 300
                       {.start_ms = 11000, .end_ms = 13000, .text = "b"},  // 1500
                       {.start_ms = 9500, .end_ms = 10500, .text = "c"},   // 1000
                       {.start_ms = 12000, .end_ms = 12400, .text = "d"},  // 400
                       {.start_ms = 10600, .end_ms = 11600, .text = "e"},  // 1000
                       {.start_ms = 12500, .end_ms = 13000, .text = "f"},  // touches: none
                   }),
    };
    const auto pairs = match_cues_by_time(tracks);
    ASSERT_EQ(pairs.size(), 1u);
    // The other track's cues are not in time order, and the indices still name their places in the
    // list as given. The overlaps of 300 and 400 ms lose to 1500, 1000 and 1000, and the result is
    // sorted by index, not by overlap.
    EXPECT_EQ(pairs[0].matches, (std::vector<CueMatch>{{0, {1, 2, 4}}}));
}

TEST(MatchCuesByTime, sample_cues_need_three_words_and_are_spread_over_40) {
    auto short_lines = dialogue(5);
    // The one-letter "a" does not count, which leaves two words and no sample cue. The pair is
    // still reported, with nothing compared.
    for (auto& cue : short_lines) cue.text = "Oh, a yes!";
    EXPECT_EQ(align_cue_timings({text_track("eng", short_lines), text_track("eng", dialogue(5))}, {}),
              (std::vector<PairAgreement>{{0, 1, 0, 0}}));

    const auto pairs41 = match_cues_by_time({text_track("eng", dialogue(41)), text_track("eng", dialogue(41))});
    ASSERT_EQ(pairs41[0].matches.size(), 40u);
    EXPECT_EQ(pairs41[0].matches.front().cue, 0u);
    // Sample i of n cues is at i * n / 40, rounded down: with 41 cues the last is 39 * 41 / 40 =
    // 39, so cue 40 is the one passed over. With 80 cues every second one is taken, ending at 78.
    EXPECT_EQ(pairs41[0].matches.back().cue, 39u);

    const auto pairs80 = match_cues_by_time({text_track("eng", dialogue(80)), text_track("eng", dialogue(80))});
    ASSERT_EQ(pairs80[0].matches.size(), 40u);
    EXPECT_EQ(pairs80[0].matches[1].cue, 2u);
    EXPECT_EQ(pairs80[0].matches.back().cue, 78u);
}

TEST(MatchCuesByTime, which_tracks_pair_up) {
    auto und_detected = text_track("und", dialogue(3));
    und_detected.suggested_language = media::SuggestedLanguage{"eng", 0.9};
    // A picture track takes part only once has_ocr_text is set; having cue texts is not enough.
    auto failed_ocr = text_track("eng", dialogue(3));
    failed_ocr.is_image_based = true;
    auto external = text_track("eng", dialogue(3));
    external.is_external = true;
    auto duplicate = text_track("eng", dialogue(3));
    duplicate.duplicate_of = 2;
    auto unread = text_track("eng", dialogue(3));
    unread.scanned = false;
    const std::vector<SubtitleTrack> tracks = {
        text_track("eng", dialogue(3)),                                 // 0
        text_track("fre", dialogue(3)),                                 // 1
        und_detected,                                                   // 2
        failed_ocr,                                                     // 3
        text_track("eng", dialogue(3), SubtitleKind::ForeignLanguage),  // 4
        text_track("eng", dialogue(3), SubtitleKind::OnScreenText),     // 5
        text_track("eng", dialogue(3), SubtitleKind::OnScreenSdhText),  // 6
        external,                                                       // 7
        duplicate,                                                      // 8
        unread,                                                         // 9
        text_track("fre", dialogue(3), SubtitleKind::Commentary),       // 10
        text_track("fre", dialogue(3), SubtitleKind::Commentary),       // 11
    };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const auto& pair : match_cues_by_time(tracks)) seen.emplace_back(pair.reference, pair.other);
    // Track 2 joins track 0 through its detected language. Tracks 3 to 9 drop out, each for the
    // one property that sets it apart. The two commentary tracks pair with track 1 but not with
    // each other.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {1, 10}, {1, 11}}));
}

TEST(MatchCuesByTime, an_ocr_sample_is_looked_up_in_the_text_track) {
    auto ocr = text_track("eng", dialogue(60));
    ocr.is_image_based = true;
    ocr.has_ocr_text = true;
    // The picture track comes second but becomes the reference: its cues are looked up in the text
    // track, not the other way round.
    const auto pairs = match_cues_by_time({text_track("eng", dialogue(60)), ocr});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].reference, 1u);
    EXPECT_EQ(pairs[0].other, 0u);
    EXPECT_EQ(pairs[0].matches.size(), 60u);  // a sample is used whole
    // Agreement is reported in list order, 0 then 1, although the reference of this pair is track
    // 1.
    EXPECT_EQ(align_cue_timings({text_track("eng", dialogue(60)), ocr}, {}),
              (std::vector<PairAgreement>{{0, 1, 60, 60}}));

    // Two picture tracks keep list order.
    auto ocr_first = ocr;
    const auto both = match_cues_by_time({ocr_first, ocr});
    EXPECT_EQ(both[0].reference, 0u);
}

TEST(AlignCueTimings, blank_matches_use_extra_texts_or_leave_the_cue_out) {
    const std::vector<SubtitleCue> reference = {
        {.start_ms = 0, .end_ms = 1000, .text = "where are you going"},
        {.start_ms = 5000, .end_ms = 6000, .text = "nobody told me anything"},
        {.start_ms = 10000, .end_ms = 11000, .text = "come back here now"},
        {.start_ms = 20000, .end_ms = 21000, .text = "nothing overlaps this one"},
    };
    // Index 7 differs from list position 1, so a lookup by position would miss the extra texts
    // below.
    auto pictures = text_track("eng",
                               {{.start_ms = 0, .end_ms = 1000, .text = ""},
                                {.start_ms = 5000, .end_ms = 6000, .text = " "},
                                {.start_ms = 10000, .end_ms = 11000, .text = "Come back here!"}},
                               SubtitleKind::Sdh, 7);
    const std::vector<SubtitleTrack> tracks = {text_track("eng", reference), pictures};

    // Cue 0 and 1 have only blank matches: left out. Cue 3 has none: compared, not similar.
    EXPECT_EQ(align_cue_timings(tracks, {}), (std::vector<PairAgreement>{{0, 1, 2, 1}}));

    // Keys are track index and cue number. The first text lets cue 0 be compared, and it agrees,
    // which turns 2 and 1 into 3 and 2. The second is blank and changes nothing, and the third
    // belongs to a track that is not in the list.
    const ExtraCueTexts extra = {{{7, 0}, "Where are you going?"}, {{7, 1}, "   "}, {{3, 1}, "nobody told me"}};
    EXPECT_EQ(align_cue_timings(tracks, extra), (std::vector<PairAgreement>{{0, 1, 3, 2}}));
}

TEST(AlignCueTimings, sdh_annotations_do_not_stop_a_match_but_different_words_do) {
    const std::vector<SubtitleTrack> tracks = {
        text_track("eng", {{.start_ms = 0, .end_ms = 2000, .text = "Hello there my friend"},
                           {.start_ms = 3000, .end_ms = 5000, .text = "We leave at dawn tomorrow"}}),
        text_track("eng",
                   {{.start_ms = 0, .end_ms = 2000, .text = "[DOOR OPENS]\nJOHN: Hello there my friend"},
                    {.start_ms = 3000, .end_ms = 5000, .text = "(Whispering) Stay very quiet"}},
                   SubtitleKind::Sdh),
    };
    // Both cues are compared. The first agrees once the sound note and speaker label are gone; the
    // second shares its time but none of its words.
    EXPECT_EQ(align_cue_timings(tracks, {}), (std::vector<PairAgreement>{{0, 1, 2, 1}}));
}

TEST(AlignCueTimings, few_eligible_tracks_and_extreme_times_give_sane_results) {
    EXPECT_TRUE(align_cue_timings({}, {}).empty());
    EXPECT_TRUE(align_cue_timings({text_track("eng", dialogue(3)), text_track("fre", dialogue(3))}, {}).empty());
    // Adding the slack to these times would overflow a signed 64-bit integer, which is undefined
    // in C++, so the window has to stop at the ends of the range.
    const std::vector<SubtitleTrack> extreme = {
        text_track("eng", {{.start_ms = INT64_MIN, .end_ms = INT64_MAX, .text = "one two three"}}),
        text_track("eng", {{.start_ms = INT64_MAX - 10, .end_ms = INT64_MAX, .text = "one two three"},
                           {.start_ms = INT64_MIN, .end_ms = INT64_MIN + 10, .text = "four five six"}}),
    };
    EXPECT_EQ(align_cue_timings(extreme, {}), (std::vector<PairAgreement>{{0, 1, 1, 1}}));
    // A track without cues as reference: no sample cues.
    EXPECT_EQ(align_cue_timings({text_track("eng", {}), text_track("eng", dialogue(2))}, {}),
              (std::vector<PairAgreement>{{0, 1, 0, 0}}));
}

}  // namespace
}  // namespace qb::classify
