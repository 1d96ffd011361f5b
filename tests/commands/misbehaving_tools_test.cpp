// Tools that lie, through the real bridge: a stand-in for mkvmerge,
// mkvpropedit or ffmpeg on the app's PATH (or the queue's tools) that exits 0
// having written nothing, half a file or garbage, or that hangs and then
// exits 0. On every road (remux, stream copy, header edits of a copy and in
// place, the copy into a library folder on another file system, the queue's
// remux and encode) the source stays as it was, nothing of the write is
// left, and the result and the history say why.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/encode/encode_settings.h"
#include "core/media/media_probe.h"
#include "core/session/track_choices.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/queue/queue_runner.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using json = nlohmann::json;

// Every name under a folder, its subfolders' contents as "folder/name",
// sorted.
Names names_under(const fs::path& folder) {
    Names names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Shell lines that set $out to the file the tool writes: the argument after
// "-o" (mkvmerge), the first one (mkvpropedit) or the last one (ffmpeg).
std::string find_output(const std::string& tool) {
    if (tool == "mkvpropedit") return "out=\"$1\"\n";
    return "out=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; last=\"$a\"; done\n"
           "[ -z \"$out\" ] && out=\"$last\"\n";
}

// How a stand-in misbehaves.
enum class Lie { WritesNothing, WritesGarbage, WritesHalf, WritesTwoSeconds, HangsThenWritesNothing };

// The stand-in's body for `tool`: each ends by exiting 0. `edits_in_place`:
// mkvpropedit is given the user's file itself, and lies as a header editor
// can: it leaves the file as it was, or writes over its headers. (A tool
// that cuts or replaces the clusters of the very file it was given can't be
// undone by any record of its headers; the edit's own check reports that.)
std::string lying_tool(const std::string& tool, Lie lie, bool edits_in_place = false) {
    if (edits_in_place && tool == "mkvpropedit") {
        switch (lie) {
        case Lie::WritesGarbage:
            return find_output(tool) +
                   "printf 'Not a video at all.' | dd of=\"$out\" conv=notrunc 2>/dev/null\nexit 0\n";
        case Lie::HangsThenWritesNothing: return "sleep 3\nexit 0\n";
        default: return "exit 0\n";
        }
    }
    const std::string ffmpeg = tools::tool_paths().ffmpeg->string();
    const std::string real = tools::tool_paths().ffmpeg->parent_path().string() + "/" + tool;
    const std::string out = find_output(tool);
    switch (lie) {
    // mkvpropedit edits a file that is there already: writing nothing over
    // it leaves it empty.
    case Lie::WritesNothing: return tool == "mkvpropedit" ? out + ": > \"$out\"\nexit 0\n" : "exit 0\n";
    case Lie::WritesGarbage: return out + "printf 'Not a video at all.' > \"$out\"\nexit 0\n";
    case Lie::WritesHalf:
        return out + "'" + real + "' \"$@\" >/dev/null 2>&1\nsize=$(stat -L -c %s \"$out\")\n" +
               "truncate -s $((size / 2)) \"$out\"\nexit 0\n";
    // A sound file, but of the first two seconds only.
    case Lie::WritesTwoSeconds:
        if (tool == "ffmpeg") {
            return "n=$#; i=0; for a in \"$@\"; do i=$((i + 1)); [ $i -eq $n ] && set -- \"$@\" -t 2; "
                   "set -- \"$@\" \"$a\"; done; shift $n\nexec '" +
                   real + "' \"$@\"\n";
        }
        return out + "'" + real + "' \"$@\" >/dev/null 2>&1\n'" + ffmpeg +
               "' -v error -y -i \"$out\" -map 0 -c copy -t 2 " +
               "\"$out.short.mkv\" && mv \"$out.short.mkv\" \"$out\"\nexit 0\n";
    case Lie::HangsThenWritesNothing:
        return (tool == "mkvpropedit" ? out + ": > \"$out\"\n" : std::string()) + "sleep 3\nexit 0\n";
    }
    return "exit 0\n";
}

std::string lie_name(Lie lie) {
    switch (lie) {
    case Lie::WritesNothing: return "writes nothing";
    case Lie::WritesGarbage: return "writes garbage";
    case Lie::WritesHalf: return "writes half the file";
    case Lie::WritesTwoSeconds: return "writes two seconds of six";
    case Lie::HangsThenWritesNothing: return "hangs, then writes nothing";
    }
    return "";
}

// What the check says of each lie, for a tool and a container.
std::string refusal(const std::string& tool, const std::string& container, Lie lie, bool edits_in_place = false) {
    const std::string lead = tool + " reported success, but the file it wrote ";
    const std::string kept = ", so the original was kept.";
    if (edits_in_place && lie != Lie::WritesGarbage) {
        return lead + "does not hold the planned track names, languages and flags" + kept;
    }
    switch (lie) {
    case Lie::WritesNothing:
    case Lie::HangsThenWritesNothing: return lead + "is empty" + kept;
    case Lie::WritesGarbage:
        return lead + "can't be read as " + container +
               (container == "Matroska" ? " (it is not a Matroska file)" : "") + kept;
    case Lie::WritesHalf:
        return lead + "can't be read as " + container +
               (container == "Matroska" ? " (it is cut short inside the Segment)" : "") + kept;
    case Lie::WritesTwoSeconds: return lead + "lasts 00:00:02 of the planned 00:00:06" + kept;
    }
    return "";
}

constexpr Lie every_lie[] = {Lie::WritesNothing, Lie::WritesGarbage, Lie::WritesHalf, Lie::WritesTwoSeconds,
                             Lie::HangsThenWritesNothing};

class MisbehavingTools : public test::CommandBridge {
protected:
    void TearDown() override {
        queue::wait_for_queue_run();
        queue::use_tools_for_runs(std::nullopt);
        test::CommandBridge::TearDown();
        std::error_code ignored;
        fs::remove_all(m_other_device, ignored);
    }

    // A copy of `fixture` under `name` in `folder`, scanned with the real
    // tools.
    std::string scanned_copy(const fs::path& fixture, const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        fs::copy_file(fixture, folder / name, fs::copy_options::overwrite_existing);
        const std::string path = (folder / name).string();
        scan_offline({path});
        return path;
    }

    // Plans the file's tracks: every track kept and decided, the first audio
    // track renamed (a header edit), and with `drop_last` the last track
    // dropped (a remux).
    void plan(const std::string& path, bool drop_last) {
        auto files = m_state.files.lock();
        session::SessionFile* file = session::find_session_file(*files, path);
        ASSERT_NE(file, nullptr) << path;
        ASSERT_FALSE(file->tracks.empty());
        bool renamed = false;
        for (auto& track : file->tracks) {
            track.pending = false;
            track.remove = false;
            if (!renamed && std::holds_alternative<media::AudioTrack>(track.track)) {
                track.planned_name = "Renamed by the plan";
                renamed = true;
            }
        }
        if (drop_last) file->tracks.back().remove = true;
    }

    // Files the movie into the movies library `library`.
    void into_library(const std::string& path, const fs::path& library) {
        {
            auto settings = m_state.settings.lock();
            settings->organise_into_library = true;
            settings->movies_library_folder = library.string();
        }
        auto files = m_state.files.lock();
        session::SessionFile* file = session::find_session_file(*files, path);
        ASSERT_NE(file, nullptr) << path;
        file->rename.new_filename = "Heat (1995)" + fs::path(path).extension().string();
        file->rename.apply_rename = true;
        file->rename.candidates = {media::RenameCandidate{.title = "Heat", .year = 1995, .media_type = "movie"}};
        file->rename.selected_index = 0;
        file->rename.move_to_library = true;
    }

    // Puts the stand-in for `tool` first on the app's PATH.
    void stand_in(const std::string& tool, Lie lie, bool edits_in_place = false) {
        for (const auto& entry : fs::directory_iterator(m_tools.path())) fs::remove(entry.path());
        test::write_script(m_tools / tool, lying_tool(tool, lie, edits_in_place));
        m_path.emplace("PATH", (m_tools.path().string() + ":" + m_real_path).c_str());
    }

    // apply_files for one file; its "apply:file-result" once it has answered.
    json apply_one(const std::string& path, bool keep_original) {
        const auto id = m_client->send_call("apply_files", {{"paths", {path}}, {"keepOriginal", keep_original}});
        const auto answer = m_client->wait_answer(id, 120s);
        EXPECT_TRUE(answer.ok) << answer.err.value_or("");
        json result;
        while (auto frame = m_client->next_frame()) {
            const auto message = frame->json();
            if (!message.is_object() || !message.contains("event")) continue;
            if (message["event"] == "apply:file-result") result = message["payload"];
            if (message["event"] == "apply:done") break;
        }
        return result;
    }

    // The newest history line.
    json last_history_line() {
        auto answer = call("list_history");
        EXPECT_TRUE(answer.ok) << answer.err.value_or("");
        if (!answer.ok || answer.ok->empty()) return json::object();
        return answer.ok->front();
    }

    // Runs the queue over one frozen job and returns its "queue:file-done".
    json run_queued(const std::string& path, std::optional<encode::EncodeSettings> settings, bool keep_original) {
        write::WriteRequest job;
        {
            auto files = m_state.files.lock();
            const session::SessionFile* file = session::find_session_file(*files, path);
            EXPECT_NE(file, nullptr) << path;
            if (file == nullptr) return json::object();
            job = write::request_from_session_file(*file);
        }
        job.settings = std::move(settings);
        job.preset_name = "—";
        job.destination_folder = m_out.string();
        job.preferred_language = "eng";
        job.apply_edits = true;
        m_state.queue.lock()->jobs[path] = std::move(job);
        auto answer = call("run_queue", {{"paths", {path}}, {"keepOriginal", keep_original}});
        EXPECT_TRUE(answer.ok) << answer.err.value_or("");
        json done;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = m_client->next_frame(20s);
            if (!frame) break;
            const auto message = frame->json();
            if (!message.is_object() || !message.contains("event")) continue;
            if (message["event"] == "queue:file-done") done = message["payload"];
            if (message["event"] == "queue:done") break;
        }
        return done;
    }

    // The queue's tools with the stand-in for `tool`.
    void queue_stand_in(const std::string& tool, Lie lie) {
        test::write_script(m_tools / tool, lying_tool(tool, lie));
        auto tools = tools::tool_paths();
        if (tool == "ffmpeg") tools.ffmpeg = m_tools / tool;
        if (tool == "mkvmerge") tools.mkvmerge = m_tools / tool;
        queue::use_tools_for_runs(tools);
    }

    // The source, unchanged, is all the folder holds; its result and history
    // line say why, and name no written file.
    void expect_refused(const std::string& source, const std::string& before, const json& result,
                        const std::string& error, const fs::path& folder) {
        EXPECT_EQ(test::read_file(source), before) << "the source was harmed";
        EXPECT_EQ(names_under(folder), Names{fs::path(source).filename().string()});
        EXPECT_EQ(result.value("ok", true), false) << result;
        EXPECT_EQ(result.value("error", json()), error) << result;
        EXPECT_EQ(result.value("final_path", json("?")), nullptr) << result;
        const json line = last_history_line();
        EXPECT_EQ(line.value("path", ""), source);
        EXPECT_EQ(line.value("ok", true), false);
        EXPECT_EQ(line.value("error", json()), error);
        // The session still holds the file under its own name.
        auto files = m_state.files.lock();
        EXPECT_NE(session::find_session_file(*files, source), nullptr);
    }

    test::TempDir m_dir;
    test::TempDir m_tools;
    fs::path m_out = m_dir / "out";
    fs::path m_other_device = fs::path("/dev/shm") / ("qb-misbehaving-" + std::to_string(::getpid()));
    std::string m_real_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    std::optional<test::ScopedEnv> m_path;
    test::TempDir m_config;
    test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_config.path().c_str()};
};

TEST_F(MisbehavingTools, no_lying_tool_costs_a_file_on_any_road_of_apply) {
    struct Road {
        const char* name;
        fs::path fixture;
        const char* file_name;
        std::string tool;
        std::string container;
        bool drop_last;
        bool keep_original;
    };
    const std::vector<Road> roads = {
        {"Matroska remux replacing the source", test::ffmpeg_tagged_mkv(), "Heat.mkv", "mkvmerge", "Matroska", true,
         false},
        {"Matroska remux keeping the source", test::ffmpeg_tagged_mkv(), "Heat.mkv", "mkvmerge", "Matroska", true,
         true},
        {"MP4 remux", test::mov_text_first_mp4(), "Clip.mp4", "ffmpeg", "MP4", true, false},
        {"MP4 header edit (a stream copy)", test::mov_text_first_mp4(), "Clip.mp4", "ffmpeg", "MP4", false, false},
        {"Matroska header edit in place", test::ffmpeg_tagged_mkv(), "Heat.mkv", "mkvpropedit", "Matroska", false,
         false},
        {"Matroska header edit of a copy", test::ffmpeg_tagged_mkv(), "Heat.mkv", "mkvpropedit", "Matroska", false,
         true},
    };
    for (const auto& road : roads) {
        for (const Lie lie : every_lie) {
            SCOPED_TRACE(std::string(road.name) + ", the tool " + lie_name(lie));
            m_path.reset();
            const fs::path folder = m_dir / "src";
            fs::remove_all(folder);
            const std::string source = scanned_copy(road.fixture, folder, road.file_name);
            plan(source, road.drop_last);
            const std::string before = test::read_file(source);
            const bool in_place = road.tool == "mkvpropedit" && !road.keep_original;
            stand_in(road.tool, lie, in_place);

            const json result = apply_one(source, road.keep_original);
            expect_refused(source, before, result, refusal(road.tool, road.container, lie, in_place), folder);
            call("remove_file", {{"path", source}});
        }
    }
}

// mkvpropedit edits a copy of the file that is whole already: one that
// exits 0 having edited nothing leaves a sound file that lacks the edits.
TEST_F(MisbehavingTools, a_header_edit_whose_tool_edits_nothing_is_not_reported_as_written) {
    for (const bool keep_original : {false, true}) {
        SCOPED_TRACE(keep_original ? "of a copy" : "in place");
        m_path.reset();
        const fs::path folder = m_dir / "src";
        fs::remove_all(folder);
        const std::string source = scanned_copy(test::ffmpeg_tagged_mkv(), folder, "Heat.mkv");
        plan(source, false);
        const std::string before = test::read_file(source);
        for (const auto& entry : fs::directory_iterator(m_tools.path())) fs::remove(entry.path());
        test::write_script(m_tools / "mkvpropedit", "exit 0\n");
        m_path.emplace("PATH", (m_tools.path().string() + ":" + m_real_path).c_str());

        const json refused = apply_one(source, keep_original);
        expect_refused(source, before, refused,
                       "mkvpropedit reported success, but the file it wrote does not hold the planned track names, "
                       "languages and flags, so the original was kept.",
                       folder);

        // The real tool then writes it, and the check lets it through.
        m_path.reset();
        const json written = apply_one(source, keep_original);
        ASSERT_EQ(written.value("ok", false), true) << written;
        const auto probed = media::probe_media_file(written["final_path"].get<std::string>());
        ASSERT_TRUE(probed) << probed.error();
        ASSERT_FALSE(probed->audio_tracks.empty());
        EXPECT_EQ(probed->audio_tracks.front().name, "Renamed by the plan");
        call("remove_file", {{"path", source}});
    }
}

// Filing into a library on another file system copies the source there for
// the tool to edit: the copy, whatever the tool did to it, goes again.
TEST_F(MisbehavingTools, the_copy_into_a_library_on_another_file_system_is_checked_too) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    struct Road {
        const char* name;
        std::string tool;
        bool drop_last;
    };
    const std::vector<Road> roads = {{"header edit", "mkvpropedit", false}, {"remux", "mkvmerge", true}};
    for (const auto& road : roads) {
        for (const Lie lie : {Lie::WritesNothing, Lie::WritesHalf}) {
            SCOPED_TRACE(std::string(road.name) + ", the tool " + lie_name(lie));
            m_path.reset();
            const fs::path folder = m_dir / "src";
            fs::remove_all(folder);
            const std::string source = scanned_copy(test::ffmpeg_tagged_mkv(), folder, "Heat.mkv");
            plan(source, road.drop_last);
            into_library(source, m_other_device / "Movies");
            const std::string before = test::read_file(source);
            stand_in(road.tool, lie);

            const json result = apply_one(source, false);
            expect_refused(source, before, result, refusal(road.tool, "Matroska", lie), folder);
            // The library holds the folder made for the film, and no file.
            EXPECT_EQ(names_under(m_other_device / "Movies"), Names{"Heat (1995)"});
            call("remove_file", {{"path", source}});
        }
    }
}

TEST_F(MisbehavingTools, the_queue_keeps_the_source_when_its_remux_or_encode_lies) {
    auto x264 = encode::default_encode_settings();
    x264.container = "mkv";
    x264.encoder = "x264";
    x264.vpreset = "ultrafast";
    x264.crop_mode = "off";
    struct Road {
        const char* name;
        std::string tool;
        std::optional<encode::EncodeSettings> settings;
    };
    const std::vector<Road> roads = {{"remux", "mkvmerge", std::nullopt}, {"encode", "ffmpeg", x264}};
    for (const auto& road : roads) {
        for (const Lie lie : every_lie) {
            SCOPED_TRACE(std::string(road.name) + ", the tool " + lie_name(lie));
            const fs::path folder = m_dir / "src";
            fs::remove_all(folder);
            fs::remove_all(m_out);
            const std::string source = scanned_copy(test::ffmpeg_tagged_mkv(), folder, "Heat.mkv");
            plan(source, true);
            const std::string before = test::read_file(source);
            queue_stand_in(road.tool, lie);

            // Replacing the source, where the queue may.
            const json done = run_queued(source, road.settings, false);
            EXPECT_EQ(done.value("cancelled", true), false) << done;
            expect_refused(source, before, done, refusal(road.tool, "Matroska", lie), folder);
            EXPECT_EQ(names_under(m_out), Names{});
            call("remove_file", {{"path", source}});
        }
    }
}

}  // namespace
}  // namespace qb::commands
