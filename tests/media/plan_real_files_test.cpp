// Probed real files through the track plan, the views and layout matching.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/media/ffprobe_probe.h"
#include "core/media/media_probe.h"
#include "core/media/mkvmerge_probe.h"
#include "core/media/track_layout.h"
#include "core/media/track_view.h"
#include "core/support/json_writer.h"
#include "tests/fixtures/media_fixtures.h"

namespace qb::media {
namespace {

// A failed probe is reported with its error text but does not stop the test: the caller goes on
// with an empty ProbedFile, so later checks on tracks may fail as a consequence. The first
// reported failure is the one to read.
ProbedFile probed(const std::expected<ProbedFile, std::string>& file) {
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error());
    return file.value_or(ProbedFile{});
}

// The mkvmerge path is dereferenced, so the tool must have been found, while the ffprobe path is
// handed on as the optional it is.
ProbedFile with_mkvmerge(const std::filesystem::path& path) {
    const tools::ToolPaths tools = tools::tool_paths();
    return probed(probe_with_mkvmerge(path.string(), *tools.mkvmerge, tools.ffprobe));
}

ProbedFile with_ffprobe(const std::filesystem::path& path) {
    return probed(probe_with_ffprobe(path.string(), *tools::tool_paths().ffprobe));
}

// Plays the classifier for the mixed-tracks fixture: a verdict per track
// name, so it works whatever the track order.
void classify_by_name(ProbedFile& file) {
    // The lookups below use at(), which throws for a name not listed here. A track added to the
    // fixture or renamed in it therefore breaks the tests loudly instead of staying unclassified.
    const std::map<std::string, std::pair<AudioKind, double>> audio = {
        {"Mono", {AudioKind::Descriptive, 0.8}},
        {"Stéréo", {AudioKind::Main, 0.9}},
        {"Surround 5.1", {AudioKind::Commentary, 0.7}},
    };
    const std::map<std::string, std::pair<SubtitleKind, double>> subtitles = {
        {"English", {SubtitleKind::Full, 0.9}},
        {"English SDH", {SubtitleKind::Sdh, 0.9}},
        {"Panneaux", {SubtitleKind::OnScreenText, 0.8}},
        {"Kommentar", {SubtitleKind::Commentary, 0.8}},
        {"Audiodescripción", {SubtitleKind::Full, 0.5}},
        {"日本語", {SubtitleKind::Full, 0.7}},
        {"", {SubtitleKind::Unknown, 0.0}},
    };
    for (AudioTrack& track : file.audio_tracks) {
        std::tie(track.kind, track.confidence) = audio.at(track.name);
    }
    // Tracks without a name fall under the empty key and get Unknown with confidence 0.
    for (SubtitleTrack& track : file.subtitle_tracks) {
        std::tie(track.kind, track.confidence) = subtitles.at(track.name);
    }
}

// "selector name action pending default original" per planned track.
std::vector<std::string> summary(const std::vector<TrackAnalysis>& plan) {
    std::vector<std::string> lines;
    for (const TrackAnalysis& analysis : plan) {
        const nlohmann::json view = track_view(analysis);
        // The name is inserted even when empty, which leaves two spaces, as in "track:s1  keep
        // default". The words for pending, default and original appear only when they are true.
        lines.push_back(view["selector"].get<std::string>() + " " + view["name"].get<std::string>() + " " +
                        view["action"].get<std::string>() + (view["pending"].get<bool>() ? " pending" : "") +
                        (view["flags"]["default"].get<bool>() ? " default" : "") +
                        (view["flags"]["original"].get<bool>() ? " original" : ""));
    }
    return lines;
}

// The names are those of the view, not of the file: the third subtitle track is "Panneaux" when
// probed and "On-Screen Text" once planned. Selectors count from 1 within each track type, so
// index 2 of the subtitles is track:s3.
TEST(PlanRealFiles, a_probed_file_is_planned_alike_from_either_prober) {
    const std::vector<std::string> expected = {
        "track:a1 Mono keep",
        "track:a2 Stéréo keep default original",
        "track:a3 Surround 5.1 remove",
        "track:s1  keep default",
        "track:s2 SDH keep",
        "track:s3 On-Screen Text remove",
        "track:s4 Kommentar remove",
        "track:s5  remove pending",
        "track:s6  remove original",
        "track:s7  remove pending",
    };
    // The loop variable is a copy, so each prober's result can be given its verdicts in place. The
    // container in the failure message tells which prober differed.
    for (ProbedFile file : {with_mkvmerge(test::text_subtitles_mkv()), with_ffprobe(test::text_subtitles_mkv())}) {
        classify_by_name(file);
        EXPECT_EQ(summary(plan_tracks(file, "eng", {})), expected) << file.container;
    }
}

// The file is not classified here, so the view can only show what the probe found. Whole JSON
// texts are compared, which also pins the key order and the difference between an audio track's
// empty channel_layout and a subtitle's null. The track_index runs across the whole file: the
// video has 0 and the audio tracks 1 to 3, so the third subtitle track has 6.
TEST(PlanRealFiles, a_file_still_being_classified_shows_its_probed_labels) {
    const ProbedFile file = with_mkvmerge(test::text_subtitles_mkv());
    ASSERT_EQ(file.audio_tracks.size(), 3u);
    EXPECT_EQ(
        support::to_json_text(scanning_track_view(file.audio_tracks[2])),
        R"j({"channel_layout":"","channels":6,"codec":"AC-3","codec_name":"AC3","language":"ger","name":"Surround 5.1",)j"
        R"j("scanning":true,"track_index":3,"track_type":"audio"})j");
    ASSERT_EQ(file.subtitle_tracks.size(), 7u);
    EXPECT_EQ(
        support::to_json_text(scanning_track_view(file.subtitle_tracks[2])),
        R"j({"channel_layout":null,"channels":null,"codec":"SubStationAlpha","codec_name":"ASS","language":"fre",)j"
        R"j("name":"Panneaux","scanning":true,"track_index":6,"track_type":"subtitle"})j");
}

// The probe's error text must reach the view unchanged, next to the path and with analyzing
// already false.
TEST(PlanRealFiles, a_file_that_does_not_probe_gets_the_error_view) {
    const std::string path = test::garbage_mkv().string();
    const std::expected<ProbedFile, std::string> file = probe_media_file(path, tools::tool_paths());
    ASSERT_FALSE(file);
    const nlohmann::json view = file_error_view(path, file.error());
    EXPECT_EQ(view, (nlohmann::json{{"analyzing", false}, {"error", file.error()}, {"path", path}, {"type", "file"}}));
}

TEST(PlanRealFiles, a_remux_with_its_tracks_reordered_pairs_every_track_with_its_twin) {
    const std::filesystem::path source_path = test::text_subtitles_mkv();
    // The video stays first while the audio and subtitle blocks are each reversed, so source track
    // 1 becomes 3 and 4 becomes 10. Tracks 2 and 7, in the middle of their blocks, keep their
    // numbers.
    const std::filesystem::path reordered = test::mkvmerge_fixture(
        "reordered.mkv", {"--track-order", "0:0,0:3,0:2,0:1,0:10,0:9,0:8,0:7,0:6,0:5,0:4", source_path.string()});
    ProbedFile source = with_mkvmerge(source_path);
    ProbedFile target = with_mkvmerge(reordered);
    classify_by_name(source);
    classify_by_name(target);

    // Maps each file-wide track index to its name, because the pairing speaks in indexes and only
    // the names tell whether two tracks are the same one.
    std::map<std::int64_t, std::string> source_names;
    for (const AudioTrack& track : source.audio_tracks) source_names[track.track_index] = track.name;
    for (const SubtitleTrack& track : source.subtitle_tracks) source_names[track.track_index] = track.name;
    std::map<std::int64_t, std::string> target_names;
    for (const AudioTrack& track : target.audio_tracks) target_names[track.track_index] = track.name;
    for (const SubtitleTrack& track : target.subtitle_tracks) target_names[track.track_index] = track.name;
    // Without this, a remux that kept the old order would let a matcher that pairs equal indexes
    // pass.
    ASSERT_NE(source_names, target_names) << "the remux must renumber the tracks";

    const TrackPairing pairs = match_track_layouts(source, target);
    // Three audio and seven subtitle tracks make ten pairs. The video track is in neither name
    // map, so a pair containing it would make at() throw below.
    ASSERT_EQ(pairs.size(), 10u);
    for (const auto& [from, to] : pairs) {
        EXPECT_EQ(source_names.at(from), target_names.at(to)) << from << " -> " << to;
    }
}

}  // namespace
}  // namespace qb::media
