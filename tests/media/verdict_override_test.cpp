// The user's verdict overrides with the first automatic verdict kept, and
// the cues the subtitle inspector samples.

#include "core/media/verdict_override.h"

#include <string>

#include <gtest/gtest.h>

namespace qb::media {
namespace {

// Builds one audio track with index 1 and two subtitle tracks with indexes 2 and 3. Calls to the
// setters use these indexes, while the checks use vector positions, so index 2 is
// subtitle_tracks[0] and index 3 is subtitle_tracks[1].
ProbedFile classified_file() {
    ProbedFile file;
    AudioTrack audio;
    audio.track_index = 1;
    audio.language = "eng";
    audio.kind = AudioKind::Alternate;
    audio.confidence = 0.4;
    audio.evidence = {"second English track"};
    file.audio_tracks = {audio};
    SubtitleTrack sdh;
    sdh.track_index = 2;
    sdh.language = "eng";
    sdh.kind = SubtitleKind::Sdh;
    sdh.confidence = 0.7;
    sdh.evidence = {"sound descriptions in brackets", "many music cues"};
    sdh.label_conflict = true;
    // The copy keeps the language and the confidence of 0.7. The kind, the conflict mark and the
    // evidence are reset so that this track has nothing disputed about it.
    SubtitleTrack full = sdh;
    full.track_index = 3;
    full.kind = SubtitleKind::Full;
    full.label_conflict = false;
    full.evidence = {};
    file.subtitle_tracks = {sdh, full};
    return file;
}

TEST(VerdictOverride, overriding_an_audio_track_twice_keeps_the_first_automatic_verdict) {
    ProbedFile file = classified_file();
    ASSERT_TRUE(set_audio_kind(file, 1, AudioKind::Commentary, "eng", {}));
    // By now the track already reads Commentary with confidence 1.0 and two evidence entries. A
    // snapshot taken on this second call would hold those values instead of Alternate, 0.4 and 1.
    const auto plan = set_audio_kind(file, 1, AudioKind::Main, "eng", {});
    ASSERT_TRUE(plan);
    const AudioTrack& track = file.audio_tracks[0];
    EXPECT_EQ(track.first_verdict,
              (AudioFirstVerdict{.confidence = 0.4, .evidence_count = 1, .kind = AudioKind::Alternate}));
    EXPECT_EQ(track.kind, AudioKind::Main);
    EXPECT_EQ(track.confidence, 1.0);
    // Overrides append to the evidence and never replace it, so the stored count of 1 still
    // separates the automatic entry from the two the user caused.
    EXPECT_EQ(track.evidence,
              (std::vector<std::string>{"second English track", "manually overridden to commentary by user",
                                        "manually overridden to main by user"}));
    // The returned plan is built from the overridden file.
    ASSERT_EQ(plan->size(), 3u);
    // Plan rows list the audio track first and then the subtitles in file order, giving 1 + 2 = 3
    // rows. Row 0 must carry the second override, not the state from before the call.
    EXPECT_EQ(std::get<AudioTrack>((*plan)[0].track), track);
    EXPECT_TRUE((*plan)[0].flags.is_default);
    EXPECT_FALSE((*plan)[0].pending);
}

TEST(VerdictOverride, overriding_a_subtitle_twice_keeps_the_first_automatic_verdict) {
    ProbedFile file = classified_file();
    ASSERT_TRUE(set_subtitle_kind(file, 2, SubtitleKind::Full, "eng", {}));
    ASSERT_TRUE(set_subtitle_kind(file, 2, SubtitleKind::OnScreenText, "eng", {}));
    const SubtitleTrack& track = file.subtitle_tracks[0];
    // label_conflict is true here although an override clears it on the live track, so the
    // snapshot has to be taken before the track is changed.
    EXPECT_EQ(track.first_verdict, (SubtitleFirstVerdict{.confidence = 0.7,
                                                         .evidence_count = 2,
                                                         .kind = SubtitleKind::Sdh,
                                                         .label_conflict = true,
                                                         .sdh_text = false}));
    EXPECT_EQ(track.kind, SubtitleKind::OnScreenText);
    EXPECT_EQ(track.evidence.back(), "manually reclassified to on_screen_text via Inspect subtitles");
    // Two automatic entries plus one for each of the two overrides.
    EXPECT_EQ(track.evidence.size(), 4u);
}

TEST(VerdictOverride, a_subtitle_made_commentary_keeps_the_hearing_impaired_reading_of_sdh_only) {
    struct Case {
        SubtitleKind from;
        SubtitleKind to;
        bool sdh_text;
    };
    // Commentary replaces the kind that said the text was for the hard of hearing, so sdh_text has
    // to carry that fact on. The last row shows that a move from Sdh to Full drops it, and the
    // third that commentary alone does not set it.
    const std::vector<Case> cases = {
        {SubtitleKind::Sdh, SubtitleKind::Commentary, true},
        {SubtitleKind::OnScreenSdhText, SubtitleKind::Commentary, true},
        {SubtitleKind::Full, SubtitleKind::Commentary, false},
        {SubtitleKind::Sdh, SubtitleKind::Full, false},
    };
    for (const Case& c : cases) {
        ProbedFile file = classified_file();
        // The kind is planted before the first override, so it counts as the automatic verdict of
        // the track with index 3.
        file.subtitle_tracks[1].kind = c.from;
        TrackPlanOptions options;
        options.remove_commentary = false;
        const auto plan = set_subtitle_kind(file, 3, c.to, "eng", options);
        ASSERT_TRUE(plan);
        EXPECT_EQ(file.subtitle_tracks[1].sdh_text, c.sdh_text) << subtitle_kind_text(c.from);
        // Row 2 is the second subtitle, after the audio track and the first subtitle. The flag
        // follows sdh_text, since the kind is Commentary for three of the four cases.
        EXPECT_EQ((*plan)[2].flags.hearing_impaired, c.sdh_text) << subtitle_kind_text(c.from);
        // The snapshot keeps the value from before the override, so it stays false even where the
        // live field has just become true.
        EXPECT_FALSE(file.subtitle_tracks[1].first_verdict->sdh_text);
    }
}

TEST(VerdictOverride, reclassifying_clears_the_label_conflict_so_the_plan_no_longer_waits) {
    ProbedFile file = classified_file();
    // Full confidence keeps the fixture's 0.7 from being a reason to wait, which leaves the label
    // conflict to account for the pending row.
    file.subtitle_tracks[0].confidence = 1.0;
    const std::vector<TrackAnalysis> before = plan_tracks(file, "eng", {});
    EXPECT_TRUE(before[1].pending);
    // The kind does not change here, from Sdh to Sdh. Confirming the present verdict still counts
    // as a decision and settles the conflict.
    const auto after = set_subtitle_kind(file, 2, SubtitleKind::Sdh, "eng", {});
    ASSERT_TRUE(after);
    EXPECT_FALSE(file.subtitle_tracks[0].label_conflict);
    EXPECT_FALSE((*after)[1].pending);
}

TEST(VerdictOverride, an_unknown_track_index_changes_nothing_and_names_the_index) {
    ProbedFile file = classified_file();
    const ProbedFile before = file;
    // Index 2 does exist, but on a subtitle. Each setter searches its own kind of track only.
    const auto audio = set_audio_kind(file, 2, AudioKind::Main, "eng", {});
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error(), "no audio track with index 2");
    const auto subtitle = set_subtitle_kind(file, -1, SubtitleKind::Full, "eng", {});
    ASSERT_FALSE(subtitle);
    EXPECT_EQ(subtitle.error(), "no subtitle track with index -1");
    // The whole file is compared after both failures, so evidence or a first verdict written
    // before the index was checked would show up here.
    EXPECT_EQ(file, before);
}

TEST(VerdictOverride, the_first_of_two_tracks_sharing_an_index_is_changed) {
    ProbedFile file = classified_file();
    // Both subtitles now answer to index 2. The search goes in vector order and stops at the first
    // match, so the second keeps its kind.
    file.subtitle_tracks[1].track_index = 2;
    ASSERT_TRUE(set_subtitle_kind(file, 2, SubtitleKind::Commentary, "eng", {}));
    EXPECT_EQ(file.subtitle_tracks[0].kind, SubtitleKind::Commentary);
    EXPECT_EQ(file.subtitle_tracks[1].kind, SubtitleKind::Full);
}

TEST(VerdictOverride, six_kinds_are_offered_for_a_subtitle_and_each_reads_back) {
    std::string joined;
    for (std::string_view option : subtitle_kind_options()) {
        joined += std::string(option) + " ";
        EXPECT_TRUE(parse_subtitle_kind(option)) << option;
    }
    // Joining the options pins their order as well as their number. The trailing space comes from
    // the loop, which adds one after every option.
    EXPECT_EQ(joined, "full sdh foreign_language on_screen_text on_screen_sdh_text commentary ");
}

// Cue i starts at i seconds and lasts half a second, so a start time tells which cue was picked:
// 247'000 ms is cue 247.
std::vector<media::SubtitleCue> cues(std::size_t count, std::string text) {
    std::vector<media::SubtitleCue> list;
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back({.start_ms = static_cast<std::int64_t>(i) * 1000,
                        .end_ms = static_cast<std::int64_t>(i) * 1000 + 500,
                        .text = text});
    }
    return list;
}

TEST(InspectorCues, a_long_picture_track_is_sampled_with_placeholders) {
    SubtitleTrack track;
    track.is_image_based = true;
    track.cues = cues(250, "");
    const std::vector<InspectorCue> sample = inspector_cues(track, 100);
    // The step is 250 / 100 = 2.5 cues. The last pick is k = 99, where 247.5 rounds down to 247,
    // so cues 248 and 249 are not in the sample.
    ASSERT_EQ(sample.size(), 100u);
    for (const InspectorCue& cue : sample) EXPECT_EQ(cue.text, unread_picture_cue_text);
    // floor(2.5 × k): 0, 2, 5, 7, 10, …
    EXPECT_EQ(sample[0].time_ms, 0);
    EXPECT_EQ(sample[1].time_ms, 2000);
    EXPECT_EQ(sample[2].time_ms, 5000);
    EXPECT_EQ(sample[99].time_ms, 247'000);
    EXPECT_EQ(sample[99].time, "00:04:07");
}

TEST(InspectorCues, a_short_text_track_is_returned_whole_and_empty_texts_stay_empty) {
    SubtitleTrack track;
    track.cues = cues(30, "Hello");
    // The track is not marked as image based, so an empty text is taken as it is and gets no
    // placeholder.
    track.cues[4].text = "";
    const std::vector<InspectorCue> sample = inspector_cues(track, 40);
    ASSERT_EQ(sample.size(), 30u);
    EXPECT_EQ(sample[3], (InspectorCue{.time = "00:00:03", .text = "Hello", .time_ms = 3000}));
    EXPECT_EQ(sample[4].text, "");
    EXPECT_TRUE(inspector_cues(SubtitleTrack{}, 40).empty());
}

TEST(InspectorCues, a_cue_before_zero_is_shown_at_zero_with_its_stored_time) {
    SubtitleTrack track;
    track.is_image_based = true;
    track.cues = {{.start_ms = -1500, .end_ms = 200, .text = "Hi"},
                  {.start_ms = 3'725'000, .end_ms = 3'726'000, .text = ""}};
    // Only the shown time is held at zero; time_ms keeps -1500. The picture cue with text keeps
    // "Hi", and just the empty one gets the placeholder. 3'725'000 ms is 1 h, 2 min and 5 s.
    EXPECT_EQ(inspector_cues(track, 100),
              (std::vector<InspectorCue>{
                  {.time = "00:00:00", .text = "Hi", .time_ms = -1500},
                  {.time = "01:02:05", .text = std::string(unread_picture_cue_text), .time_ms = 3'725'000}}));
}

}  // namespace
}  // namespace qb::media
