// Choosing the minute the sync view shows.

#include "core/subtitles/sync_window.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace qb::subtitles {
namespace {

// Start and end are equal because only the start of a cue matters in these tests.
std::vector<media::SubtitleCue> cues_at(const std::vector<std::int64_t>& starts) {
    std::vector<media::SubtitleCue> cues;
    for (auto start : starts) cues.push_back({.start_ms = start, .end_ms = start, .text = "x"});
    return cues;
}

// The limit itself is left out, so for ten minutes the last cue starts at 598000.
std::vector<media::SubtitleCue> every_two_seconds(std::int64_t until_ms) {
    std::vector<std::int64_t> starts;
    for (std::int64_t t = 0; t < until_ms; t += 2000) starts.push_back(t);
    return cues_at(starts);
}

// The first guess centres the minute on the requested point: 0.2 of 600000 is 120000, less 30000
// is 90000. It is held between 0 and the duration less one minute, here 540000.
TEST(SyncWindow, places_a_minute_near_the_requested_point_and_moves_it_to_the_cues) {
    constexpr std::int64_t ten_minutes = 600'000;
    constexpr std::int64_t hour = 3'600'000;
    struct Case {
        const char* name;
        std::vector<media::SubtitleCue> cues;
        std::int64_t duration;
        double fraction;
        SyncWindow want;
    };
    // With no known duration the window opens 2 s before the first cue, so 125000 gives 123000.
    // For the cue at 200000 a window from 140000 would end exactly on it and miss it, so 145000 is
    // the first that holds it. In the tie at 0.05 the guess is 290000, which lies 280000 from both
    // cues, and the earlier wins. In the last case the guess is 120000, and 100000 is nearer to it
    // than 145000.
    const Case cases[] = {
        {"unknown duration, no cues", {}, 0, 0.5, {0, 60000}},
        {"unknown duration, first cue early", cues_at({1500, 500}), 0, 0.5, {0, 60000}},
        {"unknown duration, first cue at 125 s", cues_at({125000}), -1, 0.5, {123000, 60000}},
        {"unknown duration, first cue far negative", cues_at({INT64_MIN}), 0, 0.5, {0, 60000}},
        {"short video shown whole", cues_at({1000, 40000}), 45000, 0.9, {0, 45000}},
        {"exactly one minute", {}, 60000, 0.5, {0, 60000}},
        {"cues everywhere: the guess stays", every_two_seconds(ten_minutes), ten_minutes, 0.2, {90000, 60000}},
        {"one cue ahead: first grid start holding it", cues_at({200000}), ten_minutes, 0.2, {145000, 60000}},
        {"cues only early: nearest cue minus 5 s", every_two_seconds(ten_minutes), hour, 0.7, {598000 - 5000, 60000}},
        {"fraction above 1 is 1", {}, ten_minutes, 1.5, {540000, 60000}},
        {"negative fraction is 0", {}, ten_minutes, -0.2, {0, 60000}},
        {"NaN fraction is 0", {}, ten_minutes, std::nan(""), {0, 60000}},
        {"cues at or after the end never count",
         cues_at({ten_minutes, ten_minutes + 5}),
         ten_minutes,
         0.2,
         {90000, 60000}},
        {"negative cue starts never count", cues_at({-5000}), ten_minutes, 0.5, {270000, 60000}},
        {"nearest cue: the earlier of two equally near", cues_at({10000, 570000}), 6'400'000, 0.05, {5000, 60000}},
        {"nearest cue near the end is held inside", cues_at({599000}), ten_minutes, 0.0, {540000, 60000}},
        {"equal counts: nearest to the guess wins", cues_at({100000, 200000}), ten_minutes, 0.25, {100000, 60000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sync_window(c.cues, c.duration, c.fraction), c.want) << c.name;
    }
}

TEST(SyncWindow, huge_durations_do_not_overflow) {
    // INT64_MAX rounds up to 2^63 as a double, which no longer fits the integer type. The exact
    // start is left open here, and only its bounds are checked, so that start plus length still
    // fits.
    const auto window = sync_window(cues_at({1000}), INT64_MAX, 1.0);
    EXPECT_EQ(window.len_ms, 60000);
    EXPECT_LE(window.start_ms, INT64_MAX - 60000);
    EXPECT_GE(window.start_ms, 0);
}

TEST(SyncWindow, counts_the_cues_that_start_inside_the_window) {
    const auto cues = cues_at({999, 1000, 30000, 60999, 61000, -5});
    // The start is inclusive and the end exclusive: 1000, 30000 and 60999 count, while 999 and
    // 61000 don't.
    EXPECT_EQ(cues_in_window(cues, {1000, 60000}), 3u);
    EXPECT_EQ(cues_in_window({}, {0, 60000}), 0u);
    // Subtracting the window's start of -10 from this cue's start would overflow, so the count
    // must come out as 0 without relying on that difference.
    EXPECT_EQ(cues_in_window(cues_at({INT64_MAX}), {-10, 60000}), 0u);
}

// The order matters as well as the values: 0.2 comes first and 0.1 last of the seven.
TEST(SyncWindow, section_fractions_follow_the_documented_order) {
    EXPECT_DOUBLE_EQ(sync_section_fractions[0], 0.2);
    EXPECT_DOUBLE_EQ(sync_section_fractions[6], 0.1);
    EXPECT_EQ(sync_section_fractions.size(), 7u);
}

}  // namespace
}  // namespace qb::subtitles
