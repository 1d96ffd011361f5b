// apply_files through the bridge, on real files scanned by the real scan and
// written by the real tools: the events and their order, the history lines,
// the files on disk, side files, and what the session keeps.

#include "desktop/native/commands/apply_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/media_probe.h"
#include "core/media/mp4_tracks.h"
#include "core/metadata/lookup_service_client.h"
#include "core/session/track_choices.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "desktop/native/state/files_being_written.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

namespace qb::commands {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

struct Seen {
    std::string name;
    nlohmann::json payload;
};

Names folder_names(const fs::path& folder) {
    Names names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ApplyFiles : public test::CommandBridge {
protected:
    // A copy of the tagged Matroska fixture (video, three audio tracks, one
    // subtitle track) under `name` in `folder`.
    std::string video(const std::string& name, const fs::path& folder = {}) {
        const fs::path where = folder.empty() ? m_dir.path() : folder;
        fs::create_directories(where);
        fs::copy_file(test::ffmpeg_tagged_mkv(), where / name, fs::copy_options::overwrite_existing);
        return (where / name).string();
    }

    // Runs apply_files and returns its events (the apply and rewrite ones,
    // in arrival order) once it has answered.
    std::vector<Seen> apply(const Names& paths, bool keep_original) {
        return apply_events(m_client->send_call("apply_files", {{"paths", paths}, {"keepOriginal", keep_original}}));
    }

    // The events of the apply call `id` once it has answered.
    std::vector<Seen> apply_events(std::uint32_t id) {
        const auto answer = m_client->wait_answer(id, std::chrono::seconds(120));
        EXPECT_TRUE(answer.ok) << answer.err.value_or("");
        if (answer.ok) {
            EXPECT_TRUE(answer.ok->is_null());
        }
        // "apply:done" goes out before the answer: every event is in by then.
        std::vector<Seen> seen;
        while (seen.empty() || seen.back().name != "apply:done") {
            auto frame = m_client->next_frame();
            if (!frame) {
                ADD_FAILURE() << "no apply:done";
                break;
            }
            const auto json = frame->json();
            if (!json.is_object() || !json.contains("event")) continue;
            const std::string name = json["event"];
            if (name.starts_with("apply:") || name == "session:file-rewritten") seen.push_back({name, json["payload"]});
        }
        return seen;
    }

    static Names event_names(const std::vector<Seen>& seen) {
        Names names;
        for (const auto& event : seen) names.push_back(event.name);
        return names;
    }

    // Sets the file's rename proposal as the rename commands would.
    void rename(const std::string& path, const std::string& new_name,
                std::optional<media::RenameCandidate> candidate = std::nullopt,
                std::optional<std::uint32_t> season = std::nullopt) {
        auto files = m_state.files.lock();
        session::SessionFile* file = session::find_session_file(*files, path);
        ASSERT_NE(file, nullptr) << path;
        file->rename.new_filename = new_name;
        file->rename.apply_rename = true;
        if (candidate) {
            file->rename.candidates = {*candidate};
            file->rename.selected_index = 0;
            file->rename.move_to_library = true;
            file->rename.season = season;
            file->rename.episode = season ? std::optional<std::uint32_t>(2) : std::nullopt;
        }
    }

    nlohmann::json history() {
        auto answer = call("list_history");
        EXPECT_TRUE(answer.ok) << answer.err.value_or("");
        return answer.ok.value_or(nlohmann::json::array());
    }

    // One file's "apply:file-result": written when there is no error, else
    // failed (or `outcome`, a cancelled one).
    static nlohmann::json result(const std::string& path, const std::optional<std::string>& final_path,
                                 const std::optional<std::string>& error = std::nullopt,
                                 std::string_view outcome = "") {
        if (outcome.empty()) outcome = error ? "failed" : "written";
        return {{"path", path},
                {"ok", !error.has_value()},
                {"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)},
                {"final_path", final_path ? nlohmann::json(*final_path) : nlohmann::json(nullptr)},
                {"outcome", outcome}};
    }

    test::TempDir m_dir;
    // History of this test only.
    test::TempDir m_config;
    test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_config.path().c_str()};
};

TEST_F(ApplyFiles, a_rename_replaces_the_source_moves_its_side_files_and_tells_the_page) {
    const std::string heat = video("Heat.mkv");
    for (const char* side : {"Heat.en.srt", "Heat.en.forced.srt", "Heat.idx", "Heat.sub", "Heat.nfo"}) {
        test::write_file(m_dir / side,
                         std::string_view(side).ends_with(".srt") ? test::srt_text(test::sample_cues()) : side);
    }
    scan_offline({heat});
    rename(heat, "Heat (1995).mkv");
    // The plan the scan made decides which audio tracks stay.
    std::size_t kept_audio = 0;
    for (const auto& track : m_state.files.lock()->at(heat).tracks) {
        kept_audio += std::holds_alternative<media::AudioTrack>(track.track) && !(track.remove && !track.pending);
    }
    {
        auto compress = m_state.compress.lock();
        compress->overrides[heat] = {{"quality", 20.0}, {"audio_track_overrides", {{"1", {{"encoder", "aac"}}}}}};
        compress->encode_enabled[heat] = false;
        compress->crop_cache[heat] = "640:268:0:46";
    }

    const auto seen = apply({heat}, false);
    const std::string written = (m_dir / "Heat (1995).mkv").string();
    ASSERT_EQ(event_names(seen), (Names{"session:file-rewritten", "apply:file-result", "apply:done"}));
    EXPECT_EQ(seen[0].payload, (nlohmann::json{{"path", heat}, {"final_path", written}}));
    EXPECT_EQ(seen[1].payload, result(heat, written));
    EXPECT_EQ(seen[2].payload, nlohmann::json::object());

    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat (1995).en.forced.srt", "Heat (1995).en.srt", "Heat (1995).idx",
                                                 "Heat (1995).mkv", "Heat (1995).sub", "Heat.nfo"}));
    {
        auto compress = m_state.compress.lock();
        EXPECT_FALSE(compress->overrides.contains(heat));
        // The per-track audio choices name the old file's tracks: they go.
        ASSERT_TRUE(compress->overrides.contains(written));
        EXPECT_EQ(compress->overrides.at(written), (nlohmann::json{{"quality", 20.0}}));
        EXPECT_FALSE(compress->crop_cache.contains(heat) || compress->crop_cache.contains(written));
        EXPECT_EQ(compress->encode_enabled.count(written), 1u);
        EXPECT_FALSE(compress->encode_enabled.contains(heat));
    }

    const auto lines = history();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["path"], heat);
    EXPECT_EQ(lines[0]["final_path"], written);
    EXPECT_EQ(lines[0]["ok"], true);
    EXPECT_EQ(lines[0]["mode"], "apply");
    EXPECT_EQ(lines[0]["error"], nullptr);

    // What the page does next: the old row goes and the new path is scanned.
    ASSERT_TRUE(call("remove_file", {{"path", heat}}).ok);
    scan_offline({written});
    auto files = m_state.files.lock();
    EXPECT_EQ(session::find_session_file(*files, heat), nullptr);
    const session::SessionFile* entry = session::find_session_file(*files, written);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->still_scanning);
    EXPECT_EQ(entry->probed.audio_tracks.size(), kept_audio);
    EXPECT_GE(kept_audio, 1u);
}

TEST_F(ApplyFiles, keeping_the_original_writes_beside_it_and_copies_side_files) {
    const std::string heat = video("Heat.mkv");
    test::write_file(m_dir / "Heat.en.srt", test::srt_text(test::sample_cues()));
    scan_offline({heat});
    const std::string before = test::read_file(heat);

    const auto seen = apply({heat}, true);
    const std::string written = (m_dir / "Heat - edited.mkv").string();
    ASSERT_EQ(event_names(seen), (Names{"apply:file-result", "apply:done"}));
    EXPECT_EQ(seen[0].payload, result(heat, written));
    EXPECT_EQ(test::read_file(heat), before);
    EXPECT_EQ(folder_names(m_dir.path()),
              (Names{"Heat - edited.en.srt", "Heat - edited.mkv", "Heat.en.srt", "Heat.mkv"}));
}

TEST_F(ApplyFiles, the_library_move_files_movies_and_episodes_into_their_folders) {
    const std::string heat = video("Heat.mkv");
    const std::string episode = video("show.s01e02.mkv");
    test::write_file(m_dir / "show.s01e02.en.srt", test::srt_text(test::sample_cues()));
    {
        auto settings = m_state.settings.lock();
        settings->organise_into_library = true;
        settings->movies_library_folder = (m_dir / "Movies").string();
        settings->tv_library_folder = (m_dir / "TV").string();
    }
    scan_offline({heat, episode});
    rename(heat, "Heat (1995).mkv", media::RenameCandidate{.title = "Heat", .year = 1995, .media_type = "movie"});
    rename(episode, "Show - S01E02 - Two.mkv",
           media::RenameCandidate{.title = "Show", .year = 2020, .episode_title = "Two", .media_type = "tv"}, 1);

    const auto seen = apply({heat, episode}, false);
    const fs::path movie_folder = m_dir / "Movies" / "Heat (1995)";
    const fs::path season_folder = m_dir / "TV" / "Show (2020)" / "Season 01";
    ASSERT_EQ(event_names(seen), (Names{"session:file-rewritten", "apply:file-result", "session:file-rewritten",
                                        "apply:file-result", "apply:done"}));
    EXPECT_EQ(seen[1].payload, result(heat, (movie_folder / "Heat (1995).mkv").string()));
    EXPECT_EQ(seen[3].payload, result(episode, (season_folder / "Show - S01E02 - Two.mkv").string()));
    EXPECT_EQ(folder_names(movie_folder), Names{"Heat (1995).mkv"});
    EXPECT_EQ(folder_names(season_folder), (Names{"Show - S01E02 - Two.en.srt", "Show - S01E02 - Two.mkv"}));
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Movies", "TV"}));
}

// A fresh install: no TMDb key, no lookup service in this build, no network.
// The titles the names gave are picked, so a film and an episode are filed
// into the library under the names their files gave.
TEST_F(ApplyFiles, a_fresh_install_without_any_lookup_files_a_film_and_an_episode_by_their_names) {
    test::ScopedEnv no_key("QUILLBARROW_TMDB_API_KEY", nullptr);
    const std::string heat = video("Heat.1995.1080p.BluRay.x264.mkv", m_dir / "downloads");
    const std::string episode = video("The.Office.S02E03.720p.mkv", m_dir / "downloads");
    {
        auto settings = m_state.settings.lock();
        settings->organise_into_library = true;
        settings->movies_library_folder = (m_dir / "Movies").string();
        settings->tv_library_folder = (m_dir / "TV").string();
    }
    auto answer = m_client->call("scan_files", {{"paths", Names{heat, episode}}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    ASSERT_TRUE(m_client->wait_event("scan:done", std::chrono::seconds(120)));
    for (const std::string& path : {heat, episode}) {
        const auto rename = m_state.files.snapshot().at(path).rename;
        ASSERT_EQ(rename.candidates.size(), 1u) << path;
        EXPECT_TRUE(rename.candidates[0].from_filename) << path;
        EXPECT_EQ(rename.error, std::string(metadata::lookup_absent_text)) << path;
    }

    const auto seen = apply({heat, episode}, false);
    const fs::path film = m_dir / "Movies" / "Heat (1995)" / "Heat (1995).mkv";
    const fs::path show = m_dir / "TV" / "The Office" / "Season 02" / "The Office - S02E03.mkv";
    ASSERT_EQ(event_names(seen), (Names{"session:file-rewritten", "apply:file-result", "session:file-rewritten",
                                        "apply:file-result", "apply:done"}));
    EXPECT_EQ(seen[1].payload, result(heat, film.string()));
    EXPECT_EQ(seen[3].payload, result(episode, show.string()));
    EXPECT_TRUE(fs::is_regular_file(film));
    EXPECT_TRUE(fs::is_regular_file(show));
    EXPECT_FALSE(fs::exists(heat));
    EXPECT_FALSE(fs::exists(episode));
}

// Keeping the original, a second Apply of a file with nothing changed since
// finds it written and writes nothing, in place and into the library; a
// change since is written again.
TEST_F(ApplyFiles, applying_an_unchanged_file_again_writes_nothing_in_place_or_into_the_library) {
    const fs::path in_place = m_dir / "in place";
    const std::string plain = video("Plain.mkv", in_place);
    const std::string heat = video("Heat.mkv", m_dir / "src");
    scan_offline({plain, heat});
    const auto unchanged = [](const std::string& path, const fs::path& final_path) {
        auto payload = result(path, final_path.string());
        payload["unchanged"] = true;
        return payload;
    };

    rename(plain, "Plain (2001).mkv");
    const fs::path plain_out = in_place / "Plain (2001).mkv";
    EXPECT_EQ(apply({plain}, true)[0].payload, result(plain, plain_out.string()));
    const std::string written = test::read_file(plain_out);
    const auto again = apply({plain}, true);
    ASSERT_EQ(event_names(again), (Names{"apply:file-result", "apply:done"}));
    EXPECT_EQ(again[0].payload, unchanged(plain, plain_out));
    EXPECT_EQ(folder_names(in_place), (Names{"Plain (2001).mkv", "Plain.mkv"}));
    EXPECT_EQ(test::read_file(plain_out), written);
    // The written file gone, the file is written again.
    fs::remove(plain_out);
    EXPECT_EQ(apply({plain}, true)[0].payload, result(plain, plain_out.string()));

    {
        auto settings = m_state.settings.lock();
        settings->organise_into_library = true;
        settings->movies_library_folder = (m_dir / "Movies").string();
    }
    rename(heat, "Heat (1995).mkv", media::RenameCandidate{.title = "Heat", .year = 1995, .media_type = "movie"});
    const fs::path movie_folder = m_dir / "Movies" / "Heat (1995)";
    EXPECT_EQ(apply({heat}, true)[0].payload, result(heat, (movie_folder / "Heat (1995).mkv").string()));
    EXPECT_EQ(apply({heat}, true)[0].payload, unchanged(heat, movie_folder / "Heat (1995).mkv"));
    EXPECT_EQ(folder_names(movie_folder), Names{"Heat (1995).mkv"});
    // Nothing done, nothing recorded: one history line for each write.
    EXPECT_EQ(history().size(), 3u);

    // A change since is written again.
    auto renamed =
        call("update_track_field", {{"path", heat}, {"trackIndex", 1}, {"field", "name"}, {"value", "Stereo"}});
    ASSERT_TRUE(renamed.ok) << renamed.err.value_or("");
    EXPECT_EQ(apply({heat}, true)[0].payload, result(heat, (movie_folder / "Heat (1995) - 2.mkv").string()));
}

// Which file is at `path` and when it was last written: a write in place
// puts a new file under the name.
std::tuple<ino_t, std::int64_t, std::int64_t> file_identity(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// Apply in place, keeping no original, on a file written before.
class ApplyInPlaceAgain : public ApplyFiles {
protected:
    // Scanned afresh (as the page does after a write), the file holds every
    // planned edit: Apply says so and leaves it as it is.
    void expect_not_written_again(const std::string& path, const std::string& why) {
        scan_offline({path});
        const auto before = file_identity(path);
        const auto again = apply({path}, false);
        ASSERT_EQ(event_names(again), (Names{"apply:file-result", "apply:done"})) << why;
        auto unchanged = result(path, path);
        unchanged["unchanged"] = true;
        EXPECT_EQ(again[0].payload, unchanged) << why;
        EXPECT_EQ(file_identity(path), before) << why << ": written again";
    }

    // One field of the first audio track changed as the page changes it:
    // Apply writes the file.
    void expect_change_written(const std::string& path, const std::string& field, const nlohmann::json& value) {
        const auto first_audio = m_state.files.lock()->at(path).probed.audio_tracks.at(0).track_index;
        auto edited = call("update_track_field",
                           {{"path", path}, {"trackIndex", first_audio}, {"field", field}, {"value", value}});
        ASSERT_TRUE(edited.ok) << field << ": " << edited.err.value_or("");
        const auto before = file_identity(path);
        const auto written = apply({path}, false);
        ASSERT_EQ(event_names(written), (Names{"session:file-rewritten", "apply:file-result", "apply:done"})) << field;
        EXPECT_EQ(written[1].payload, result(path, path)) << field;
        EXPECT_NE(file_identity(path), before) << field << ": not written";
    }

    // The first Apply writes the file; the next one does not.
    void expect_written_once(const std::string& path) {
        scan_offline({path});
        const auto first = apply({path}, false);
        ASSERT_EQ(event_names(first), (Names{"session:file-rewritten", "apply:file-result", "apply:done"}));
        ASSERT_EQ(first[1].payload, result(path, path));
        expect_not_written_again(path, "after the first write");
        EXPECT_EQ(folder_names(m_dir.path()), Names{fs::path(path).filename().string()});
        // Nothing done, nothing recorded.
        EXPECT_EQ(history().size(), 1u);
    }
};

// A Matroska file: a second Apply finds every planned edit already in it and
// writes nothing. Each kind of change made since is written, and found
// written by the Apply after it.
TEST_F(ApplyInPlaceAgain, a_matroska_file_already_as_planned_is_not_written_again_and_a_change_is) {
    const std::string plain = video("Plain.mkv");
    expect_written_once(plain);
    const std::vector<std::pair<std::string, nlohmann::json>> changes{
        {"name", "Stereo mix"}, {"flag:original", true}, {"language", "fre"}};
    for (const auto& [field, value] : changes) {
        expect_change_written(plain, field, value);
        expect_not_written_again(plain, field);
    }
    const auto probed = media::probe_media_file(plain);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->audio_tracks.at(0).name, "Stereo mix");
    EXPECT_TRUE(probed->audio_tracks.at(0).flags.original);
    EXPECT_EQ(probed->audio_tracks.at(0).language, "fre");

    // A new name is a change too.
    rename(plain, "Plain (2001).mkv");
    const std::string renamed = (m_dir / "Plain (2001).mkv").string();
    EXPECT_EQ(apply({plain}, false)[1].payload, result(plain, renamed));
    EXPECT_EQ(folder_names(m_dir.path()), Names{"Plain (2001).mkv"});
}

// An MP4 file, written by an ffmpeg stream copy (its subtitle stream first,
// so the copy puts the tracks in another order), is not written again either;
// a language, a track name and a new name are written.
TEST_F(ApplyInPlaceAgain, an_mp4_file_already_as_planned_is_not_written_again_and_a_change_is) {
    const std::string plain = (m_dir / "Plain.mp4").string();
    fs::copy_file(test::mov_text_first_mp4(), plain);
    expect_written_once(plain);

    // The audio track waits on a decision (its plan is not written) until
    // the user keeps it.
    const auto keep_audio = [&] {
        const auto audio = m_state.files.lock()->at(plain).probed.audio_tracks.at(0).track_index;
        ASSERT_TRUE(
            call("update_track_field", {{"path", plain}, {"trackIndex", audio}, {"field", "action"}, {"value", false}})
                .ok);
    };
    keep_audio();
    expect_change_written(plain, "language", "fre");
    expect_not_written_again(plain, "language");
    const auto probed = media::probe_media_file(plain);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->audio_tracks.at(0).language, "fre");

    keep_audio();
    expect_change_written(plain, "name", "Stereo mix");
    const auto boxes = media::read_mp4_tracks(plain);
    ASSERT_TRUE(boxes);
    EXPECT_EQ(boxes->at(static_cast<std::size_t>(probed->audio_tracks.at(0).track_index)).name, "Stereo mix");

    // Scanned afresh the audio track waits on a decision again: the copy
    // that renames the file keeps its name.
    scan_offline({plain});
    ASSERT_TRUE(m_state.files.lock()->at(plain).tracks.at(0).pending);
    rename(plain, "Plain (2001).mp4");
    const std::string renamed = (m_dir / "Plain (2001).mp4").string();
    EXPECT_EQ(apply({plain}, false)[1].payload, result(plain, renamed));
    EXPECT_EQ(folder_names(m_dir.path()), Names{"Plain (2001).mp4"});
    const auto renamed_boxes = media::read_mp4_tracks(renamed);
    ASSERT_TRUE(renamed_boxes);
    EXPECT_EQ(renamed_boxes->at(static_cast<std::size_t>(probed->audio_tracks.at(0).track_index)).name, "Stereo mix");
}

// A name the user gives an MP4 audio track lives in the track's own box,
// which ffprobe does not read: the scan after the write reads it there, so
// the plan keeps it and the next Apply neither writes nor clears it.
TEST_F(ApplyInPlaceAgain, an_mp4_track_name_the_user_gave_is_read_back_and_kept) {
    const std::string plain = (m_dir / "Plain.mp4").string();
    fs::copy_file(
        test::ffmpeg_fixture("mov-text-first-english.mp4", {"-i", test::mov_text_first_mp4().string(), "-map", "0",
                                                            "-c", "copy", "-metadata:s:a:0", "language=eng"}),
        plain);
    expect_written_once(plain);
    const auto audio_entry = [&] {
        auto files = m_state.files.lock();
        const auto& tracks = files->at(plain).tracks;
        const auto audio = std::ranges::find_if(
            tracks, [](const media::TrackAnalysis& t) { return std::holds_alternative<media::AudioTrack>(t.track); });
        return audio == tracks.end() ? media::TrackAnalysis{} : *audio;
    };
    ASSERT_FALSE(audio_entry().pending);

    expect_change_written(plain, "name", "Stéréo mix");
    expect_not_written_again(plain, "the name read back");
    const media::TrackAnalysis planned = audio_entry();
    EXPECT_EQ(std::get<media::AudioTrack>(planned.track).name, "Stéréo mix");
    EXPECT_FALSE(planned.pending);
    EXPECT_EQ(planned.planned_name, "Stéréo mix");
    const auto boxes = media::read_mp4_tracks(plain);
    ASSERT_TRUE(boxes);
    EXPECT_EQ(boxes->at(static_cast<std::size_t>(std::get<media::AudioTrack>(planned.track).track_index)).name,
              "Stéréo mix");

    // A change of its language is written, and the name stays.
    expect_change_written(plain, "language", "fre");
    expect_not_written_again(plain, "the language");
    const auto probed = media::probe_media_file(plain);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->audio_tracks.at(0).name, "Stéréo mix");
    EXPECT_EQ(probed->audio_tracks.at(0).language, "fre");
}

// The session's own subtitle file (an edited copy) goes as soon as the
// written video holds it.
TEST_F(ApplyFiles, no_temporary_subtitle_is_left_once_the_write_holds_it) {
    const std::string heat = video("Heat.mkv");
    scan_offline({heat});
    test::TempDir tmp;
    const test::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    std::optional<std::int64_t> subtitle;
    for (const auto& track : m_state.files.lock()->at(heat).probed.subtitle_tracks) {
        if (!track.is_image_based) subtitle = track.track_index;
    }
    ASSERT_TRUE(subtitle);
    const nlohmann::json cues = nlohmann::json::array({{{"start_ms", 500}, {"end_ms", 1500}, {"text", "Edited"}}});
    ASSERT_TRUE(call("save_edited_subtitle", {{"path", heat}, {"trackIndex", *subtitle}, {"cues", cues}}).ok);
    ASSERT_TRUE(
        call("update_track_field", {{"path", heat}, {"trackIndex", -1}, {"field", "action"}, {"value", false}}).ok);
    ASSERT_EQ(folder_names(tmp.path()).size(), 1u);
    // The file's own subtitle tracks that stay, and the edited copy.
    std::size_t subtitles = 1;
    for (const auto& track : m_state.files.lock()->at(heat).tracks) {
        subtitles += std::holds_alternative<media::SubtitleTrack>(track.track) &&
                     session::planned_track_index(track) >= 0 && !(track.remove && !track.pending);
    }

    const auto seen = apply({heat}, false);
    ASSERT_EQ(seen[1].payload, result(heat, heat));
    const auto written = media::probe_media_file(heat);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->subtitle_tracks.size(), subtitles) << "the edited copy is in the written file";
    EXPECT_EQ(folder_names(tmp.path()), Names{});
}

TEST_F(ApplyFiles, refusals_stop_only_their_own_file) {
    const std::string queued = video("Queued.mkv");
    const std::string vanished = video("Vanished.mkv");
    const std::string claimed = video("Claimed.mkv");
    const std::string taken = video("Taken.mkv");
    const std::string fine = video("Fine.mkv");
    const std::string never = (m_dir / "Never.mkv").string();
    scan_offline({queued, vanished, claimed, taken, fine});
    m_state.queue.lock()->jobs[queued] = write::WriteRequest{};
    fs::remove(vanished);
    auto claim = state::claim_for_writing(claimed);
    ASSERT_TRUE(claim);
    test::write_file(m_dir / "Somebody else's.mkv", "theirs");
    rename(taken, "Somebody else's.mkv");
    rename(fine, "Fine (2001).mkv");
    const std::string taken_before = test::read_file(taken);

    const auto seen = apply({queued, never, vanished, claimed, taken, fine}, false);
    ASSERT_EQ(event_names(seen),
              (Names{"apply:file-result", "apply:file-result", "apply:file-result", "apply:file-result",
                     "apply:file-result", "session:file-rewritten", "apply:file-result", "apply:done"}));
    EXPECT_EQ(
        seen[0].payload,
        result(queued, std::nullopt,
               "This file is in the queue, so its settings are locked. Remove it from the Queue to change them."));
    EXPECT_EQ(seen[1].payload, result(never, std::nullopt, "file not scanned — scan it first"));
    EXPECT_EQ(seen[2].payload["ok"], false);
    EXPECT_FALSE(seen[2].payload["error"].get<std::string>().empty());
    EXPECT_EQ(seen[3].payload, result(claimed, std::nullopt, std::string(state::being_written_text)));
    EXPECT_EQ(seen[4].payload,
              result(taken, std::nullopt, "a file already exists at the target name: Somebody else's.mkv"));
    EXPECT_EQ(seen[6].payload, result(fine, (m_dir / "Fine (2001).mkv").string()));

    EXPECT_EQ(test::read_file(taken), taken_before);
    EXPECT_EQ(test::read_file(m_dir / "Somebody else's.mkv"), "theirs");
    EXPECT_EQ(folder_names(m_dir.path()),
              (Names{"Claimed.mkv", "Fine (2001).mkv", "Queued.mkv", "Somebody else's.mkv", "Taken.mkv"}));

    // Every attempt but the queued one leaves a history line, newest first.
    const auto lines = history();
    Names paths;
    for (const auto& line : lines) paths.push_back(line["path"]);
    EXPECT_EQ(paths, (Names{fine, taken, claimed, vanished, never}));
    EXPECT_EQ(lines[4]["error"], "file not scanned — scan it first");
    EXPECT_EQ(lines[0]["ok"], true);
}

// A tool that hangs in an apply is ended by the user removing the file: the
// removal stops the write and waits for it, the apply says it was stopped,
// the source is as it was and no temporary file stays, whichever way the file
// was being written.
TEST_F(ApplyFiles, removing_a_file_whose_write_hangs_stops_the_write) {
    test::TempDir stand_ins;
    const fs::path held = stand_ins / "held";
    for (const char* name : {"mkvmerge", "mkvpropedit"}) {
        test::write_script(stand_ins / name, "echo $$ > '" + held.string() + "'\nexec sleep 600");
    }
    const auto alive = [](int pid) {
        const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        if (!fs::exists(stat)) return false;
        const std::string text = test::read_file(stat);
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    };

    struct Case {
        const char* name;
        bool keep_original;
        bool drop_a_track;  // a remux rather than a header edit
    };
    // clang-format off
    const Case cases[] = {
        {"an edited copy",      true,  false},
        {"a header edit",       false, false},
        {"a remux",             false, true },
        {"a remux beside it",   true,  true },
    };
    // clang-format on
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(held);
        const fs::path folder = m_dir / std::to_string(++n);
        const std::string path = video("Heat.mkv", folder);
        scan_offline({path});
        rename(path, "Heat (1995).mkv");
        if (c.drop_a_track) {
            auto files = m_state.files.lock();
            for (auto& track : files->at(path).tracks) {
                if (!std::holds_alternative<media::AudioTrack>(track.track)) continue;
                track.remove = true;
                track.pending = false;
                break;
            }
        }
        const std::string before = test::read_file(path);

        std::uint32_t id = 0;
        {
            // Only the write meets the stand-ins: the scan ran the real tools.
            const test::ScopedEnv on_path("PATH", (stand_ins.path().string() + ":" + std::getenv("PATH")).c_str());
            id = m_client->send_call("apply_files", {{"paths", {path}}, {"keepOriginal", c.keep_original}});
            ASSERT_TRUE(test::wait_until([&] { return fs::exists(held) && !test::read_file(held).empty(); },
                                         std::chrono::seconds(30), std::chrono::milliseconds(25)))
                << "the write never started its tool";
        }
        const int pid = std::stoi(test::read_file(held));
        ASSERT_TRUE(alive(pid));

        const auto removed = call("remove_file", {{"path", path}});
        EXPECT_EQ(removed.ok, nlohmann::json(nullptr)) << removed.err.value_or("");
        EXPECT_FALSE(alive(pid)) << "the removal answers once the tool is gone";
        const auto seen = apply_events(id);
        ASSERT_EQ(event_names(seen), (Names{"apply:file-result", "apply:done"}));
        // Stopped, not failed: the page and the history hear it was cancelled.
        EXPECT_EQ(seen[0].payload, result(path, std::nullopt, std::string(state::write_stopped_text), "cancelled"));

        EXPECT_EQ(test::read_file(path), before);
        EXPECT_EQ(folder_names(folder), Names{"Heat.mkv"}) << "no temporary file is left";
        EXPECT_EQ(session::find_session_file(*m_state.files.lock(), path), nullptr);
        EXPECT_FALSE(state::is_being_written(path));
        const auto line = history().at(0);
        EXPECT_EQ(line["path"], path);
        EXPECT_EQ(line["cancelled"], true);
        EXPECT_EQ(line["error"], std::string(state::write_stopped_text));
    }
}

TEST_F(ApplyFiles, an_attached_subtitle_is_written_in_and_stays_where_it_is) {
    const std::string heat = video("Heat.mkv");
    const fs::path attached = m_dir / "Heat.fr.srt";
    test::write_file(attached, test::srt_text(test::sample_cues()));
    scan_offline({heat});
    auto added = call("add_external_subtitle_file", {{"path", heat}, {"subtitlePath", attached.string()}});
    ASSERT_TRUE(added.ok) << added.err.value_or("");
    std::size_t subtitles_before = 0;
    {
        auto files = m_state.files.lock();
        auto& entry = files->at(heat);
        ASSERT_EQ(entry.external_subtitles.size(), 1u);
        for (auto& track : entry.tracks) {
            if (!std::holds_alternative<media::SubtitleTrack>(track.track)) continue;
            // Keep the attached track whatever the plan said.
            if (session::planned_track_index(track) < 0) {
                track.remove = false;
                track.pending = false;
            }
            subtitles_before += !(track.remove && !track.pending);
        }
        for (auto& track : entry.probed.subtitle_tracks) track.sync_offset_ms = 300;
    }
    rename(heat, "Heat (1995).mkv");

    const auto seen = apply({heat}, false);
    const std::string written = (m_dir / "Heat (1995).mkv").string();
    ASSERT_EQ(event_names(seen), (Names{"session:file-rewritten", "apply:file-result", "apply:done"}));
    EXPECT_EQ(seen[1].payload, result(heat, written));
    // Written into the video, the file itself is not carried along.
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat (1995).mkv", "Heat.fr.srt"}));
    {
        auto files = m_state.files.lock();
        const auto& entry = files->at(heat);
        EXPECT_TRUE(entry.external_subtitles.empty());
        for (const auto& track : entry.probed.subtitle_tracks) EXPECT_EQ(track.sync_offset_ms, 0);
    }
    ASSERT_TRUE(call("remove_file", {{"path", heat}}).ok);
    scan_offline({written});
    // Every kept subtitle track, the attached one among them, is in the file.
    EXPECT_EQ(m_state.files.lock()->at(written).probed.subtitle_tracks.size(), subtitles_before);
    EXPECT_GE(subtitles_before, 2u);
}

TEST_F(ApplyFiles, a_side_file_written_in_from_a_clean_copy_is_not_carried_beside_the_output_too) {
    const std::string heat = video("Heat.mkv");
    // No cue numbers, in windows-1252: written in from a UTF-8 copy.
    const fs::path attached = m_dir / "Heat.fr.srt";
    test::write_file(attached,
                     "00:00:01,000 --> 00:00:02,000\nO\xF9 vas-tu, H\xE9l\xE8ne ?\n\n"
                     "00:00:03,000 --> 00:00:04,000\n\xC0 la fen\xEAtre, pr\xE8s du ch\xE2teau.\n");
    scan_offline({heat});
    auto added = call("add_external_subtitle_file", {{"path", heat}, {"subtitlePath", attached.string()}});
    ASSERT_TRUE(added.ok) << added.err.value_or("");
    ASSERT_TRUE(
        call("update_track_field", {{"path", heat}, {"trackIndex", -1}, {"field", "action"}, {"value", "keep"}}).ok);
    ASSERT_TRUE(m_state.files.lock()->at(heat).external_subtitles.at(0).clean_copy);
    rename(heat, "Heat (1995).mkv");

    const auto seen = apply({heat}, false);
    ASSERT_EQ(event_names(seen), (Names{"session:file-rewritten", "apply:file-result", "apply:done"}));
    EXPECT_EQ(seen[1].payload, result(heat, (m_dir / "Heat (1995).mkv").string()));
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat (1995).mkv", "Heat.fr.srt"}));
}

// mkvmerge's identification of a written file.
nlohmann::json identified(const std::string& path) {
    const auto tools = tools::tool_paths();
    if (!tools.mkvmerge) return nullptr;
    auto run = tools::run_tool_output({.program = *tools.mkvmerge, .args = {"-J", path}});
    if (!run || run->exit_code > 1) return nullptr;
    return nlohmann::json::parse(run->stdout_bytes, nullptr, false);
}

// The headers that a track waiting for a decision must keep.
nlohmann::json own_headers(const nlohmann::json& track) {
    const auto& properties = track.at("properties");
    nlohmann::json headers = nlohmann::json::object();
    for (const char* key : {"language", "default_track", "forced_track", "flag_hearing_impaired",
                            "flag_visual_impaired", "flag_commentary", "flag_original"}) {
        headers[key] = properties.value(key, nlohmann::json());
    }
    return headers;
}

// With subtitle contents left unread, the subtitle tracks wait for Keep or
// Remove (their labels say too little) or are removed for their language. A name given to a waiting track
// is written, the rest of its headers stay as they were; a name given to a
// removed track can't be, and the result says so. Once written by a remux
// (tracks go), once by a header edit (the user keeps every track).
TEST_F(ApplyFiles, a_name_on_a_waiting_track_is_written_and_one_on_a_removed_track_is_said) {
    for (const bool keep_every_track : {false, true}) {
        SCOPED_TRACE(keep_every_track ? "header edit" : "remux");
        const fs::path folder = m_dir / (keep_every_track ? "kept" : "dropped");
        fs::create_directories(folder);
        const std::string film = (folder / "Film.mkv").string();
        fs::copy_file(test::text_subtitles_mkv(), film);
        const auto source = identified(film);
        ASSERT_TRUE(source.is_object());
        m_state.settings.lock()->inspect_subtitles_on_scan = false;
        // Verdicts from labels alone fall short of a demanding threshold.
        m_state.active_preset.lock()->confidence_threshold = 0.75;
        scan_offline({film});

        std::optional<std::int64_t> waiting;
        std::vector<std::int64_t> removed;
        for (const auto& view : nlohmann::json(session::session_tracks_view(m_state.files.lock()->at(film)))) {
            if (view.at("track_type") != "subtitle") continue;
            ASSERT_EQ(view.at("scanned"), false) << view.dump();
            if (view.at("pending") == true && !waiting) waiting = view.at("track_index").get<std::int64_t>();
            if (view.at("pending") == false && view.at("action") == "remove") {
                removed.push_back(view.at("track_index").get<std::int64_t>());
            }
        }
        ASSERT_TRUE(waiting) << "no subtitle track waits for a decision";
        ASSERT_FALSE(removed.empty()) << "no subtitle track is removed";

        const auto edit = [&](std::int64_t track, const std::string& field, const nlohmann::json& value) {
            auto answer =
                call("update_track_field", {{"path", film}, {"trackIndex", track}, {"field", field}, {"value", value}});
            EXPECT_TRUE(answer.ok) << answer.err.value_or("");
            return answer.ok ? track_of(*answer.ok, track) : nlohmann::json();
        };
        const auto named = edit(*waiting, "name", "Signs & Songs");
        EXPECT_EQ(named.at("pending"), true) << "naming a track is no decision on it";
        EXPECT_EQ(named.at("own_edits"), nlohmann::json{"name"});
        EXPECT_FALSE(named.contains("unwritten_edits"));
        nlohmann::json not_written = nlohmann::json::array();
        if (keep_every_track) {
            for (const auto track : removed) edit(track, "action", false);
        } else {
            const auto gone = edit(removed.front(), "name", "Gone");
            EXPECT_EQ(gone.at("unwritten_edits"), nlohmann::json{"name"});
            not_written.push_back({{"field", "name"},
                                   {"text", "Track " + std::to_string(removed.front()) +
                                                ": the name \u201cGone\u201d isn\u2019t written, because the "
                                                "track is removed."},
                                   {"track_index", removed.front()}});
        }

        const auto seen = apply({film}, false);
        ASSERT_EQ(event_names(seen), (Names{"session:file-rewritten", "apply:file-result", "apply:done"}));
        auto expected = result(film, film);
        if (!not_written.empty()) expected["not_written"] = not_written;
        EXPECT_EQ(seen[1].payload, expected);

        const auto written = identified(film);
        ASSERT_TRUE(written.is_object());
        std::size_t subtitles = 0;
        nlohmann::json renamed;
        for (const auto& track : written.at("tracks")) {
            if (track.at("type") != "subtitles") continue;
            ++subtitles;
            EXPECT_NE(track.at("properties").value("track_name", ""), "Gone");
            if (track.at("properties").value("track_name", "") == "Signs & Songs") renamed = track;
        }
        ASSERT_TRUE(renamed.is_object()) << "the name was not written: " << written.dump();
        const auto before = std::ranges::find_if(
            source.at("tracks"), [&](const nlohmann::json& track) { return track.at("id") == *waiting; });
        ASSERT_NE(before, source.at("tracks").end());
        EXPECT_EQ(own_headers(renamed), own_headers(*before));
        EXPECT_EQ(subtitles, keep_every_track ? 7u : 7u - removed.size());
    }
}

TEST_F(ApplyFiles, an_empty_list_only_says_done) { EXPECT_EQ(event_names(apply({}, false)), Names{"apply:done"}); }

}  // namespace
}  // namespace qb::commands
