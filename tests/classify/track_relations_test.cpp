/*
 * Tests the rules that settle a subtitle track's kind by comparing it with the other tracks of its
 * file, on tracks built in memory. The agreement and script rules work in steps: pair agreements
 * become clusters, these lead to verdicts, and a separate apply call writes kind, confidence and
 * evidence into the tracks. The other rules change the tracks in one call. Duplicates follow the
 * track they copy, and a confidence of 1.0 stands for a user's verdict, whose kind the rules leave
 * alone.
 */
#include "core/classify/track_relations.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/classify/comparison_commentary.h"

namespace qb::classify {
namespace {

using media::SubtitleCue;
using media::SubtitleKind;
using media::SubtitleTrack;

// Every cue has the same text unless a test replaces it, so results rest on cue counts and on the
// agreements a test hands in. Cues last 2 s and start 3 s apart, in order and without overlap.
std::vector<SubtitleCue> cues(std::size_t count, const std::string& text = "we should go now") {
    std::vector<SubtitleCue> list;
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = static_cast<std::int64_t>(i) * 3000;
        list.push_back({.start_ms = start, .end_ms = start + 2000, .text = text});
    }
    return list;
}

// The default confidence of 0.6 is below the 0.7 at which sdh_by_cue_counts leaves the busiest
// track as it is.
SubtitleTrack track(std::int64_t index, std::size_t cue_count, SubtitleKind kind = SubtitleKind::Full,
                    double confidence = 0.6) {
    SubtitleTrack t;
    t.track_index = index;
    t.language = "eng";
    t.cues = cues(cue_count);
    t.kind = kind;
    t.confidence = confidence;
    return t;
}

std::vector<LanguageClusters> clusters_of(const std::vector<SubtitleTrack>& tracks,
                                          const std::vector<PairAgreement>& agreements) {
    return language_clusters(tracks, agreements);
}

TEST(SdhByAgreement, the_clearly_busier_of_agreeing_tracks_reads_as_sdh) {
    struct Case {
        std::size_t busier_cues;
        bool decided;
        double confidence;
    };
    // Against 1000 cues, 1040 is 4% more and decides nothing, while 1060 is 6% more and does, so
    // the limit lies between them. A larger surplus also gives more confidence: 0.72 at 6% and
    // 0.85 at 15%.
    const Case cases[] = {{1150, true, 0.85}, {1040, false, 0.0}, {1060, true, 0.72}};
    for (const auto& c : cases) {
        std::vector<SubtitleTrack> tracks{track(2, 1000), track(3, c.busier_cues)};
        // First and second are positions in the vector, not track numbers: 0 and 1 stand for
        // tracks 2 and 3. All 40 compared cues match, so only the cue count differs between cases.
        const std::vector<PairAgreement> agreements{{.first = 0, .second = 1, .compared = 40, .similar = 40}};
        const auto verdicts = sdh_by_agreement(tracks, clusters_of(tracks, agreements));
        ASSERT_EQ(verdicts.size(), c.decided ? 1u : 0u) << c.busier_cues;
        if (!c.decided) continue;
        apply_sdh_by_agreement(tracks, verdicts);
        EXPECT_EQ(tracks[1].kind, SubtitleKind::Sdh);
        EXPECT_NEAR(tracks[1].confidence, c.confidence, 1e-9);
        EXPECT_EQ(tracks[0].kind, SubtitleKind::Full);
    }
    std::vector<SubtitleTrack> tracks{track(2, 1000), track(3, 1150)};
    const std::vector<PairAgreement> agreements{{.first = 0, .second = 1, .compared = 40, .similar = 40}};
    apply_sdh_by_agreement(tracks, sdh_by_agreement(tracks, clusters_of(tracks, agreements)));
    ASSERT_EQ(tracks[1].evidence.size(), 1u);
    EXPECT_EQ(tracks[1].evidence[0],
              "matches track 2's dialogue line for line, with 1150 cues to its 1000 (15% more) "
              "— the extra lines are the sound cues and speaker names SDH adds, so this reads "
              "as SDH");
}

TEST(SdhByAgreement, an_sdh_verdict_from_the_contents_stops_the_rule) {
    std::vector<SubtitleTrack> tracks{track(2, 1000), track(3, 1150, SubtitleKind::Sdh)};
    const std::vector<PairAgreement> agreements{{.first = 0, .second = 1, .compared = 40, .similar = 40}};
    EXPECT_TRUE(sdh_by_agreement(tracks, clusters_of(tracks, agreements)).empty());
    // The kind goes back to full so that the sdh_text flag alone has to stop the rule.
    tracks[1].kind = SubtitleKind::Full;
    tracks[1].sdh_text = true;
    EXPECT_TRUE(sdh_by_agreement(tracks, clusters_of(tracks, agreements)).empty());
}

TEST(SdhByAgreement, weak_pairs_form_no_cluster) {
    std::vector<SubtitleTrack> tracks{track(2, 1000), track(3, 1150)};
    // Each pair misses a different requirement. 7 of 7 agree fully but are too few to judge by; 29
    // of 40 are enough cues, but 72.5% is too low a share.
    for (const PairAgreement pair : {PairAgreement{.first = 0, .second = 1, .compared = 7, .similar = 7},
                                     PairAgreement{.first = 0, .second = 1, .compared = 40, .similar = 29}}) {
        EXPECT_TRUE(sdh_by_agreement(tracks, clusters_of(tracks, {pair})).empty());
    }
}

TEST(CommentaryByScript, a_track_disagreeing_with_an_agreeing_pair_is_commentary) {
    std::vector<SubtitleTrack> tracks{track(2, 500), track(4, 520), track(6, 300)};
    // Tracks 2 and 4 agree on 38 of 40 lines, 95%, which gives a pair to measure against. Track 6
    // matches them on 3 of 40 and 5 of 38, under 14% each, so it is the one with the other script.
    std::vector<PairAgreement> agreements{{.first = 0, .second = 1, .compared = 40, .similar = 38},
                                          {.first = 0, .second = 2, .compared = 40, .similar = 3},
                                          {.first = 1, .second = 2, .compared = 38, .similar = 5}};
    auto languages = clusters_of(tracks, agreements);
    auto verdicts = commentary_by_script(tracks, agreements, languages);
    ASSERT_EQ(verdicts.size(), 1u);
    apply_commentary_by_script(tracks, verdicts);
    EXPECT_EQ(tracks[2].kind, SubtitleKind::Commentary);
    EXPECT_DOUBLE_EQ(tracks[2].confidence, 0.85);
    EXPECT_EQ(tracks[2].evidence.back(),
              "compared with track 2: only 3 of 40 lines match what that track shows at the same moment, and it "
              "matches none of the 2 tracks that match each other — a different script over the same film, so this "
              "reads as commentary");
    // One pair with too few compared cues: nothing.
    agreements[2].compared = 6;
    agreements[2].similar = 0;
    EXPECT_TRUE(commentary_by_script(tracks, agreements, clusters_of(tracks, agreements)).empty());
}

TEST(CommentaryByScript, of_two_disagreeing_tracks_the_second_is_commentary_and_its_copies_follow) {
    std::vector<SubtitleTrack> tracks{track(2, 500), track(4, 300), track(5, 300)};
    // Holds the track number 4, which is position 1. The copy has no agreement of its own; its
    // verdict comes through this link.
    tracks[2].duplicate_of = 4;
    // Only 4 of 30 lines match, and no third track shows which script is the film's own. The first
    // track stays full and the second becomes commentary, at 0.7 instead of the 0.85 that an
    // agreeing pair gives above.
    const std::vector<PairAgreement> agreements{{.first = 0, .second = 1, .compared = 30, .similar = 4}};
    apply_commentary_by_script(tracks, commentary_by_script(tracks, agreements, clusters_of(tracks, agreements)));
    EXPECT_EQ(tracks[0].kind, SubtitleKind::Full);
    for (const std::size_t i : {1u, 2u}) {
        EXPECT_EQ(tracks[i].kind, SubtitleKind::Commentary);
        EXPECT_DOUBLE_EQ(tracks[i].confidence, 0.7);
        EXPECT_EQ(tracks[i].evidence.back(),
                  "compared with track 2: only 4 of 30 lines match what that track shows at the same moment — a "
                  "different script over the same film, so this reads as commentary");
    }
}

TEST(CommentaryByScript, a_user_verdict_is_left_alone_on_a_rerun) {
    std::vector<SubtitleTrack> tracks{track(2, 500), track(4, 300, SubtitleKind::Full, 1.0)};
    tracks[1].evidence = {"set by you"};
    const std::vector<PairAgreement> agreements{{.first = 0, .second = 1, .compared = 30, .similar = 4}};
    apply_commentary_by_script(tracks, commentary_by_script(tracks, agreements, clusters_of(tracks, agreements)));
    EXPECT_EQ(tracks[1].kind, SubtitleKind::Full);
    EXPECT_DOUBLE_EQ(tracks[1].confidence, 1.0);
    EXPECT_EQ(tracks[1].evidence, std::vector<std::string>{"set by you"});
}

TEST(SdhByCueCounts, the_busiest_becomes_sdh_unless_already_fairly_sure) {
    struct Case {
        double busiest_confidence;
        std::size_t busiest_cues;
        bool decided;
    };
    // The first two cases differ only in confidence: at 0.7 the busiest track keeps its verdict,
    // at 0.69 the rule may change it. The third has low confidence but 1050 cues against 1000, a
    // ratio of 1.05 that is too small; 1200 gives 1.20 and is enough.
    const Case cases[] = {{0.7, 1200, false}, {0.69, 1200, true}, {0.5, 1050, false}};
    for (const auto& c : cases) {
        std::vector<SubtitleTrack> tracks{track(2, 1000, SubtitleKind::Full, 0.5),
                                          track(3, c.busiest_cues, SubtitleKind::Full, c.busiest_confidence),
                                          track(4, c.busiest_cues, SubtitleKind::Full, 0.5)};
        // The copy has as many cues as the busiest track, so as a counterpart it would make the
        // ratio 1.0. The evidence below compares 1200 with 1000 instead.
        tracks[2].duplicate_of = 3;
        sdh_by_cue_counts(tracks);
        if (!c.decided) {
            EXPECT_EQ(tracks[1].kind, SubtitleKind::Full);
            continue;
        }
        EXPECT_EQ(tracks[1].kind, SubtitleKind::Sdh);
        EXPECT_NEAR(tracks[1].confidence, 0.85, 1e-9);
        EXPECT_EQ(tracks[1].evidence.back(),
                  "cross-comparison: 1200 cues vs 1000 in same-language counterpart (ratio 1.20x) -> classified SDH");
        EXPECT_EQ(tracks[0].kind, SubtitleKind::Full);
        EXPECT_NEAR(tracks[0].confidence, 0.85, 1e-9);
        EXPECT_EQ(tracks[0].evidence.back(),
                  "cross-comparison: fewer cues than same-language counterpart -> classified FULL");
        // The copy of the busiest follows it.
        EXPECT_EQ(tracks[2].kind, SubtitleKind::Sdh);
        EXPECT_EQ(tracks[2].evidence, tracks[1].evidence);
    }
}

TEST(SdhByCueCounts, picture_and_text_tracks_are_never_compared) {
    std::vector<SubtitleTrack> tracks{track(2, 1000, SubtitleKind::Full, 0.5), track(3, 1500, SubtitleKind::Full, 0.5)};
    // 1500 cues against 1000 is a ratio of 1.5, above the 1.20 that decides between text tracks,
    // so this flag is what prevents the verdict.
    tracks[1].is_image_based = true;
    sdh_by_cue_counts(tracks);
    EXPECT_EQ(tracks[1].kind, SubtitleKind::Full);
}

TEST(SdhByCueCounts, a_rerun_does_not_pile_up_its_lines) {
    std::vector<SubtitleTrack> tracks{track(2, 1000, SubtitleKind::Full, 0.5), track(3, 1200, SubtitleKind::Full, 0.5)};
    sdh_by_cue_counts(tracks);
    // The first pass leaves both at 0.85, and from 0.7 on the rule does not act on a busiest track
    // that reads as full. Both go back to 0.5 so the second pass gets the chance to add its lines
    // again.
    tracks[1].confidence = 0.5;
    tracks[0].confidence = 0.5;
    sdh_by_cue_counts(tracks);
    EXPECT_EQ(tracks[1].evidence.size(), 1u);
    EXPECT_EQ(tracks[0].evidence.size(), 1u);
}

// Carries the forced label twice, as title and as flag, and the evidence names both. The verdict
// starts as full so that a change by the rule shows; the cues from track() are replaced by ones
// with bracketed text.
SubtitleTrack forced_track(std::int64_t index, std::size_t cue_count) {
    SubtitleTrack t = track(index, cue_count, SubtitleKind::Full, 0.6);
    t.name = "Forced";
    t.flags.forced = true;
    t.cues = cues(cue_count, "[speaking French]");
    return t;
}

TEST(ForcedPartOfDialogue, a_forced_label_beside_three_times_the_cues_is_part_of_the_dialogue) {
    std::vector<SubtitleTrack> tracks{forced_track(2, 300), track(3, 900), forced_track(4, 300)};
    tracks[2].duplicate_of = 2;
    forced_part_of_dialogue(tracks);
    EXPECT_NE(tracks[0].kind, SubtitleKind::Full);
    EXPECT_DOUBLE_EQ(tracks[0].confidence, 0.8);
    ASSERT_FALSE(tracks[0].evidence.empty());
    EXPECT_EQ(tracks[0].evidence[0],
              "label (title 'Forced', forced flag) says forced, and track 3 in the same language "
              "holds 3.0x as many subtitles, so this is part of the dialogue, not all of it");
    EXPECT_EQ(tracks[2].kind, tracks[0].kind);
    EXPECT_EQ(tracks[2].evidence, std::vector<std::string>{tracks[0].evidence[0]});

    // 500 cues are about 1.67 times 300, too few more to say that the track is only a part.
    std::vector<SubtitleTrack> close{forced_track(2, 300), track(3, 500)};
    forced_part_of_dialogue(close);
    EXPECT_EQ(close[0].kind, SubtitleKind::Full);
    EXPECT_TRUE(close[0].evidence.empty());
}

TEST(LabelConflicts, a_label_contradicting_the_contents_is_held_for_review) {
    SubtitleTrack sdh_label = track(2, 100, SubtitleKind::Full, 0.8);
    sdh_label.name = "English SDH";
    SubtitleTrack commentary_sdh = track(3, 100, SubtitleKind::Commentary, 0.8);
    commentary_sdh.name = "SDH";
    // The flag says the contents do carry SDH text, so the label is right about that although the
    // kind is commentary. The copy below turns it off, and there the same label does conflict.
    commentary_sdh.sdh_text = true;
    SubtitleTrack commentary_plain = commentary_sdh;
    commentary_plain.track_index = 4;
    commentary_plain.sdh_text = false;
    SubtitleTrack user = track(5, 100, SubtitleKind::Full, 1.0);
    user.name = "SDH";
    // Set beforehand to show that the pass clears an old conflict once the user has decided,
    // without adding evidence.
    user.label_conflict = true;
    std::vector<SubtitleTrack> tracks{sdh_label, commentary_sdh, commentary_plain, user};
    mark_label_conflicts(tracks);
    EXPECT_TRUE(tracks[0].label_conflict);
    EXPECT_EQ(tracks[0].evidence.back(),
              "label (title 'English SDH') says SDH, but the contents read as full subtitles; held for review");
    EXPECT_FALSE(tracks[1].label_conflict);
    EXPECT_TRUE(tracks[2].label_conflict);
    EXPECT_EQ(tracks[2].evidence.back(),
              "label (title 'SDH') says SDH, but the contents read as commentary; held for review");
    EXPECT_FALSE(tracks[3].label_conflict);
    EXPECT_TRUE(tracks[3].evidence.empty());
    // A rerun keeps one line.
    mark_label_conflicts(tracks);
    EXPECT_EQ(tracks[0].evidence.size(), 1u);
}

// The callback owns copies of the names and title but writes through lookups, so the caller's
// counter has to outlive the source. The counter tells a test whether and how often the credits
// were asked for.
media::CreditsSource credits_with(std::vector<std::string> names, std::string title, int* lookups) {
    return media::CreditsSource([names, title, lookups]() -> std::optional<media::Credits> {
        ++*lookups;
        media::Credits credits;
        credits.title_label = title;
        credits.from_tmdb = true;
        for (const auto& name : names) credits.people.push_back({.name = name, .role = "cast"});
        return credits;
    });
}

// 1000 cues of dialogue, `naming` of which name the people in turn.
std::vector<SubtitleCue> naming_cues(std::size_t naming, const std::vector<std::string>& people) {
    auto list = cues(1000, "that scene took us a week");
    // Naming lines are 7 apart, which reaches index 994 when naming is 143; more would run past
    // the 1000 cues. The modulo needs people to be non-empty. With 30 lines and three people, each
    // is named 10 times.
    for (std::size_t i = 0; i < naming; ++i) list[i * 7].text = people[i % people.size()] + " was great here";
    return list;
}

TEST(CommentaryByNames, naming_three_percent_of_lines_reads_as_commentary) {
    const std::vector<std::string> people{"Michael Mann", "Val Kilmer", "Jon Voight"};
    struct Case {
        std::size_t naming;
        bool decided;
    };
    // 20 of 1000 lines are 2% and not enough; 30 are 3% and decide.
    for (const Case c : {Case{20, false}, Case{30, true}}) {
        std::vector<SubtitleTrack> tracks{track(2, 900), track(3, 1000, SubtitleKind::Sdh, 0.6)};
        tracks[1].cues = naming_cues(c.naming, people);
        int lookups = 0;
        auto credits = credits_with(people, "Heat (1995)", &lookups);
        commentary_by_names(tracks, {}, credits);
        EXPECT_EQ(lookups, 1);
        if (!c.decided) {
            EXPECT_EQ(tracks[1].kind, SubtitleKind::Sdh) << c.naming;
            continue;
        }
        EXPECT_EQ(tracks[1].kind, SubtitleKind::Commentary);
        // The track came in as SDH. That verdict gives way to commentary, but sdh_text keeps the
        // fact that the text is SDH.
        EXPECT_TRUE(tracks[1].sdh_text);
        EXPECT_GT(tracks[1].confidence, 0.5);
        EXPECT_EQ(tracks[1].evidence.back(),
                  "names the cast and crew of Heat (1995) rather than their characters: 30 of 1000 lines name Michael "
                  "Mann, Val Kilmer and Jon Voight — a film's own dialogue calls its cast by their characters' names, "
                  "so this reads as commentary");
        // The first track also agrees with nothing, but names nobody.
        EXPECT_EQ(tracks[0].kind, SubtitleKind::Full);
        // A rerun keeps one line and asks the cell no more.
        commentary_by_names(tracks, {}, credits);
        EXPECT_EQ(lookups, 1);
        EXPECT_EQ(std::ranges::count_if(tracks[1].evidence,
                                        [](const std::string& line) { return line.starts_with("names the cast"); }),
                  1);
    }
}

TEST(CommentaryByNames, needs_two_people_a_partner_track_and_no_user_verdict) {
    const std::vector<std::string> people{"Michael Mann", "Val Kilmer"};
    // Only one person named.
    {
        std::vector<SubtitleTrack> tracks{track(2, 900), track(3, 1000)};
        // 60 of 1000 lines is twice the share that decides above, so the single name is what stops
        // the rule.
        tracks[1].cues = naming_cues(60, {"Michael Mann"});
        int lookups = 0;
        auto credits = credits_with(people, "", &lookups);
        commentary_by_names(tracks, {}, credits);
        EXPECT_EQ(tracks[1].kind, SubtitleKind::Full);
    }
    // The only full track of its language: no partner.
    {
        std::vector<SubtitleTrack> tracks{track(3, 1000)};
        // Names and share would both be enough here; the missing second track is what stops the
        // rule.
        tracks[0].cues = naming_cues(60, people);
        int lookups = 0;
        auto credits = credits_with(people, "", &lookups);
        commentary_by_names(tracks, {}, credits);
        EXPECT_EQ(tracks[0].kind, SubtitleKind::Full);
    }
    // A user's verdict is no candidate, so the credits are never asked for.
    {
        std::vector<SubtitleTrack> tracks{track(2, 900, SubtitleKind::Full, 1.0),
                                          track(3, 1000, SubtitleKind::Full, 1.0)};
        tracks[1].cues = naming_cues(60, people);
        int lookups = 0;
        auto credits = credits_with(people, "", &lookups);
        commentary_by_names(tracks, {}, credits);
        EXPECT_EQ(tracks[1].kind, SubtitleKind::Full);
        EXPECT_EQ(lookups, 0);
    }
    // An empty title leaves the title part out.
    {
        std::vector<SubtitleTrack> tracks{track(2, 900), track(3, 1000)};
        tracks[1].cues = naming_cues(60, people);
        int lookups = 0;
        auto credits = credits_with(people, "", &lookups);
        commentary_by_names(tracks, {}, credits);
        // Must hold before the evidence is read, because back() on an empty vector is undefined.
        ASSERT_EQ(tracks[1].kind, SubtitleKind::Commentary);
        EXPECT_TRUE(
            tracks[1].evidence.back().starts_with("names the cast and crew rather than their characters: 60 of "
                                                  "1000 lines name Michael Mann and Val Kilmer"));
    }
}

}  // namespace
}  // namespace qb::classify
