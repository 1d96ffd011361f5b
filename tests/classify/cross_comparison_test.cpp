/*
 * Checks that comparing a film's subtitle tracks with one another settles after a single run. Four
 * tracks go in: a dialogue track, the same dialogue with sound notes added, a plain copy, and a
 * copy whose verdict the user set at confidence 1.0. The comparison changes the tracks in place,
 * and its own results are then fed back in and must come out equal.
 */
#include "core/classify/cross_comparison.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qb::classify {
namespace {

using media::SubtitleCue;
using media::SubtitleKind;
using media::SubtitleTrack;

std::vector<SubtitleCue> spoken(std::size_t count) {
    std::vector<SubtitleCue> cues;
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = static_cast<std::int64_t>(i) * 3000;
        cues.push_back({.start_ms = start,
                        .end_ms = start + 2000,
                        .text = "we must leave harbour " + std::to_string(i) + " before nightfall"});
    }
    return cues;
}

SubtitleTrack text_track(std::int64_t index, std::vector<SubtitleCue> cues, double confidence = 0.6) {
    SubtitleTrack track;
    track.track_index = index;
    track.language = "eng";
    track.cues = std::move(cues);
    track.kind = SubtitleKind::Full;
    track.confidence = confidence;
    return track;
}

TEST(CrossComparison, a_second_run_changes_nothing_and_user_verdicts_stay) {
    auto sdh_cues = spoken(100);
    for (std::size_t i = 0; i < 30; ++i) {
        const auto at = static_cast<std::int64_t>(i) * 9000 + 2200;
        sdh_cues.push_back({.start_ms = at, .end_ms = at + 500, .text = "[THUNDER RUMBLES]"});
    }
    std::ranges::sort(sdh_cues, {}, &SubtitleCue::start_ms);
    std::vector<SubtitleTrack> tracks{text_track(2, spoken(100)), text_track(3, sdh_cues), text_track(4, spoken(100)),
                                      text_track(5, spoken(100), 1.0)};
    // The name disagrees with the Full verdict on purpose, so that the label_conflict check below
    // has something to catch.
    tracks[3].name = "SDH";
    tracks[3].evidence = {"set by you"};
    media::CreditsSource no_credits;
    const tools::ToolPaths no_tools;
    cross_compare_subtitles(tracks, {}, no_tools, support::Cancel{}, no_credits);
    EXPECT_EQ(tracks[1].kind, SubtitleKind::Sdh);
    EXPECT_TRUE(
        tracks[1].evidence.back().starts_with("matches track 2's dialogue line for line, with 130 cues to its "
                                              "100 (30% more)"));
    EXPECT_EQ(tracks[2].duplicate_of, 2);
    // The user's track is a copy too, but keeps its verdict and gets no conflict.
    EXPECT_EQ(tracks[3].duplicate_of, 2);
    EXPECT_EQ(tracks[3].kind, SubtitleKind::Full);
    EXPECT_DOUBLE_EQ(tracks[3].confidence, 1.0);
    EXPECT_FALSE(tracks[3].label_conflict);

    // Whole tracks are compared, so an evidence sentence added a second time would fail here as
    // well.
    const auto first = tracks;
    cross_compare_subtitles(tracks, {}, no_tools, support::Cancel{}, no_credits);
    EXPECT_EQ(tracks, first);
}

}  // namespace
}  // namespace qb::classify
