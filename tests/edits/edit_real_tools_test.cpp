// Each kind of edit written by the real tools on generated files, and the
// result read back with mkvmerge and ffprobe: every decision must land.

#include "tests/edits/edit_real_tools.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/edits/apply_plan.h"
#include "core/edits/file_edits.h"
#include "core/media/languages.h"
#include "tests/edits/edit_tracks.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;
using namespace tool_checks;
using namespace test_tracks;

// The mkvmerge identification of the track with this id.
nlohmann::json track_with_id(const nlohmann::json& info, int id) {
    for (const auto& track : info["tracks"]) {
        if (track["id"] == id) return track;
    }
    return nlohmann::json();
}

std::vector<std::string> track_types(const nlohmann::json& info) {
    std::vector<std::string> types;
    for (const auto& track : info["tracks"])
        types.push_back(track["type"].get<std::string>() + ":" + track["codec"].get<std::string>());
    return types;
}

// A 2-second MP4-family source: the video, English and French audio and an
// English mov_text subtitle (ffprobe indices 0 to 3).
fs::path mp4_family_source(const std::string& extension) {
    const fs::path srt = test::text_fixture("edit-source.srt", test::srt_text(test::sample_cues()));
    // clang-format off
    return test::ffmpeg_fixture(
        "edit-source." + extension,
        {"-i", test::video_clip().string(), "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi",
         "-i", "sine=frequency=660:duration=2", "-i", srt.string(), "-map", "0:v", "-map", "1:a", "-map", "2:a",
         "-map", "3:s", "-c:v", "copy", "-c:a", "aac", "-ac", "1", "-c:s", "mov_text", "-metadata:s:a:0",
         "language=eng", "-metadata:s:a:1", "language=fre", "-metadata:s:s:0", "language=eng", "-t", "2"});
    // clang-format on
}

class RealEdits : public ::testing::Test {
protected:
    test::TempDir m_dir;
};

TEST_F(RealEdits, a_matroska_header_edit_writes_names_languages_flags_and_title_in_place) {
    const fs::path source = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
    EditRequest request{
        .path = source.string(),
        .video_tracks = {video(0, 1)},
        .tracks = {audio(1, 1, {.name = "English", .language = "spa", .flags = {.is_default = true}}),
                   audio(2, 2, {.name = ""}), audio(3, 3, {.remove = true, .pending = true}),
                   subtitle(4, 1,
                            {.name = "Signs", .language = "fre", .flags = {.forced = true, .hearing_impaired = true}})},
        .proposal = {.original_filename = "Heat.mkv", .new_filename = "Heat (1995).mkv", .apply_container_title = true},
    };
    const auto outcome = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_EQ(outcome.final_path, source.string());

    const auto info = identify(source);
    EXPECT_EQ(container_title(source), "Heat (1995)");
    const auto english = track_with_id(info, 1)["properties"];
    EXPECT_EQ(english["track_name"], "English");
    EXPECT_EQ(english["language"], "spa");
    EXPECT_EQ(english["default_track"], true);
    const auto french = track_with_id(info, 2)["properties"];
    EXPECT_FALSE(french.contains("track_name"));
    EXPECT_EQ(french["default_track"], false);
    // The pending track keeps its headers.
    EXPECT_EQ(track_with_id(info, 3)["properties"]["track_name"], "Surround 5.1");
    const auto signs = track_with_id(info, 4)["properties"];
    EXPECT_EQ(signs["track_name"], "Signs");
    EXPECT_EQ(signs["language"], "fre");
    EXPECT_EQ(signs["forced_track"], true);
    EXPECT_EQ(signs["flag_hearing_impaired"], true);
    EXPECT_EQ(folder_names(m_dir.path()), std::vector<std::string>{"Heat.mkv"});
}

// A Matroska track holds its language in two tags; one whose IETF tag says
// another language (here set alone by mkvpropedit) is not as planned until
// the header edit has written both. Every code the page offers gets the IETF
// tag the check expects.
TEST_F(RealEdits, a_language_is_held_only_when_both_its_tags_say_it) {
    const fs::path source = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
    const auto tools = real_tools();
    const auto run_mkvpropedit = [&](const std::vector<std::string>& args) {
        const auto run = tools::run_tool_output({.program = *tools.mkvpropedit, .args = args});
        ASSERT_TRUE(run && run->exit_code == 0);
    };
    run_mkvpropedit({source.string(), "--edit", "track:a1", "--set", "language-ietf=de"});

    // The request asks for the track exactly as the file has it but for the
    // language, which it asks for in the file's own code.
    const auto request_for = [&](const media::ProbedFile& file, const std::string& language) {
        const media::AudioTrack& own = file.audio_tracks.at(0);
        media::TrackAnalysis edit = audio(own.track_index, own.audio_number, {.name = own.name, .language = language});
        edit.flags = own.flags;
        EditRequest request{.path = source.string(), .video_tracks = file.video_tracks, .tracks = {edit}};
        request.proposal.new_filename = "Heat.mkv";
        return request;
    };
    const auto probed = [&] {
        auto file = media::probe_media_file(source.string());
        EXPECT_TRUE(file) << file.error();
        return file.value_or(media::ProbedFile{});
    };

    media::ProbedFile file = probed();
    ASSERT_EQ(file.audio_tracks.at(0).language, "eng");
    ASSERT_EQ(file.audio_tracks.at(0).language_ietf, "de");
    EXPECT_FALSE(changes_nothing(request_for(file, "eng"), file));
    const auto written = plan_and_apply(request_for(file, "eng"), ApplyKind::HeaderEditInPlace);
    ASSERT_TRUE(written.written()) << written.message;
    file = probed();
    EXPECT_EQ(file.audio_tracks.at(0).language_ietf, "en");
    EXPECT_TRUE(changes_nothing(request_for(file, "eng"), file));

    for (const auto& option : media::language_options) {
        const std::string code(option.code);
        run_mkvpropedit({source.string(), "--edit", "track:a1", "--set", "language=" + code});
        file = probed();
        EXPECT_TRUE(changes_nothing(request_for(file, code), file)) << code;
    }
}

TEST_F(RealEdits, a_matroska_remux_drops_retimes_and_adds_text_and_picture_subtitles) {
    const fs::path source = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
    const auto kept_start = first_subtitle_ms(source, 0);
    const fs::path srt = copy_fixture(test::text_fixture("french.srt", test::srt_text(test::sample_cues())),
                                      m_dir / "subs", "Heat.fr.srt");
    const fs::path ass =
        copy_fixture(test::text_fixture("signs.ass", test::ass_text(test::sample_cues())), m_dir / "subs", "Heat.ass");
    const auto pair = test::vobsub_pair("edit-pictures.idx", test::sample_cues());
    const fs::path idx = copy_fixture(pair.idx, m_dir / "subs", "Heat.idx");
    copy_fixture(pair.sub, m_dir / "subs", "Heat.sub");
    // Where the pictures start when muxed as they are.
    const fs::path plain = test::mkvmerge_fixture("edit-pictures-plain.mkv", {pair.idx.string()});
    const auto pictures_start = first_subtitle_ms(plain, 0);
    ASSERT_TRUE(kept_start && pictures_start);

    EditRequest request{
        .path = source.string(),
        .video_tracks = {video(0, 1)},
        .tracks = {audio(1, 1, {.name = "Mono"}), audio(2, 2, {.name = "Stereo", .flags = {.is_default = true}}),
                   audio(3, 3, {.remove = true}), subtitle(4, 1, {.name = "Late", .sync_offset_ms = 500})},
        .external_subtitles = {{.path = srt.string(), .name = "Français", .language = "fre", .flags = {.forced = true}},
                               {.path = ass.string(), .name = "", .language = ""},
                               {.path = idx.string(), .name = "Pictures", .language = "eng", .sync_offset_ms = -250}},
        // A name beginning with "@" is a title mkvmerge must take literally.
        .proposal = {.original_filename = "Heat.mkv",
                     .new_filename = "@Home.mkv",
                     .apply_rename = true,
                     .apply_container_title = true},
    };
    const auto outcome = plan_and_apply(request, ApplyKind::Remux);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    const fs::path written = m_dir / "@Home.mkv";
    EXPECT_EQ(outcome.final_path, written.string());
    EXPECT_FALSE(fs::exists(source));

    const auto info = identify(written);
    EXPECT_EQ(container_title(written), "@Home");
    EXPECT_EQ(track_types(info),
              (std::vector<std::string>{"video:AVC/H.264/MPEG-4p10", "audio:AAC", "audio:AAC", "subtitles:SubRip/SRT",
                                        "subtitles:SubRip/SRT", "subtitles:SubStationAlpha", "subtitles:VobSub"}));
    EXPECT_EQ(track_with_id(info, 2)["properties"]["track_name"], "Stereo");
    EXPECT_EQ(track_with_id(info, 2)["properties"]["default_track"], true);
    const auto french = track_with_id(info, 4)["properties"];
    EXPECT_EQ(french["track_name"], "Français");
    EXPECT_EQ(french["language"], "fre");
    EXPECT_EQ(french["forced_track"], true);
    EXPECT_EQ(track_with_id(info, 5)["properties"]["language"], "und");
    EXPECT_EQ(track_with_id(info, 6)["properties"]["track_name"], "Pictures");
    // The kept track is 0.5 s later than it was, the picture track 0.25 s
    // earlier; the text file's first cue is at 1 s.
    EXPECT_EQ(first_subtitle_ms(written, 0), *kept_start + 500);
    EXPECT_EQ(first_subtitle_ms(written, 1), 1000);
    EXPECT_EQ(first_subtitle_ms(written, 3), *pictures_start - 250);
    // The side files are inputs only: still there.
    EXPECT_TRUE(fs::exists(srt) && fs::exists(idx));
}

TEST_F(RealEdits, a_stream_copy_writes_every_decision_into_each_mp4_family_container) {
    for (const std::string extension : {"mp4", "m4v", "mov"}) {
        SCOPED_TRACE(extension);
        const fs::path source = copy_fixture(mp4_family_source(extension), m_dir / extension, "Heat." + extension);
        const fs::path srt = copy_fixture(test::text_fixture("spanish.srt", test::srt_text(test::sample_cues())),
                                          m_dir / extension, "Heat.es.srt");
        EditRequest request{
            .path = source.string(),
            .video_tracks = {{.codec = "h264", .track_index = 0, .video_number = 1}},
            .tracks = {audio(1, 1, {.name = "English", .flags = {.is_default = true}}), audio(2, 2, {.remove = true}),
                       subtitle(3, 1, {.name = "Late", .language = "ger", .sync_offset_ms = 1000})},
            .external_subtitles =
                {{.path = srt.string(), .name = "Español", .language = "spa", .flags = {.forced = true}}},
            .proposal = {.original_filename = source.filename().string(),
                         .new_filename = "Heat (1995).mkv",
                         .apply_container_title = true},
        };
        const auto kept_start = first_subtitle_ms(source, 0);
        ASSERT_TRUE(kept_start);
        const auto outcome = plan_and_apply(request, ApplyKind::Remux);
        ASSERT_TRUE(outcome.written()) << outcome.message;
        EXPECT_EQ(outcome.final_path, source.string());

        // (This family keeps no per-track title: ffmpeg's muxer writes only
        // a handler name, so names are not checked here.)
        const auto info = ffprobe(source);
        EXPECT_EQ(info["format"]["tags"]["title"], "Heat (1995)");
        const auto& streams = info["streams"];
        ASSERT_EQ(streams.size(), 4u) << streams.dump();
        EXPECT_EQ(streams[1]["tags"]["language"], "eng");
        EXPECT_EQ(streams[1]["disposition"]["default"], 1);
        EXPECT_EQ(streams[2]["codec_name"], "mov_text");
        EXPECT_EQ(streams[2]["tags"]["language"], "ger");
        EXPECT_EQ(streams[3]["codec_name"], "mov_text");
        EXPECT_EQ(streams[3]["tags"]["language"], "spa");
        if (extension == "mp4") {
            // The other two muxers write no forced flag.
            EXPECT_EQ(streams[3]["disposition"]["forced"], 1);
        }
        EXPECT_EQ(first_subtitle_ms(source, 0), *kept_start + 1000);
        EXPECT_EQ(first_subtitle_ms(source, 1), 1000);
        EXPECT_EQ(folder_names(m_dir / extension), (std::vector<std::string>{"Heat.es.srt", "Heat." + extension}));
    }
}

// A stream copy changes only what the user set on tracks still waiting for
// a decision: the other flags and tags stay as the source has them.
TEST_F(RealEdits, a_stream_copy_changes_only_the_user_s_own_edits_of_waiting_tracks) {
    const fs::path source = copy_fixture(mp4_family_source("mp4"), m_dir.path(), "Heat.mp4");
    const auto before = ffprobe(source)["streams"];
    ASSERT_EQ(before.size(), 4u) << before.dump();
    // Each track's plan suggests a name, German and the forced flag.
    const Edit suggested{.name = "Planned", .language = "ger", .flags = {.forced = true}, .pending = true};
    auto own = [&](media::OwnEdits edits, media::TrackFlags flags) {
        Edit edit = suggested;
        edit.flags = flags;
        edit.own = edits;
        return edit;
    };
    EditRequest request{
        .path = source.string(),
        .video_tracks = {{.codec = "h264", .track_index = 0, .video_number = 1}},
        .tracks = {audio(1, 1, suggested),
                   audio(2, 2, own({.flags = {.is_default = true}}, {.is_default = true, .forced = true})),
                   subtitle(3, 1, own({.language = true, .flags = {.forced = true}}, {.forced = true}))},
        .proposal = {.original_filename = source.filename().string(), .new_filename = source.filename().string()},
    };
    const auto outcome = plan_and_apply(request, ApplyKind::Remux);
    ASSERT_TRUE(outcome.written()) << outcome.message;

    const auto after = ffprobe(source)["streams"];
    ASSERT_EQ(after.size(), 4u) << after.dump();
    // Nothing set on the first audio track: all of it as it was.
    EXPECT_EQ(after[1]["tags"]["language"], before[1]["tags"]["language"]);
    EXPECT_EQ(after[1]["disposition"], before[1]["disposition"]);
    // The second: default set, not forced, still French.
    EXPECT_EQ(after[2]["disposition"]["default"], 1);
    EXPECT_EQ(after[2]["disposition"]["forced"], before[2]["disposition"]["forced"]);
    EXPECT_EQ(after[2]["tags"]["language"], "fre");
    // The subtitle: German and forced, its default flag as it was.
    EXPECT_EQ(after[3]["tags"]["language"], "ger");
    EXPECT_EQ(after[3]["disposition"]["forced"], 1);
    EXPECT_EQ(after[3]["disposition"]["default"], before[3]["disposition"]["default"]);
}

TEST_F(RealEdits, a_picture_subtitle_is_refused_for_a_container_that_cannot_hold_it) {
    const fs::path source = copy_fixture(mp4_family_source("mp4"), m_dir.path(), "Heat.mp4");
    EditRequest request{.path = source.string(), .external_subtitles = {{.path = "/subs/Heat.SUP"}}};
    const auto plan = plan_file_edits(request, real_tools());
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), picture_subtitle_refusal("Heat.SUP"));
}

TEST_F(RealEdits, an_ffmpeg_failure_is_its_error_lines_without_the_banner) {
    const fs::path source = copy_fixture(test::garbage_mp4(), m_dir.path(), "Broken.mp4");
    const std::string before = test::read_file(source);
    const auto outcome = plan_and_apply({.path = source.string()});
    ASSERT_FALSE(outcome.written());
    EXPECT_EQ(outcome.message.find("ffmpeg version"), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("Broken.mp4"), std::string::npos) << outcome.message;
    EXPECT_EQ(test::read_file(source), before);
    EXPECT_EQ(folder_names(m_dir.path()), std::vector<std::string>{"Broken.mp4"});
}

}  // namespace
}  // namespace qb::edits
