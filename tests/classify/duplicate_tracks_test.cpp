/*
 * Checks when a later subtitle track is marked as a copy of an earlier one. find_duplicate_tracks
 * works in place on the whole list: it leaves the first of a group alone and gives later copies
 * the first one's track index, an evidence sentence and any wording differences. Language, storage
 * and kind are settled by may_be_copies; after that timing, text and the way lines are broken into
 * cues decide. Each test starts from identical tracks and changes one thing, to show on which side
 * of a limit it falls.
 */
#include "core/classify/duplicate_tracks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qb::classify {
namespace {

using media::SubtitleCue;
using media::SubtitleTrack;

// `count` cues 3 s apart, 2 s long, each with its own words.
std::vector<SubtitleCue> lines(std::size_t count) {
    std::vector<SubtitleCue> cues;
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = static_cast<std::int64_t>(i) * 3000;
        cues.push_back({.start_ms = start, .end_ms = start + 2000, .text = "Line number " + std::to_string(i)});
    }
    return cues;
}

SubtitleTrack track(std::int64_t index, std::vector<SubtitleCue> cues, std::string language = "eng") {
    SubtitleTrack t;
    t.track_index = index;
    t.language = std::move(language);
    t.cues = std::move(cues);
    return t;
}

// The later track's cue `at` broken into two cues covering the same time.
std::vector<SubtitleCue> split_at(std::vector<SubtitleCue> cues, std::size_t at) {
    // A copy, not a reference: the element is overwritten on the next line, and the insert may
    // move the whole vector.
    const SubtitleCue whole = cues[at];
    // The text is cut after the 12 characters of "Line number ", so the halves for cue 100 read
    // "Line number" and "100" and together hold the same words. Text shorter than 12 characters
    // would make substr throw, so a first half can't be split again.
    cues[at] = {.start_ms = whole.start_ms, .end_ms = whole.start_ms + 1000, .text = "Line number"};
    cues.insert(cues.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                {.start_ms = whole.start_ms + 1000, .end_ms = whole.end_ms, .text = whole.text.substr(12)});
    return cues;
}

TEST(DuplicateTracks, identical_copies_name_the_earlier_track) {
    std::vector<SubtitleTrack> tracks{track(3, lines(812)), track(5, lines(812))};
    find_duplicate_tracks(tracks);
    EXPECT_FALSE(tracks[0].duplicate_of);
    // The value is the track index 3, not the list position 0.
    EXPECT_EQ(tracks[1].duplicate_of, 3);
    ASSERT_EQ(tracks[1].evidence.size(), 1u);
    EXPECT_EQ(tracks[1].evidence[0],
              "duplicate of track 3: the same 812 cues at the same times, and 812 of 812 lines "
              "read on both are the same");
    EXPECT_TRUE(tracks[1].wording_differences.empty());
    EXPECT_FALSE(tracks[1].split_differently);
}

TEST(DuplicateTracks, timing_edges_and_text_ratios_decide) {
    // The changes apply to the second track only. 50 ms is still the same time and 51 ms is not; 8
    // equal lines of 10 are enough and 7 are not.
    struct Case {
        const char* what;
        std::int64_t start_shift;
        std::int64_t end_shift;
        std::size_t changed_texts;  // of 10 cues
        bool duplicate;
    };
    const Case cases[] = {
        {"starts 50 ms apart", 50, 0, 0, true}, {"starts 51 ms apart", 51, 0, 0, false},
        {"ends 50 ms apart", 0, 50, 0, true},   {"8 of 10 the same", 0, 0, 2, true},
        {"7 of 10 the same", 0, 0, 3, false},
    };
    for (const auto& c : cases) {
        auto copy = lines(10);
        for (auto& cue : copy) {
            cue.start_ms += c.start_shift;
            // Without an end shift of its own the end moves with the start, so the cue keeps its
            // length. The third case moves the end alone.
            cue.end_ms += c.end_shift == 0 ? c.start_shift : c.end_shift;
        }
        for (std::size_t i = 0; i < c.changed_texts; ++i) copy[i].text = "Something else entirely " + std::to_string(i);
        std::vector<SubtitleTrack> tracks{track(0, lines(10)), track(1, copy)};
        find_duplicate_tracks(tracks);
        EXPECT_EQ(tracks[1].duplicate_of.has_value(), c.duplicate) << c.what;
        if (c.duplicate) {
            // A copy may still differ in wording, and each changed line is then listed: 2 entries
            // for the case with 8 of 10 the same.
            EXPECT_EQ(tracks[1].wording_differences.size(), c.changed_texts) << c.what;
        }
    }
}

TEST(DuplicateTracks, a_wording_difference_is_listed_at_the_earlier_cue) {
    auto copy = lines(10);
    copy[4].text = "Hullo number 4";
    std::vector<SubtitleTrack> tracks{track(0, lines(10)), track(1, copy)};
    find_duplicate_tracks(tracks);
    ASSERT_EQ(tracks[1].wording_differences.size(), 1u);
    // Cue 4 starts at 4 * 3000 = 12 000 ms. The original wording comes from the earlier track, the
    // copy's from the later one.
    EXPECT_EQ(tracks[1].wording_differences[0],
              (media::WordingDifference{.original = "Line number 4", .copy = "Hullo number 4", .time_ms = 12000}));
}

TEST(DuplicateTracks, a_line_split_in_two_is_one_allowed_place_per_hundred_cues) {
    // 150 cues allow one place; the split is noted with its clock time.
    {
        // Cue 100 starts at 300 000 ms, which is the 00:05:00 in the sentence. The other 149 cues
        // match one to one, and the two halves are joined and read as one line, so 150 lines are
        // compared.
        std::vector<SubtitleTrack> tracks{track(0, lines(150)), track(1, split_at(lines(150), 100))};
        find_duplicate_tracks(tracks);
        EXPECT_EQ(tracks[1].duplicate_of, 0);
        ASSERT_EQ(tracks[1].evidence.size(), 1u);
        EXPECT_EQ(tracks[1].evidence[0],
                  "duplicate of track 0: the same lines at the same times, though at 00:05:00 "
                  "the two break them into cues differently (149 cues match exactly), and "
                  "150 of 150 lines read on both are the same");
        // Every unit compared and agreeing: the split alone is not reported.
        EXPECT_FALSE(tracks[1].split_differently);
    }
    // 99 cues with two split places: one place allowed, no duplicate.
    {
        // The inner split adds a cue, so position 50 in the outer call is original cue 49. The two
        // places stay well apart and count separately.
        std::vector<SubtitleTrack> tracks{track(0, lines(99)), track(1, split_at(split_at(lines(99), 10), 50))};
        find_duplicate_tracks(tracks);
        EXPECT_FALSE(tracks[1].duplicate_of);
    }
    // 200 cues, two places: allowed; the evidence counts them.
    {
        std::vector<SubtitleTrack> tracks{track(0, lines(200)), track(1, split_at(split_at(lines(200), 10), 50))};
        find_duplicate_tracks(tracks);
        ASSERT_EQ(tracks[1].duplicate_of, 0);
        // The first place is cue 10, at 10 * 3000 ms = 30 s.
        EXPECT_NE(tracks[1].evidence[0].find("in 2 places (the first at 00:00:30)"), std::string::npos);
    }
}

TEST(DuplicateTracks, a_split_place_whose_text_cannot_be_read_is_reported) {
    auto copy = split_at(lines(150), 100);
    // Position 101 is the half that split_at inserted after cue 100.
    copy[101].text = "...";  // the second half has no letters: the place is not compared
    std::vector<SubtitleTrack> tracks{track(0, lines(150)), track(1, copy)};
    find_duplicate_tracks(tracks);
    ASSERT_EQ(tracks[1].duplicate_of, 0);
    ASSERT_TRUE(tracks[1].split_differently);
    EXPECT_EQ(tracks[1].split_differently->times, std::vector<std::int64_t>{300000});
    // The unreadable place is left out of the comparison, so 149 of 150 lines were compared. That
    // gap is what makes the split worth reporting, unlike in the test before.
    EXPECT_EQ(tracks[1].split_differently->compared, 149u);
    EXPECT_EQ(tracks[1].split_differently->lines, 150u);
}

TEST(DuplicateTracks, a_place_needing_a_fourth_cue_is_no_match) {
    auto copy = lines(150);
    // One 2 s cue of the original becomes four short ones.
    const SubtitleCue whole = copy[20];
    copy.erase(copy.begin() + 20);
    // Every insert goes to the same position, so counting down from part 3 leaves the four parts
    // in time order.
    for (int part = 3; part >= 0; --part) {
        copy.insert(
            copy.begin() + 20,
            {.start_ms = whole.start_ms + part * 500, .end_ms = whole.start_ms + part * 500 + 500, .text = "part"});
    }
    std::vector<SubtitleTrack> tracks{track(0, lines(150)), track(1, copy)};
    find_duplicate_tracks(tracks);
    // 150 cues allow one place, so it is the four cues against one that rule out the match, not
    // the number of places.
    EXPECT_FALSE(tracks[1].duplicate_of);
}

TEST(DuplicateTracks, picture_tracks_without_text_match_on_timing_from_three_cues) {
    auto blank = [](std::size_t count) {
        auto cues = lines(count);
        for (auto& cue : cues) cue.text.clear();
        return cues;
    };
    for (const std::size_t count : {2u, 3u}) {
        std::vector<SubtitleTrack> tracks{track(0, blank(count)), track(1, blank(count))};
        // Both tracks are marked as picture tracks; a picture track and a text track would not be
        // compared at all.
        for (auto& t : tracks) t.is_image_based = true;
        find_duplicate_tracks(tracks);
        // Timing alone is weak evidence, so two matching cues are not enough and three are.
        EXPECT_EQ(tracks[1].duplicate_of.has_value(), count == 3) << count;
        if (count == 3) {
            EXPECT_EQ(tracks[1].evidence[0],
                      "duplicate of track 0: the same 3 cues at the same times, no text on "
                      "either to compare, so matched on timing alone");
        }
    }
}

TEST(DuplicateTracks, three_copies_all_point_at_the_first_and_other_languages_never_pair) {
    // Language labels are compared as written: "en" and "eng" do not match here, although they
    // name the same language.
    std::vector<SubtitleTrack> tracks{track(0, lines(20)), track(1, lines(20)), track(2, lines(20)),
                                      track(3, lines(20), "en")};
    tracks.push_back(track(4, lines(20)));
    tracks[4].is_image_based = true;
    tracks.push_back(track(5, lines(20)));
    tracks[5].scanned = false;
    find_duplicate_tracks(tracks);
    EXPECT_EQ(tracks[1].duplicate_of, 0);
    // Track 2 matches track 1 too, but must name the first of the group, not another copy.
    EXPECT_EQ(tracks[2].duplicate_of, 0);
    EXPECT_FALSE(tracks[3].duplicate_of);
    EXPECT_FALSE(tracks[4].duplicate_of);
    EXPECT_FALSE(tracks[5].duplicate_of);
}

// Kinds that say what a track is for tell two tracks apart however alike
// their cues; a track without a verdict may still be a copy of any. The
// health check asks the same question of a file's labels.
TEST(DuplicateTracks, kinds_that_tell_tracks_apart_make_them_no_copies) {
    using media::SubtitleKind;
    struct Case {
        SubtitleKind first;
        SubtitleKind second;
        bool copies;
    };
    // Unknown goes with any kind in either position, and ForeignLanguage goes with OnScreenText.
    // OnScreenText and OnScreenSdhText stay apart, as do Full and Sdh in both orders.
    const std::vector<Case> cases = {
        // first                          second                          copies
        {SubtitleKind::Full, SubtitleKind::Full, true},
        {SubtitleKind::Unknown, SubtitleKind::Sdh, true},
        {SubtitleKind::Full, SubtitleKind::Unknown, true},
        {SubtitleKind::Sdh, SubtitleKind::Sdh, true},
        {SubtitleKind::ForeignLanguage, SubtitleKind::OnScreenText, true},
        {SubtitleKind::Full, SubtitleKind::Sdh, false},
        {SubtitleKind::Sdh, SubtitleKind::Full, false},
        {SubtitleKind::Full, SubtitleKind::ForeignLanguage, false},
        {SubtitleKind::OnScreenText, SubtitleKind::OnScreenSdhText, false},
        {SubtitleKind::Commentary, SubtitleKind::Full, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(media::subtitle_kind_text(c.first)) + " then " +
                     std::string(media::subtitle_kind_text(c.second)));
        std::vector<SubtitleTrack> tracks{track(0, lines(20)), track(1, lines(20))};
        tracks[0].kind = c.first;
        tracks[1].kind = c.second;
        // The predicate and the full search must give the same answer; the tracks are identical
        // otherwise, so kind alone decides.
        EXPECT_EQ(may_be_copies(tracks[0], tracks[1]), c.copies);
        find_duplicate_tracks(tracks);
        EXPECT_EQ(tracks[1].duplicate_of.has_value(), c.copies);
    }
    // Language and storage still come first.
    SubtitleTrack english = track(0, lines(20));
    SubtitleTrack pictures = track(1, lines(20));
    pictures.is_image_based = true;
    EXPECT_FALSE(may_be_copies(english, pictures));
    EXPECT_FALSE(may_be_copies(english, track(2, lines(20), "ger")));
}

TEST(DuplicateTracks, a_copy_with_cues_left_over_is_no_match) {
    auto longer = lines(21);
    // The first 20 cues are the same on both, and the extra one at the end is enough to rule out a
    // copy.
    std::vector<SubtitleTrack> tracks{track(0, lines(20)), track(1, longer)};
    find_duplicate_tracks(tracks);
    EXPECT_FALSE(tracks[1].duplicate_of);
}

}  // namespace
}  // namespace qb::classify
