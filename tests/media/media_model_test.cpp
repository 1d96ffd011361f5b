// The media model's small conversions, its neutral verdict state and its
// value semantics.

#include "core/media/media_model.h"

#include <string>

#include <gtest/gtest.h>

#include "core/media/clock_text.h"

namespace qb::media {
namespace {

// Checks the media model without any probing: the texts of the audio and subtitle kinds and their
// parsing back, the track selectors, the values a new track starts with, copying, and the clock
// text for times. Kinds and texts must convert both ways without loss.
TEST(MediaModel, every_kind_has_its_exact_text_in_offering_order) {
    std::string audio;
    // Joining the texts in the list's own order checks spelling and order in one comparison, so a
    // new or moved kind has to be entered here as well.
    for (AudioKind kind : all_audio_kinds) audio += std::string(audio_kind_text(kind)) + " ";
    EXPECT_EQ(audio, "main alternate commentary descriptive unknown ");

    std::string subtitle;
    for (SubtitleKind kind : all_subtitle_kinds) subtitle += std::string(subtitle_kind_text(kind)) + " ";
    EXPECT_EQ(subtitle, "full sdh foreign_language on_screen_text on_screen_sdh_text commentary unknown ");
}

TEST(MediaModel, a_subtitle_kind_is_read_from_its_exact_text_only) {
    for (SubtitleKind kind : all_subtitle_kinds) {
        EXPECT_EQ(parse_subtitle_kind(subtitle_kind_text(kind)), kind);
    }
    // Near misses: other case, spaces at either end, and a hyphen for an underscore. None is
    // repaired; each yields no kind, not Unknown.
    for (const char* text : {"SDH", " sdh", "sdh ", "signs", "foreign-language", "On_Screen_Text", "", "Full"}) {
        EXPECT_EQ(parse_subtitle_kind(text), std::nullopt) << text;
    }
}

TEST(MediaModel, an_audio_kind_is_read_from_its_exact_text_only) {
    for (AudioKind kind : all_audio_kinds) {
        EXPECT_EQ(parse_audio_kind(audio_kind_text(kind)), kind);
    }
    // "sdh" and "full" are valid subtitle kinds, so these two show that the parsers don't accept
    // each other's words.
    for (const char* text : {"Main", " main", "main ", "commentry", "description", "", "sdh", "full"}) {
        EXPECT_EQ(parse_audio_kind(text), std::nullopt) << text;
    }
}

TEST(MediaModel, selectors_follow_the_per_type_numbering) {
    AudioTrack audio;
    audio.audio_number = 2;
    SubtitleTrack subtitle;
    subtitle.subtitle_number = 3;
    EXPECT_EQ(track_selector(audio), "track:a2");
    EXPECT_EQ(track_selector(subtitle), "track:s3");
}

TEST(MediaModel, a_new_track_holds_the_neutral_verdict) {
    SubtitleTrack subtitle;
    EXPECT_EQ(subtitle.kind, SubtitleKind::Unknown);
    EXPECT_EQ(subtitle.confidence, 0.0);
    EXPECT_TRUE(subtitle.scanned);
    EXPECT_TRUE(subtitle.evidence.empty());
    EXPECT_FALSE(subtitle.first_verdict);
    EXPECT_FALSE(subtitle.duplicate_of);
    EXPECT_FALSE(subtitle.suggested_language);
    EXPECT_FALSE(subtitle.split_differently);
    // Four independent booleans in one check: the line fails as soon as one of them starts out
    // true.
    EXPECT_FALSE(subtitle.sdh_text || subtitle.label_conflict || subtitle.has_ocr_text || subtitle.is_external);
    EXPECT_EQ(subtitle.sync_offset_ms, 0);

    AudioTrack audio;
    EXPECT_EQ(audio.kind, AudioKind::Unknown);
    EXPECT_EQ(audio.confidence, 0.0);
    EXPECT_FALSE(audio.chosen_as_main);
    EXPECT_FALSE(audio.first_verdict);
}

TEST(MediaModel, a_copy_of_a_probed_file_shares_nothing_with_the_original) {
    ProbedFile original;
    original.path = "/films/a.mkv";
    original.audio_tracks.emplace_back();
    original.subtitle_tracks.emplace_back();
    original.subtitle_tracks[0].evidence.push_back("first");
    original.subtitle_tracks[0].cues.push_back({.start_ms = 1, .end_ms = 2, .text = "hi"});

    ProbedFile copy = original;
    // The edits reach each level of nesting: a string in a track's list, a field of a cue, the
    // other track type and the file itself. A list shared between the copies would show up in the
    // original.
    copy.subtitle_tracks[0].evidence.push_back("second");
    copy.subtitle_tracks[0].cues[0].text = "changed";
    copy.audio_tracks[0].evidence.push_back("audio");
    copy.path = "/films/b.mkv";

    EXPECT_EQ(original.subtitle_tracks[0].evidence, std::vector<std::string>{"first"});
    EXPECT_EQ(original.subtitle_tracks[0].cues[0].text, "hi");
    EXPECT_TRUE(original.audio_tracks[0].evidence.empty());
    EXPECT_EQ(original.path, "/films/a.mkv");
    EXPECT_NE(copy, original);
}

// Parts of a second are cut off, so 999 ms is still zero, and negative times show as zero. 303,000
// ms is 303 s, which is 5 minutes and 3 seconds. Hours grow past two digits and don't wrap at 24.
// The largest value is 9,223,372,036,854,775 whole seconds: 2,562,047,788,015 hours and 775
// seconds left, which is 12:55.
TEST(ClockText, times_are_hours_minutes_seconds_with_two_digits_at_least) {
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},
        {999, "00:00:00"},
        {303'000, "00:05:03"},
        {3'599'999, "00:59:59"},
        {3'600'000, "01:00:00"},
        {86'400'000, "24:00:00"},
        {360'000'000, "100:00:00"},
        {-5, "00:00:00"},
        {std::numeric_limits<std::int64_t>::min(), "00:00:00"},
        {std::numeric_limits<std::int64_t>::max(), "2562047788015:12:55"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clock_text(c.ms), c.text) << c.ms;
    }
}

}  // namespace
}  // namespace qb::media
