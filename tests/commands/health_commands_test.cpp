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
    // and the command's answer have both arrived, or the command is refused.
    Run run_check(const std::string& folder, const std::function<void(Run&)>& on_file = {}) {
        Run run;
        const auto id = m_client->send_call("run_health_check", {{"folder", folder}});
        bool answered = false;
        while (!answered || (run.done.is_null() && !run.answer.err)) {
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

// Lines a film's English subtitles might hold: enough words for the
// language to be read from them.
const std::vector<std::string>& english_lines() {
    static const std::vector<std::string> lines = {
        "Where were you last night?",
        "I told you, I was at the harbour.",
        "Nobody saw you there.",
        "Then nobody was looking.",
        "The boat left without us.",
        "We can take the morning train.",
        "Do you still have the letter?",
        "I burned it, as you asked.",
        "Good. Nobody else can know.",
        "Your brother is waiting outside.",
        "Tell him to come back tomorrow.",
        "He says it cannot wait.",
        "Everything can wait until morning.",
        "Not this time, I am afraid.",
        "Then let him in.",
        "You look tired, old friend.",
        "I have not slept for three days.",
        "What keeps you awake?",
        "The same thing that keeps you.",
        "Sit down and have some tea.",
        "I would rather have the truth.",
        "The truth is in the letter.",
        "The letter you burned.",
        "Yes. The letter I burned.",
    };
    return lines;
}

// The lines, one cue each, 240 ms apart.
std::vector<FixtureCue> english_cues() {
    std::vector<FixtureCue> cues;
    const auto& lines = english_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto start = static_cast<std::int64_t>(i) * 240;
        cues.push_back({start, start + 200, lines[i]});
    }
    return cues;
}

// A subtitle drawn as a disc draws it: yellow, inside a dark outline,
// smoothed.
test::PalettePicture disc_picture(const std::string& text) {
    test::SubtitleLook look;
    look.fill = {242, 236, 60};
    look.outline = {16, 16, 16};
    return test::draw_subtitle(text, look).disc;
}

// English audio and two subtitle tracks as a disc rip leaves them: a PGS
// track of the dialogue drawn in yellow with no language label, and an
// English text track with the sound cues of SDH (more cues than the
// dialogue). Organise reads the picture track as English, full.
fs::path unlabelled_pictures_and_sdh() {
    std::vector<FixtureCue> sdh;
    test::PgsWriter writer;
    for (const FixtureCue& cue : english_cues()) {
        writer.add_picture(cue.start_ms, cue.end_ms, disc_picture(cue.text));
        const std::size_t i = sdh.size();
        if (cue.start_ms % 960 == 0)
            sdh.push_back({cue.start_ms, cue.start_ms + 90, i % 2 ? "[DOOR SLAMS]" : "[THUNDER]"});
        sdh.push_back({cue.start_ms + 100, cue.end_ms, (cue.start_ms % 720 == 0 ? "MAN: " : "") + cue.text});
    }
    const fs::path sup = test::text_fixture("health-unlabelled.sup", writer.bytes());
    const fs::path sdh_srt = test::text_fixture("health-unlabelled-sdh.srt", test::srt_text(sdh));
    return test::mkvmerge_fixture(
        "health-unlabelled-pictures.mkv",
        {clean_movie().string(), "--language", "0:und", "--default-track-flag", "0:no", sup.string(), "--language",
         "0:eng", "--default-track-flag", "0:no", sdh_srt.string()});
}

// Two English text tracks without a name and with the same number of cues:
// the dialogue, and SDH that puts the sound cues and speakers into the same
// cues. Only their contents tell them apart.
fs::path sdh_with_the_same_count() {
    const std::vector<FixtureCue> full = english_cues();
    std::vector<FixtureCue> sdh = full;
    for (std::size_t i = 0; i < sdh.size(); ++i) {
        sdh[i].text = (i % 2 == 0 ? "[FOOTSTEPS] " : "") + std::string(i % 3 == 0 ? "WOMAN: " : "") + sdh[i].text;
    }
    const fs::path full_srt = test::text_fixture("health-same-count-full.srt", test::srt_text(full));
    const fs::path sdh_srt = test::text_fixture("health-same-count-sdh.srt", test::srt_text(sdh));
    return test::mkvmerge_fixture(
        "health-same-count.mkv",
        {clean_movie().string(), "--language", "0:eng", "--default-track-flag", "0:no", full_srt.string(), "--language",
         "0:eng", "--default-track-flag", "0:no", sdh_srt.string()});
}

// An MP4 whose one subtitle is a timed-text track of English dialogue with
// no language label, beside English audio, as ffmpeg makes one from an SRT
// file.
fs::path mp4_with_an_unlabelled_subtitle() {
    const fs::path srt = test::text_fixture("health-mp4.srt", test::srt_text(english_cues()));
    // clang-format off
    return test::ffmpeg_fixture(
        "health-subtitled.mp4",
        {"-i", test::video_clip().string(), "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-i",
         srt.string(), "-map", "0:v", "-map", "1:a", "-map", "2:s", "-c:v", "copy", "-c:a", "aac", "-ac", "2",
         "-c:s", "mov_text", "-metadata:s:a:0", "language=eng", "-disposition:a:0", "default",
         "-disposition:s:0", "0", "-t", "6"});
    // clang-format on
}

// What Organise writes, the check reads the same way: each file is scanned,
// every track waiting for a decision is given the action Organise suggests
// (as K or R does), the files are applied in place, and the check of the
// folder then finds nothing in any of them.
TEST_F(HealthCommands, files_organise_writes_with_its_own_proposals_pass_the_check) {
    m_state.settings.lock()->preferred_language = "eng";
    const std::vector<std::string> films = {
        place(unlabelled_pictures_and_sdh(), "Movies/Harbour (1961)/Harbour (1961).mkv"),
        place(sdh_with_the_same_count(), "Movies/Letter (1962)/Letter (1962).mkv"),
        place(mp4_with_an_unlabelled_subtitle(), "Movies/Train (1963)/Train (1963).mp4"),
    };
    scan_offline(films, std::chrono::seconds(240));

    for (const auto& film : films) {
        SCOPED_TRACE(film);
        json views;
        {
            auto files = m_state.files.lock();
            ASSERT_TRUE(files->contains(film));
            views = session::session_tracks_view(files->at(film));
        }
        for (const auto& view : views) {
            if (!view.at("pending").get<bool>()) continue;
            const auto accepted = call("update_track_field", {{"path", film},
                                                              {"trackIndex", view.at("track_index")},
                                                              {"field", "action"},
                                                              {"value", view.at("action")}});
            ASSERT_TRUE(accepted.ok) << accepted.err.value_or("");
        }
    }
    const auto applied = m_client->call("apply_files", {{"paths", films}, {"keepOriginal", false}});
    ASSERT_TRUE(applied.ok) << applied.err.value_or("");

    // What Organise made of each, as the file now says it.
    const auto probe = [](const std::string& path) {
        auto written = media::probe_media_file(path, tools::tool_paths(), support::Cancel{});
        EXPECT_TRUE(written) << written.error();
        return written.value_or(media::ProbedFile{});
    };
    const auto pictures = probe(films[0]);
    ASSERT_EQ(pictures.subtitle_tracks.size(), 2u);
    EXPECT_TRUE(pictures.subtitle_tracks[0].flags.is_default) << "the English pictures are the default subtitle";
    EXPECT_EQ(pictures.subtitle_tracks[0].language, "eng") << "the language read from the pictures is written";
    EXPECT_FALSE(pictures.subtitle_tracks[1].flags.is_default);
    EXPECT_EQ(pictures.subtitle_tracks[1].name, "SDH");
    EXPECT_TRUE(pictures.subtitle_tracks[1].flags.hearing_impaired);
    const auto same_count = probe(films[1]);
    ASSERT_EQ(same_count.subtitle_tracks.size(), 2u);
    EXPECT_TRUE(same_count.subtitle_tracks[0].flags.is_default);
    EXPECT_EQ(same_count.subtitle_tracks[1].name, "SDH");
    EXPECT_TRUE(same_count.subtitle_tracks[1].flags.hearing_impaired);
    const auto mp4 = probe(films[2]);
    ASSERT_EQ(mp4.subtitle_tracks.size(), 1u);
    EXPECT_TRUE(mp4.subtitle_tracks[0].flags.is_default) << "the plan makes the one English subtitle the default";
    EXPECT_EQ(mp4.subtitle_tracks[0].language, "eng");

    const Run run = run_check(m_library.string());
    ASSERT_TRUE(run.answer.ok) << run.answer.err.value_or("");
    ASSERT_EQ(run.files.size(), films.size());
    for (const auto& file : run.files) EXPECT_TRUE(file.at("report").is_null()) << file.dump(2);
}

TEST_F(HealthCommands, a_folder_without_videos_ends_at_once) {
    test::write_file(m_library / "notes.txt", "not a video\n");
    const Run run = run_check(m_library.string());
    ASSERT_TRUE(run.answer.ok) << run.answer.err.value_or("");
    EXPECT_EQ(run.started.at("total"), 0);
    EXPECT_TRUE(run.files.empty());
    EXPECT_EQ(run.done, (json{{"cancelled", false}, {"checked", 0}, {"total", 0}}));
}

// A folder that can't be walked at all is refused, saying why, before any
// event: an empty result would read as a folder without videos. The slot
// is free again afterwards.
TEST_F(HealthCommands, a_folder_that_is_not_there_or_not_a_folder_is_refused) {
    const fs::path missing = m_temp.path() / "Unplugged" / "Films";
    const fs::path notes = m_temp.path() / "notes.txt";
    test::write_file(notes, "not a folder\n");
    struct Case {
        std::string folder;
        std::string error;
    };
    const std::vector<Case> cases = {
        {missing.string(), "The folder " + missing.string() +
                               " isn't there \u2014 nothing was checked. Choose another folder, or connect the drive "
                               "it is on."},
        {notes.string(),
         notes.string() + " is a file, not a folder \u2014 nothing was checked. Choose the folder to check."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const Run run = run_check(c.folder);
        EXPECT_EQ(run.answer.err, c.error);
        EXPECT_TRUE(run.started.is_null()) << run.started.dump();
        EXPECT_TRUE(run.files.empty());
        EXPECT_FALSE(m_state.health_cancel.snapshot().has_value());
    }
    // A folder that is there but holds no video is still checked, and found empty.
    fs::create_directories(m_library);
    const Run empty = run_check(m_library.string());
    ASSERT_TRUE(empty.answer.ok) << empty.answer.err.value_or("");
    EXPECT_EQ(empty.done, (json{{"cancelled", false}, {"checked", 0}, {"total", 0}}));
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
