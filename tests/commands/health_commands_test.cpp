// run_health_check and cancel_health_check through the bridge, over a small
// library folder made of real files: what each file is found to have, the
// events, a cancel part-way, and the one-check-at-a-time rule.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/media_probe.h"
#include "core/session/track_choices.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FixtureCue;

// Cues enough for the header count to be taken as telling (20 or more).
std::vector<FixtureCue> many_cues() {
    std::vector<FixtureCue> cues;
    for (int i = 0; i < 24; ++i) cues.push_back({i * 240, i * 240 + 200, "Line " + std::to_string(i + 1)});
    return cues;
}

// The video with one English stereo track marked default.
fs::path clean_movie() {
    // clang-format off
    return test::ffmpeg_fixture(
        "health-clean.mkv",
        {"-i", test::video_clip().string(), "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-map", "0:v",
         "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-ac", "2", "-metadata:s:a:0", "language=eng",
         "-disposition:a:0", "default", "-t", "6"});
    // clang-format on
}

// English and French audio, the French one marked default.
fs::path french_default() {
    // clang-format off
    return test::ffmpeg_fixture(
        "health-french-default.mkv",
        {"-i", test::video_clip().string(), "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-f", "lavfi",
         "-i", "sine=frequency=550:duration=6", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "copy",
         "-c:a", "aac", "-ac", "2", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fre",
         "-disposition:a:0", "0", "-disposition:a:1", "default", "-t", "6"});
    // clang-format on
}

// English audio and a French subtitle track marked default: with English
// preferred, no subtitle should be.
fs::path french_subtitle_default() {
    const fs::path srt = test::text_fixture("health-english.srt", test::srt_text(many_cues()));
    // clang-format off
    return test::ffmpeg_fixture(
        "health-french-subtitle-default.mkv",
        {"-i", test::video_clip().string(), "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-i",
         srt.string(), "-map", "0:v", "-map", "1:a", "-map", "2:s", "-c:v", "copy", "-c:a", "aac", "-ac", "2",
         "-c:s", "srt", "-metadata:s:a:0", "language=eng", "-metadata:s:s:0", "language=fre",
         "-disposition:a:0", "default", "-disposition:s:0", "default", "-t", "6"});
    // clang-format on
}

// Written by mkvmerge, which stores the statistics tags but does not list
// them: the same German subtitles twice (not the preferred language, so
// no default subtitle is wanted).
fs::path twice_stored_subtitles() {
    const fs::path srt = test::text_fixture("health-english.srt", test::srt_text(many_cues()));
    return test::mkvmerge_fixture("health-twice.mkv",
                                  {clean_movie().string(), "--language", "0:ger", "--default-track-flag", "0:no",
                                   srt.string(), "--language", "0:ger", "--default-track-flag", "0:no", srt.string()});
}

// English audio and a commentary track known by its title alone, as a disc
// is read: no commentary flag says what it is.
fs::path with_commentary() {
    // clang-format off
    return test::ffmpeg_fixture(
        "health-commentary.mkv",
        {"-i", test::video_clip().string(), "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-f", "lavfi",
         "-i", "sine=frequency=550:duration=6", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "copy",
         "-c:a", "aac", "-ac", "2", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=eng",
         "-metadata:s:a:1", "title=Director's Commentary", "-disposition:a:0", "default", "-disposition:a:1",
         "0", "-t", "6"});
    // clang-format on
}

class HealthCommands : public test::CommandBridge {
protected:
    // Puts `fixture` at `relative` under the library folder.
    std::string place(const fs::path& fixture, const std::string& relative) {
        const fs::path target = m_library / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(fixture, target);
        return target.string();
    }

    struct Run {
        json started;
        std::vector<json> files;
        json done;
        test::BridgeAnswer answer;
    };

    // Runs a check of `folder` and gathers its events until "health:done"
    // and the command's answer have both arrived.
    Run run_check(const std::string& folder, const std::function<void(Run&)>& on_file = {}) {
        Run run;
        const auto id = m_client->send_call("run_health_check", {{"folder", folder}});
        bool answered = false;
        while (!answered || run.done.is_null()) {
            auto frame = m_client->next_frame(std::chrono::seconds(120));
            if (!frame) {
                ADD_FAILURE() << "the health check did not finish";
                break;
            }
            const json message = frame->json();
            if (message.contains("id") && message["id"] == id) {
                answered = true;
                if (message.contains("ok")) run.answer.ok = message["ok"];
                if (message.contains("err")) run.answer.err = message["err"].get<std::string>();
                continue;
            }
            const std::string event = message.value("event", "");
            if (event == "health:started") run.started = message["payload"];
            if (event == "health:done") run.done = message["payload"];
            if (event == "health:file") {
                run.files.push_back(message["payload"]);
                if (on_file) on_file(run);
            }
        }
        return run;
    }

    test::TempDir m_temp;
    fs::path m_library = m_temp.path() / "Library";
};

// Every file of a small library, each finding expected and no other.
TEST_F(HealthCommands, a_library_gets_every_finding_and_no_other) {
    m_state.settings.lock()->preferred_language = "eng";
    place(clean_movie(), "Movies/Heat (1995)/Heat (1995).mkv");
    const auto alien = place(french_default(), "Movies/Alien (1979)/Alien (1979).mkv");
    const auto brazil = place(french_subtitle_default(), "Movies/Brazil (1985)/Brazil (1985).mkv");
    const auto holiday = place(clean_movie(), "Movies/Unsorted/Holiday.mkv");
    const auto broken = place(test::garbage_mkv(), "Movies/Broken (2001)/Broken (2001).mkv");
    const auto twice = place(twice_stored_subtitles(), "TV/Show/Season 01/Show - S01E01.mkv");
    const auto commentary = place(with_commentary(), "TV/Show/Season 01/Show - S01E02.mkv");
    place(clean_movie(), "TV/Show/Season 01/Show - S01E03.mkv");
    test::write_file(m_library / "Movies" / "notes.txt", "not a video\n");

    const Run run = run_check(m_library.string());
    ASSERT_TRUE(run.answer.ok) << run.answer.err.value_or("");
    EXPECT_EQ(run.started, (json{{"folder", m_library.string()}, {"total", 8}}));
    const json summary = {{"cancelled", false}, {"checked", 8}, {"total", 8}};
    EXPECT_EQ(run.done, summary);
    EXPECT_EQ(*run.answer.ok, summary);
    ASSERT_EQ(run.files.size(), 8u);

    std::set<std::uint64_t> counts;
    std::map<std::string, json> reports;
    for (const auto& file : run.files) {
        EXPECT_EQ(file.at("total"), 8);
        counts.insert(file.at("checked").get<std::uint64_t>());
        if (!file.at("report").is_null()) reports[file["report"].at("path").get<std::string>()] = file["report"];
    }
    EXPECT_EQ(counts, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // Files with nothing to say come as null reports: only these six report.
    std::set<std::string> reported;
    for (const auto& [path, report] : reports) reported.insert(path);
    EXPECT_EQ(reported, (std::set<std::string>{alien, brazil, holiday, broken, twice, commentary}));

    const auto only_finding = [&](const std::string& path) {
        const json& findings = reports[path].at("findings");
        EXPECT_EQ(findings.size(), 1u) << reports[path].dump();
        EXPECT_TRUE(reports[path].at("error").is_null());
        return findings.empty() ? json::object() : findings[0];
    };
    EXPECT_EQ(
        only_finding(alien),
        (json{{"problem", "default_audio"},
              // mkvmerge names no channel layout.
              {"message", "Default audio is audio track 2 (French, AAC). Should be audio track 1 (English, AAC)."},
              {"sure", true}}));
    EXPECT_EQ(only_finding(brazil).at("problem"), "default_subtitle");
    EXPECT_TRUE(only_finding(brazil).at("message").get<std::string>().starts_with("Subtitle track 1 (French"));
    EXPECT_EQ(only_finding(holiday),
              (json{{"problem", "name"},
                    {"message", "No year or episode number in the name. Plex may match the wrong title, or none."},
                    {"sure", false}}));
    // mkvmerge does not list the frame counts it stores; they are read all the same.
    EXPECT_EQ(only_finding(twice),
              (json{{"problem", "duplicate_subtitles"},
                    {"message", "Subtitle tracks 1 and 2 look like the same German track stored twice."},
                    {"sure", true}}));
    EXPECT_EQ(only_finding(commentary).at("problem"), "commentary");
    EXPECT_TRUE(only_finding(commentary)
                    .at("message")
                    .get<std::string>()
                    .starts_with("1 commentary track: audio track 2 (English, commentary"));

    EXPECT_TRUE(reports[broken].at("findings").empty());
    EXPECT_TRUE(reports[broken].at("error").is_string());
    EXPECT_FALSE(reports[broken]["error"].get<std::string>().empty());

    // Nothing was changed and nothing went into the session.
    EXPECT_TRUE(m_state.files.lock()->empty());
    EXPECT_FALSE(m_state.health_cancel.snapshot().has_value());
}

// What Organise wrote is what the check reads: a file scanned, its
// commentary kept by the user and applied, then checked, has nothing to say.
// English audio, English commentary, and two English subtitle tracks with
// no name: the full one, marked default, and an SDH one. The scan reads
// both, but below a demanding threshold their verdicts wait for the user, so
// Organise leaves them as they were.
TEST_F(HealthCommands, a_file_organise_just_wrote_has_no_finding) {
    m_state.settings.lock()->preferred_language = "eng";
    // The full track splits lines the SDH one joins, so it has more cues:
    // only its contents tell the two apart, not the header's counts.
    std::vector<FixtureCue> full;
    std::vector<FixtureCue> sdh;
    for (int i = 0; i < 24; ++i) {
        full.push_back({i * 240, i * 240 + 100, "Line " + std::to_string(i + 1)});
        if (i % 4 == 0) full.push_back({i * 240 + 110, i * 240 + 200, "And more " + std::to_string(i + 1)});
        sdh.push_back({i * 240, i * 240 + 200,
                       (i % 3 == 0 ? "[DOOR CREAKS] " : "MAN: ") + std::string("Line ") + std::to_string(i + 1)});
    }
    const fs::path full_srt = test::text_fixture("health-organised-full.srt", test::srt_text(full));
    const fs::path sdh_srt = test::text_fixture("health-organised-sdh.srt", test::srt_text(sdh));
    // clang-format off
    const fs::path movie = test::ffmpeg_fixture(
        "health-organised-movie.mkv",
        {"-i", test::video_clip().string(), "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-f", "lavfi",
         "-i", "sine=frequency=550:duration=6", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "copy",
         "-c:a", "aac", "-ac", "2", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=eng",
         "-metadata:s:a:1", "title=Commentary", "-disposition:a:0", "default", "-disposition:a:1", "0",
         "-t", "6"});
    // clang-format on
    // Muxed by mkvmerge, as a disc is read: the header counts each track's cues.
    const fs::path source =
        test::mkvmerge_fixture("health-organised.mkv", {movie.string(), "--language", "0:eng", "--default-track-flag",
                                                        "0:yes", full_srt.string(), "--language", "0:eng",
                                                        "--default-track-flag", "0:no", sdh_srt.string()});
    const std::string film = place(source, "Movies/Heat (1995)/Heat (1995).mkv");
    m_state.active_preset.lock()->confidence_threshold = 0.9;
    scan_offline({film});

    std::optional<std::int64_t> commentary;
    std::vector<std::string> subtitles;
    for (const auto& view : nlohmann::json(session::session_tracks_view(m_state.files.lock()->at(film)))) {
        if (view.at("track_type") == "audio" && view.value("name", "") == "Commentary")
            commentary = view.at("track_index").get<std::int64_t>();
        if (view.at("track_type") == "subtitle") {
            EXPECT_EQ(view.at("pending"), true) << view.dump();
            subtitles.push_back(view.at("verdict").get<std::string>());
        }
    }
    ASSERT_TRUE(commentary) << "the scan lists no commentary track";
    EXPECT_EQ(subtitles, (std::vector<std::string>{"full", "sdh"}));
    const auto kept = call("update_track_field",
                           {{"path", film}, {"trackIndex", *commentary}, {"field", "action"}, {"value", "keep"}});
    ASSERT_TRUE(kept.ok) << kept.err.value_or("");
    const auto applied = m_client->call("apply_files", {{"paths", {film}}, {"keepOriginal", false}});
    ASSERT_TRUE(applied.ok) << applied.err.value_or("");
    const auto written = media::probe_media_file(film, tools::tool_paths(), support::Cancel{});
    ASSERT_TRUE(written) << written.error();
    ASSERT_EQ(written->audio_tracks.size(), 2u);
    EXPECT_TRUE(written->audio_tracks[1].flags.commentary);
    ASSERT_EQ(written->subtitle_tracks.size(), 2u);
    for (const auto& track : written->subtitle_tracks) {
        EXPECT_EQ(track.name, "");
        EXPECT_FALSE(track.flags.hearing_impaired);
    }
    EXPECT_TRUE(written->subtitle_tracks[0].flags.is_default);

    const Run run = run_check(m_library.string());
    ASSERT_TRUE(run.answer.ok) << run.answer.err.value_or("");
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_EQ(run.files[0], (json{{"checked", 1}, {"report", nullptr}, {"total", 1}}));
}

TEST_F(HealthCommands, a_folder_without_videos_ends_at_once) {
    test::write_file(m_library / "notes.txt", "not a video\n");
    const Run run = run_check(m_library.string());
    ASSERT_TRUE(run.answer.ok) << run.answer.err.value_or("");
    EXPECT_EQ(run.started.at("total"), 0);
    EXPECT_TRUE(run.files.empty());
    EXPECT_EQ(run.done, (json{{"cancelled", false}, {"checked", 0}, {"total", 0}}));
}

// A cancel part-way stops the check; while it runs a second one is refused,
// and once it has answered a new one starts.
TEST_F(HealthCommands, cancel_part_way_and_one_check_at_a_time) {
    EXPECT_EQ(call("cancel_health_check").ok, json(nullptr));  // nothing running: nothing happens

    const fs::path clip = clean_movie();
    const fs::path big = m_temp.path() / "Big";
    fs::create_directories(big);
    constexpr int count = 300;
    for (int i = 0; i < count; ++i)
        fs::create_hard_link(clip, big / ("Film " + std::to_string(1000 + i) + " (2001).mkv"));

    test::BridgeAnswer second;
    bool asked = false;
    const Run run = run_check(big.string(), [&](Run&) {
        if (asked) return;
        asked = true;
        // Another check is refused while this one runs, and this one goes on.
        second = m_client->call("run_health_check", {{"folder", m_library.string()}});
        EXPECT_EQ(m_client->call("cancel_health_check").ok, json(nullptr));
    });
    ASSERT_TRUE(asked);
    EXPECT_EQ(second.err, "A health check is already running.");
    ASSERT_TRUE(run.answer.ok) << run.answer.err.value_or("");
    EXPECT_EQ(run.done.at("cancelled"), true);
    EXPECT_EQ(run.done.at("total"), count);
    EXPECT_EQ(run.done.at("checked"), run.files.size());
    EXPECT_LT(run.files.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(*run.answer.ok, run.done);

    // The slot is free again: a new check runs to its end.
    fs::create_directories(m_library);
    fs::create_hard_link(clip, m_library / "Heat (1995).mkv");
    const Run after = run_check(m_library.string());
    ASSERT_TRUE(after.answer.ok) << after.answer.err.value_or("");
    EXPECT_EQ(after.done, (json{{"cancelled", false}, {"checked", 1}, {"total", 1}}));
    ASSERT_EQ(after.files.size(), 1u);
    EXPECT_EQ(after.files[0], (json{{"checked", 1}, {"report", nullptr}, {"total", 1}}));
}

}  // namespace
}  // namespace qb::commands
