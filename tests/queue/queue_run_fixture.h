#pragma once
// The fixture of the queue's runs through the bridge: the real ffmpeg behind
// a stand-in script that records every start and can be switched to a
// fault, scanned copies of the tagged clip, and readers of the queue's
// events and history lines.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/encode/command_preview.h"
#include "core/encode/encode_settings.h"
#include "core/encode/subtitle_plan.h"
#include "core/media/media_probe.h"
#include "core/session/track_choices.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/finish/finish_countdown.h"
#include "desktop/native/finish/taskbar_progress.h"
#include "desktop/native/queue/enqueue.h"
#include "desktop/native/queue/queue_runner.h"
#include "desktop/native/queue/sleep_inhibitor.h"
#include "desktop/native/state/compress_state.h"
#include "desktop/native/state/files_being_written.h"
#include "desktop/native/state/track_command_checks.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/desktop_services.h"
#include "tests/fixtures/fresh_process.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

namespace qb::queue::run_fixture {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using json = nlohmann::json;

struct Seen {
    std::string name;
    json payload;
};

inline Names folder_names(const fs::path& folder) {
    Names names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline encode::EncodeSettings x264_settings() {
    auto settings = encode::default_encode_settings();
    settings.container = "mkv";
    settings.encoder = "x264";
    settings.vpreset = "ultrafast";
    settings.crop_mode = "off";
    return settings;
}

// Total CPU time (user + system, in clock ticks) and state letter of a process.
inline std::optional<std::pair<long, char>> cpu_and_state(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 13) return std::nullopt;
    return std::pair{std::stol(fields[11]) + std::stol(fields[12]), fields[0][0]};
}

// Running and not a zombie.
inline bool alive(int pid) {
    const auto stat = cpu_and_state(pid);
    return stat && stat->second != 'Z';
}

// Waits (bounded) until the process's state letter is or is not 'T'.
inline bool wait_stopped(int pid, bool stopped) {
    return test::wait_until(
        [&] {
            const auto stat = cpu_and_state(pid);
            return stat && (stat->second == 'T') == stopped;
        },
        2s);
}

class QueueRun : public test::CommandBridge {
protected:
    void SetUp() override {
        test::CommandBridge::SetUp();
        // The encoder the runs use: the real ffmpeg, by default reading its
        // input at its own pace ("-re") so that a run lasts long enough to be
        // paused, reordered and cancelled. `fake_mode` switches it to a fault.
        // clang-format off
        test::write_script(m_tools / "ffmpeg",
                           "echo $$ >> '" + (m_tools / "pids").string() + "'\n"
                           "{ printf '%s\\n' \"$@\"; echo '<end>'; } >> '" + (m_tools / "argv").string() + "'\n"
                           "mode=$(cat '" + (m_tools / "mode").string() + "' 2>/dev/null)\n"
                           "case \"$mode\" in\n"
                           "  fast) exec /usr/bin/ffmpeg \"$@\" ;;\n"
                           "  full-disk) for last; do :; done\n"
                           "    head -c 100000 /dev/zero > \"$last\"\n"
                           "    printf 'progress=continue\\n'\n"
                           "    echo \"[matroska @ 0x5581] Error writing trailer of $last: No space left on device\" >&2\n"
                           "    exit 1 ;;\n"
                           "  garbage) head -c 200000 /dev/urandom\n"
                           "    : > '" + (m_tools / "garbage-sent").string() + "'; exec sleep 60 ;;\n"
                           "  crop-hangs) case \"$*\" in *cropdetect*)\n"
                           "      echo $$ > '" + (m_tools / "held").string() + "'; exec sleep 600 ;; esac\n"
                           "    exec /usr/bin/ffmpeg \"$@\" ;;\n"
                           "  *) exec /usr/bin/ffmpeg -re \"$@\" ;;\n"
                           "esac");
        // clang-format on
        auto tools = tools::tool_paths();
        tools.ffmpeg = m_tools / "ffmpeg";
        queue::use_tools_for_runs(tools);
    }

    void TearDown() override {
        // Whatever a failed test left running ends here.
        call("stop_queue");
        {
            auto queue = m_state.queue.lock();
            if (queue->current) queue->current_cancel.request();
            if (queue->child_group) queue->child_group->resume();
        }
        queue::wait_for_queue_run();
        queue::use_tools_for_runs(std::nullopt);
        test::CommandBridge::TearDown();
    }

    void set_mode(const std::string& mode) { test::write_file(m_tools / "mode", mode); }

    // A copy of the tagged fixture (video, three audio tracks, a subtitle
    // track), scanned.
    std::string clip(const std::string& name) {
        const fs::path path = m_src / name;
        fs::create_directories(m_src);
        fs::copy_file(test::ffmpeg_tagged_mkv(), path, fs::copy_options::overwrite_existing);
        return path.string();
    }

    // Clips of these names (see clip), scanned and queued for an x264 encode.
    Names queued_x264_clips(const Names& names) {
        Names paths;
        for (const auto& name : names) paths.push_back(clip(name));
        scan_offline(paths);
        for (const auto& path : paths) queue_file(path, x264_settings());
        return paths;
    }

    // Freezes the scanned file into a job, as enqueueing does.
    void queue_file(const std::string& path, std::optional<encode::EncodeSettings> settings, bool apply_edits = true) {
        write::WriteRequest job;
        {
            auto files = m_state.files.lock();
            const session::SessionFile* file = session::find_session_file(*files, path);
            ASSERT_NE(file, nullptr) << path;
            job = write::request_from_session_file(*file);
        }
        job.settings = std::move(settings);
        job.preset_name = "—";
        job.destination_folder = m_out.string();
        job.preferred_language = "eng";
        job.apply_edits = apply_edits;
        m_state.queue.lock()->jobs[path] = std::move(job);
    }

    void start(const Names& paths, bool keep_original = true) {
        auto answer = call("run_queue", {{"paths", paths}, {"keepOriginal", keep_original}});
        ASSERT_TRUE(answer.ok) << answer.err.value_or("");
        EXPECT_TRUE(answer.ok->is_null());
    }

    // A scanned clip, every track kept, renamed "Alpha Film (2001).mkv" with
    // its container title and queued for two passes with their log and the
    // automatic crop; the encoder runs at full speed.
    std::string queue_renamed_two_pass_clip() {
        set_mode("fast");
        const std::string path = clip("Alpha.mkv");
        scan_offline({path});
        {
            auto files = m_state.files.lock();
            session::SessionFile* file = session::find_session_file(*files, path);
            EXPECT_NE(file, nullptr);
            if (file == nullptr) return path;
            file->rename.new_filename = "Alpha Film (2001).mkv";
            file->rename.apply_rename = true;
            file->rename.apply_container_title = true;
            for (auto& track : file->tracks) {
                track.pending = false;
                track.remove = false;
            }
        }
        auto settings = x264_settings();
        settings.quality_mode = "bitrate";
        settings.bitrate = 300;
        settings.two_pass = true;
        settings.crop_mode = "auto";
        queue_file(path, settings);
        return path;
    }

    // The queue events, in arrival order, up to and with "queue:done".
    std::vector<Seen> events_until_done(std::chrono::seconds timeout = 120s) {
        std::vector<Seen> seen;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = next_queue_event(deadline);
            if (!event) break;
            seen.push_back(*event);
            if (event->name == "queue:done") return seen;
        }
        ADD_FAILURE() << "no queue:done";
        return seen;
    }

    std::optional<Seen> next_queue_event(std::chrono::steady_clock::time_point deadline) {
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = m_client->next_frame(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!frame) return std::nullopt;
            const auto message = frame->json();
            if (!message.is_object() || !message.contains("event")) continue;
            const std::string name = message["event"];
            if (name.starts_with("queue:") || name == "session:file-rewritten") return Seen{name, message["payload"]};
        }
        return std::nullopt;
    }

    // Waits for the first progress event of `path` (events of other kinds
    // are kept in `seen`).
    void wait_progress(const std::string& path, std::vector<Seen>& seen) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (auto event = next_queue_event(deadline)) {
            seen.push_back(*event);
            if (event->name == "queue:progress" && event->payload["path"] == path) return;
        }
        FAIL() << "no progress for " << path;
    }

    static std::vector<json> file_dones(const std::vector<Seen>& seen) {
        std::vector<json> done;
        for (const auto& event : seen) {
            if (event.name == "queue:file-done") done.push_back(event.payload);
        }
        return done;
    }

    json history() {
        auto answer = call("list_history");
        EXPECT_TRUE(answer.ok) << answer.err.value_or("");
        return answer.ok.value_or(json::array());
    }

    // The history line of a path (the list comes newest first).
    static json line_of(const json& lines, const std::string& path) {
        for (const auto& line : lines) {
            if (line["path"] == path) return line;
        }
        ADD_FAILURE() << "no history line for " << path;
        return json::object();
    }

    // The argument lists the encoder was started with for each pass, without
    // the progress arguments the runner puts in front, in order.
    std::vector<std::vector<std::string>> recorded_passes() {
        const std::vector<std::string> progress{"-progress", "pipe:1", "-nostats", "-loglevel", "error"};
        std::vector<std::vector<std::string>> passes;
        std::vector<std::string> current;
        std::istringstream lines(test::read_file(m_tools / "argv"));
        for (std::string line; std::getline(lines, line);) {
            if (line != "<end>") {
                current.push_back(line);
                continue;
            }
            if (current.size() > progress.size() && std::equal(progress.begin(), progress.end(), current.begin())) {
                passes.emplace_back(current.begin() + static_cast<std::ptrdiff_t>(progress.size()), current.end());
            }
            current.clear();
        }
        return passes;
    }

    int encoder_pid() {
        auto queue = m_state.queue.lock();
        return queue->child_pid ? static_cast<int>(*queue->child_pid) : -1;
    }

    test::TempDir m_dir;
    fs::path m_src = m_dir / "src";
    fs::path m_out = m_dir / "out";
    fs::path m_tools = [this] {
        fs::create_directories(m_dir / "tools");
        return m_dir / "tools";
    }();
    test::TempDir m_config;
    test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_config.path().c_str()};
    // No system bus in a test: the run goes on without keeping awake.
    test::ScopedEnv m_bus{"DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (m_dir / "no-bus").string()).c_str()};
    // Nor a session bus: the dock entry and the notifications reach no one.
    test::ScopedEnv m_session_bus{"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (m_dir / "no-bus").string()).c_str()};
};

}  // namespace qb::queue::run_fixture
