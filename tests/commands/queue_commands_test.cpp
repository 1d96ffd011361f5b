// The queue through the bridge, on real clips written by the real tools:
// runs of encodes and remuxes with their events and history lines, the
// order of a run, pause, resume, cancel and stop, and faults (the encoder
// killed, a full disk, an encoder that prints garbage and then nothing)
// after which the source is whole and nothing half-written is left.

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

namespace qb::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using json = nlohmann::json;

// One event from the bridge in the order it arrived. Tests collect these over a whole run and
// check them afterwards, so that waiting for one event doesn't lose the others.
struct Seen {
    std::string name;
    json payload;
};

// Sorted, so that a folder can be compared with a literal list. A missing folder counts as empty,
// because a destination that nothing was written to may not exist at all.
Names folder_names(const fs::path& folder) {
    Names names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Settings for quick encodes, starting from the defaults. With cropping off the encoder isn't
// started for a measurement first, so a single-pass job starts it once.
encode::EncodeSettings x264_settings() {
    auto settings = encode::default_encode_settings();
    settings.container = "mkv";
    settings.encoder = "x264";
    settings.vpreset = "ultrafast";
    settings.crop_mode = "off";
    return settings;
}

// Total CPU time (user + system, in clock ticks) and state letter of a process.
std::optional<std::pair<long, char>> cpu_and_state(int pid) {
    // A process that is gone has no such file: the stream stays empty, no parenthesis is found and
    // the result is nullopt.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold blanks or parentheses, so the
    // fields are counted from the last closing one.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Skips the parenthesis and the blank after it, which makes fields[0] the state, the third
    // field of the line. User and system time, fields 14 and 15, are then at 11 and 12.
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 13) return std::nullopt;
    return std::pair{std::stol(fields[11]) + std::stol(fields[12]), fields[0][0]};
}

// Running and not a zombie.
bool alive(int pid) {
    // A killed process that its parent hasn't collected yet still has an entry in /proc, with
    // state Z. Without this check it would pass for a running encoder.
    const auto stat = cpu_and_state(pid);
    return stat && stat->second != 'Z';
}

// Waits (bounded) until the process's state letter is or is not 'T'.
bool wait_stopped(int pid, bool stopped) {
    // Signals take effect with a delay, hence the polling. A process that has ended satisfies
    // neither wish, so the wait then runs out and gives false.
    return test::wait_until(
        [&] {
            const auto stat = cpu_and_state(pid);
            return stat && (stat->second == 'T') == stopped;
        },
        2s);
}

// Runs the real queue behind the bridge with a scripted encoder. A test copies clips, scans them,
// turns them into jobs and starts a run, then follows it by its events. The script records its
// process ids and arguments and picks its behaviour from a mode file, so a test can hold, speed up
// or break the encoder from outside.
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
                           "  garbage) head -c 200000 /dev/urandom; exec sleep 60 ;;\n"
                           "  crop-hangs) case \"$*\" in *cropdetect*)\n"
                           "      echo $$ > '" + (m_tools / "held").string() + "'; exec sleep 600 ;; esac\n"
                           "    exec /usr/bin/ffmpeg \"$@\" ;;\n"
                           "  *) exec /usr/bin/ffmpeg -re \"$@\" ;;\n"
                           "esac");
        // clang-format on
        auto tools = tools::tool_paths();
        // Only the encoder is swapped; the other tools stay those found on the machine.
        tools.ffmpeg = m_tools / "ffmpeg";
        // This setting applies to the whole process and not to this fixture, so TearDown has to
        // take it back.
        queue::use_tools_for_runs(tools);
    }

    void TearDown() override {
        // Whatever a failed test left running ends here.
        call("stop_queue");
        {
            // Locked in a block of its own: the run needs this lock to finish, and holding it
            // while waiting for the run would block both.
            auto queue = m_state.queue.lock();
            if (queue->current) queue->current_cancel.request();
            // A paused encoder can't come to an end by itself, so it is set going again along with
            // the cancel.
            if (queue->child_group) queue->child_group->resume();
        }
        // The run uses the state, the tools and the test's folders, so it has to be over before
        // any of them is taken away.
        queue::wait_for_queue_run();
        queue::use_tools_for_runs(std::nullopt);
        test::CommandBridge::TearDown();
    }

    // The script reads the mode each time it starts. A change therefore affects the next start,
    // while an encoder already running keeps its behaviour.
    void set_mode(const std::string& mode) { test::write_file(m_tools / "mode", mode); }

    // A copy of the tagged fixture (video, three audio tracks, a subtitle
    // track), scanned.
    std::string clip(const std::string& name) {
        // Copies the fixture into the source folder and returns the path, which the caller then
        // hands to the scan. An earlier copy of the same name is replaced.
        const fs::path path = m_src / name;
        fs::create_directories(m_src);
        fs::copy_file(test::ffmpeg_tagged_mkv(), path, fs::copy_options::overwrite_existing);
        return path.string();
    }

    // Freezes the scanned file into a job, as enqueueing does.
    void queue_file(const std::string& path, std::optional<encode::EncodeSettings> settings, bool apply_edits = true) {
        // Builds the job by hand and so passes by the checks of the enqueue command. Settings make
        // the job an encode, and none make it a remux. Everything is copied, so an edit made to
        // the session file afterwards doesn't reach the job.
        write::WriteRequest job;
        {
            // The lock on the files is released at the end of the block, before the queue is
            // locked, so this helper doesn't hold both at once.
            auto files = m_state.files.lock();
            const session::SessionFile* file = session::find_session_file(*files, path);
            ASSERT_NE(file, nullptr) << path;
            job.probed_file = file->probed;
            job.tracks = file->tracks;
            job.rename_proposal = file->rename;
            job.external_subtitles = file->external_subtitles;
        }
        job.settings = std::move(settings);
        job.preset_name = "—";
        job.destination_folder = m_out.string();
        job.preferred_language = "eng";
        job.apply_edits = apply_edits;
        // Assigns rather than inserts: queueing a path again replaces its job, which a test relies
        // on to pick up a later rename.
        m_state.queue.lock()->jobs[path] = std::move(job);
    }

    // The command answers null as soon as the run is started, and the run goes on in the
    // background. Callers learn of its progress and its end from the events. A failed assertion
    // here leaves only this helper, not the test.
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
            // A fatal assertion can't be used in a function that returns a value, so a missing
            // file is reported above and left here before the pointer is used.
            if (file == nullptr) return path;
            file->rename.new_filename = "Alpha Film (2001).mkv";
            file->rename.apply_rename = true;
            file->rename.apply_container_title = true;
            // A track counts as removed only when it is marked so and the choice is no longer
            // pending. Clearing both flags keeps every track, whatever the scan proposed.
            for (auto& track : file->tracks) {
                track.pending = false;
                track.remove = false;
            }
        }
        auto settings = x264_settings();
        // Two passes need a target bitrate, so the quality mode changes too. With automatic
        // cropping the encoder is started three times in all: once to measure and once for each
        // pass.
        settings.quality_mode = "bitrate";
        settings.bitrate = 300;
        settings.two_pass = true;
        settings.crop_mode = "auto";
        // Queued last, since the job copies the names and track choices set above.
        queue_file(path, settings);
        return path;
    }

    // The queue events, in arrival order, up to and with "queue:done".
    std::vector<Seen> events_until_done(std::chrono::seconds timeout = 120s) {
        std::vector<Seen> seen;
        // One deadline for the whole run, not for each event: a run that keeps reporting progress
        // without ending still times out.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = next_queue_event(deadline);
            if (!event) break;
            seen.push_back(*event);
            if (event->name == "queue:done") return seen;
        }
        // The events seen so far are returned all the same, so the caller's checks can show how
        // far the run got.
        ADD_FAILURE() << "no queue:done";
        return seen;
    }

    // Reads frames until one holds an event about the queue or a rewritten file. Everything else
    // read on the way is dropped, so tests that need another kind of event must not expect it
    // after this.
    std::optional<Seen> next_queue_event(std::chrono::steady_clock::time_point deadline) {
        while (std::chrono::steady_clock::now() < deadline) {
            // Asks for the time that is left, so frames that don't matter can't stretch the wait
            // beyond the deadline.
            auto frame = m_client->next_frame(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!frame) return std::nullopt;
            const auto message = frame->json();
            if (!message.is_object() || !message.contains("event")) continue;
            const std::string name = message["event"];
            // The rewritten-file event isn't named after the queue but is part of a run, and its
            // place between the others is checked.
            if (name.starts_with("queue:") || name == "session:file-rewritten") return Seen{name, message["payload"]};
        }
        return std::nullopt;
    }

    // Waits for the first progress event of `path` (events of other kinds
    // are kept in `seen`).
    void wait_progress(const std::string& path, std::vector<Seen>& seen) {
        // Getting here means that the encoder has started and reported at least once, so its
        // process id is known and there is something to pause, cancel or kill.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (auto event = next_queue_event(deadline)) {
            // Kept before the check, so the caller can join these events with those of the rest of
            // the run and still find every file's result.
            seen.push_back(*event);
            if (event->name == "queue:progress" && event->payload["path"] == path) return;
        }
        FAIL() << "no progress for " << path;
    }

    // Returns the payloads in the order the files ended, one for each result reported.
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
        // The first match is the latest line of the path, which matters when a test writes the
        // same file twice.
        for (const auto& line : lines) {
            if (line["path"] == path) return line;
        }
        ADD_FAILURE() << "no history line for " << path;
        return json::object();
    }

    // The argument lists the encoder was started with for each pass, without
    // the progress arguments the runner puts in front, in order.
    std::vector<std::vector<std::string>> recorded_passes() {
        // Only the passes are started with these five arguments in front. The crop measurement has
        // none of them, and that is how it is left out.
        const std::vector<std::string> progress{"-progress", "pipe:1", "-nostats", "-loglevel", "error"};
        std::vector<std::vector<std::string>> passes;
        std::vector<std::string> current;
        std::istringstream lines(test::read_file(m_tools / "argv"));
        // The script writes one argument on each line and "<end>" after the last, so arguments
        // that contain blanks stay whole.
        for (std::string line; std::getline(lines, line);) {
            if (line != "<end>") {
                current.push_back(line);
                continue;
            }
            if (current.size() > progress.size() && std::equal(progress.begin(), progress.end(), current.begin())) {
                // Drops the five progress arguments: "-progress pipe:1 -nostats -loglevel error -i
                // x" leaves "-i x".
                passes.emplace_back(current.begin() + static_cast<std::ptrdiff_t>(progress.size()), current.end());
            }
            // Cleared for the starts that were left out too, or their arguments would run into the
            // next list.
            current.clear();
        }
        return passes;
    }

    // Gives -1 while no encoder runs. The callers assert a value above zero before they send a
    // signal, because kill treats zero and negative numbers as groups of processes.
    int encoder_pid() {
        auto queue = m_state.queue.lock();
        return queue->child_pid ? static_cast<int>(*queue->child_pid) : -1;
    }

    // The members below are built from this path, so it has to be declared before them.
    test::TempDir m_dir;
    fs::path m_src = m_dir / "src";
    fs::path m_out = m_dir / "out";
    // Created during construction, because SetUp writes the script into it. The source folder is
    // made by the first clip, and the destination is left for the run to create.
    fs::path m_tools = [this] {
        fs::create_directories(m_dir / "tools");
        return m_dir / "tools";
    }();
    test::TempDir m_config;
    // Points the application's settings away from the user's own. Members are destroyed in reverse
    // order, so the variable is restored before the folder it names is removed.
    test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_config.path().c_str()};
    // No system bus in a test: the run goes on without keeping awake.
    test::ScopedEnv m_bus{"DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (m_dir / "no-bus").string()).c_str()};
    // Nor a session bus: the dock entry and the notifications reach no one.
    test::ScopedEnv m_session_bus{"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (m_dir / "no-bus").string()).c_str()};
};

TEST_F(QueueRun, encodes_and_a_remux_run_in_order_with_progress_file_results_and_history) {
    set_mode("fast");
    const std::string a = clip("Alpha.mkv");
    const std::string b = clip("Bravo.mkv");
    const std::string c = clip("Charlie.mkv");
    scan_offline({a, b, c});
    // The exact bytes are kept to compare after the run, since a probe would not notice a small
    // change.
    const std::string before = test::read_file(a);
    queue_file(a, x264_settings());
    auto mp4 = x264_settings();
    mp4.container = "mp4";
    queue_file(b, mp4);
    queue_file(c, std::nullopt);  // a remux of its track edits
    {
        auto files = m_state.files.lock();
        // This edit comes after the first job for the file was made and isn't in that job.
        session::find_session_file(*files, c)->rename.new_filename = "Charlie (2001).mkv";
        session::find_session_file(*files, c)->rename.apply_rename = true;
    }
    // Queued a second time to take the rename over; the output is then "Charlie (2001).mkv" and
    // not "Charlie.mkv".
    queue_file(c, std::nullopt);

    start({a, b, c});
    const auto seen = events_until_done();

    // Every progress event of a file comes before its result, files in order.
    Names order;
    // Neighbouring events of the same file are counted once. A progress event of the first file
    // after the second has begun would give a, b, a and fail the comparison.
    for (const auto& event : seen) {
        const std::string path = event.payload.value("path", "");
        if (event.name == "queue:progress" || event.name == "queue:file-done") {
            if (order.empty() || order.back() != path) order.push_back(path);
        }
    }
    EXPECT_EQ(order, (Names{a, b, c}));
    double last = -1;
    for (const auto& event : seen) {
        if (event.name != "queue:progress" || event.payload["path"] != a) continue;
        EXPECT_EQ(event.payload["pass_count"], 1);
        // The percentage isn't a number in every event, so those without one are passed over.
        // Where there is one it may not fall; the tiny margin allows for rounding.
        if (event.payload["overall_percent"].is_number()) {
            EXPECT_GE(event.payload["overall_percent"].get<double>() + 1e-9, last);
            last = event.payload["overall_percent"];
        }
    }
    EXPECT_GT(last, 0);

    const auto done = file_dones(seen);
    ASSERT_EQ(done.size(), 3u);
    const std::string a_out = (m_out / "Alpha.mkv").string();
    const std::string b_out = (m_out / "Bravo.mp4").string();
    const std::string c_out = (m_out / "Charlie (2001).mkv").string();
    EXPECT_EQ(done[0],
              (json{{"path", a}, {"ok", true}, {"cancelled", false}, {"error", nullptr}, {"final_path", a_out}}));
    EXPECT_EQ(done[1],
              (json{{"path", b}, {"ok", true}, {"cancelled", false}, {"error", nullptr}, {"final_path", b_out}}));
    EXPECT_EQ(done[2],
              (json{{"path", c}, {"ok", true}, {"cancelled", false}, {"error", nullptr}, {"final_path", c_out}}));
    EXPECT_EQ(seen.back().name, "queue:done");

    // The outputs, probed again: H.264 of the source's length.
    const auto source = media::probe_media_file(a);
    ASSERT_TRUE(source) << source.error();
    // Half a second of difference in length is allowed, as containers round it differently. The
    // remux isn't compared this way; it only has to be readable.
    for (const auto& path : {a_out, b_out}) {
        const auto probed = media::probe_media_file(path);
        ASSERT_TRUE(probed) << path << ": " << probed.error();
        ASSERT_EQ(probed->video_tracks.size(), 1u);
        EXPECT_NE(probed->video_tracks[0].codec.find("264"), std::string::npos) << probed->video_tracks[0].codec;
        EXPECT_NEAR(static_cast<double>(probed->duration_ms), static_cast<double>(source->duration_ms), 500.0);
        EXPECT_FALSE(probed->audio_tracks.empty());
    }
    EXPECT_TRUE(media::probe_media_file(c_out));
    EXPECT_EQ(test::read_file(a), before) << "an encode never touches its source";

    // Each file leaves a line that tells how it was written. A remux has no encode settings, so
    // its member is null and not an empty object.
    const auto lines = history();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(line_of(lines, a)["mode"], "encode");
    EXPECT_EQ(line_of(lines, a)["final_path"], a_out);
    EXPECT_EQ(line_of(lines, a)["encode_settings"]["encoder"], "x264");
    EXPECT_EQ(line_of(lines, b)["encode_settings"]["container"], "mp4");
    EXPECT_EQ(line_of(lines, c)["mode"], "remux");
    EXPECT_EQ(line_of(lines, c)["encode_settings"], nullptr);
    for (const auto& line : lines) EXPECT_EQ(line["ok"], true);

    // Locked last, after the calls and events are done with, because the lock is then held to the
    // end of the test.
    auto queue = m_state.queue.lock();
    EXPECT_TRUE(queue->jobs.empty()) << "written files leave the queue";
    EXPECT_FALSE(queue->running);
    EXPECT_FALSE(queue->current);
    EXPECT_EQ(queue->written, 3u);
}

TEST_F(QueueRun, the_encoder_runs_exactly_the_passes_the_command_preview_showed) {
    const std::string a = queue_renamed_two_pass_clip();
    // Asked before the run, while the file still has its job; a written file leaves the queue.
    const auto preview = call("get_compress_command", {{"path", a}});
    ASSERT_TRUE(preview.ok) << preview.err.value_or("");

    start({a});
    const auto done = file_dones(events_until_done());
    ASSERT_EQ(done.size(), 1u);
    const fs::path planned = m_out / "Alpha Film (2001).mkv";
    EXPECT_EQ(done[0]["final_path"], planned.string()) << done[0];

    auto ran = recorded_passes();
    ASSERT_EQ(ran.size(), 2u);
    // The queue writes into an unnamed file of the destination folder, which
    // gets the planned name once it is whole, and so names the muxer; the
    // preview shows the planned name. The two-pass log is named afresh for
    // every job. Everything else must be the same, argument for argument.
    const auto mask_log = [](std::vector<std::string>& pass) {
        // Masks the value behind the option, and the bound keeps that value inside the list even
        // if the option stood last.
        for (std::size_t i = 0; i + 1 < pass.size(); ++i) {
            if (pass[i] == "-passlogfile") pass[i + 1] = "LOG";
        }
    };
    for (auto& pass : ran) {
        // True only of a pass that writes into the unnamed file, so a pass with another target
        // goes unchanged into the comparison.
        if (pass.back().starts_with("/dev/fd/")) {
            ASSERT_GE(pass.size(), 3u);
            EXPECT_EQ(pass[pass.size() - 3], "-f");
            EXPECT_EQ(pass[pass.size() - 2], "matroska");
            // Removes the two arguments before the last: "-f", "matroska", "/dev/fd/9" becomes
            // "/dev/fd/9", and the next line puts the planned name in its place.
            pass.erase(pass.end() - 3, pass.end() - 1);
            pass.back() = planned.string();
        }
        // The recorded arguments don't include the program. The preview shows the tool as looked
        // up, not the test's script, so the looked-up path goes in front.
        pass.insert(pass.begin(), tools::tool_paths().ffmpeg->string());
        mask_log(pass);
    }
    std::string shown = (*preview.ok)["command"];
    const std::string log_argument = "-passlogfile ";
    // Every occurrence is masked, one for each pass. The name is taken up to the next blank, and
    // the search goes on just behind the option already handled.
    for (auto at = shown.find(log_argument); at != std::string::npos; at = shown.find(log_argument, at + 1)) {
        const auto begin = at + log_argument.size();
        shown.replace(begin, shown.find(' ', begin) - begin, "LOG");
    }
    EXPECT_EQ(shown, encode::command_text(ran));
    EXPECT_NE(shown.find("title=Alpha Film (2001)"), std::string::npos) << shown;
}

TEST_F(QueueRun, the_log_holds_every_argument_list_the_run_started_and_how_each_ended) {
    // The crop measured, then two passes written into the unnamed file.
    const std::string a = queue_renamed_two_pass_clip();
    // Cleared once the file is queued, so the lines read below come from the run alone.
    test::clear_log();
    start({a});
    const auto done = file_dones(events_until_done());
    ASSERT_EQ(done.size(), 1u);
    ASSERT_EQ(done[0]["ok"], true) << done[0];

    // Every encoder start, as the encoder itself was handed it: a path by its
    // file name, an argument with a space in quotes.
    std::vector<std::string> started;
    // Rebuilds the log line from what the script recorded, independently of the code that writes
    // the log.
    std::string line = "ffmpeg";
    std::istringstream recorded(test::read_file(m_tools / "argv"));
    for (std::string arg; std::getline(recorded, arg);) {
        if (arg == "<end>") {
            started.push_back("INFO queue: running " + line);
            line = "ffmpeg";
            continue;
        }
        // "/tmp/src/Alpha.mkv" becomes an ellipsis, a slash and "Alpha.mkv". Paths under /dev/
        // stay whole, as the unnamed output file does in the log.
        if (arg.starts_with('/') && !arg.starts_with("/dev/")) arg = "\u2026/" + fs::path(arg).filename().string();
        line += ' ' + (arg.find(' ') == std::string::npos ? arg : '\'' + arg + '\'');
    }
    std::vector<std::string> logged;
    std::size_t ended = 0;
    for (const auto& message : test::log_messages()) {
        if (message.starts_with("INFO queue: running ffmpeg ")) logged.push_back(message);
        if (message.starts_with("INFO queue: ffmpeg exited with code 0 after ")) ++ended;
    }
    // Compared as ordered lists: each start is logged once, in the order it happened, the crop
    // measurement included.
    EXPECT_EQ(logged, started);
    // All starts of this run succeed, so there must be as many exits with code 0 as there were
    // starts.
    EXPECT_EQ(ended, started.size());
    // The second pass writes into the unnamed file, as retargeted.
    ASSERT_EQ(recorded_passes().size(), 2u);
    // Asserted first, since taking the last element of an empty list is undefined.
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find(" -pass 2 "), std::string::npos) << logged.back();
    EXPECT_NE(logged.back().find(" -f matroska /dev/fd/"), std::string::npos) << logged.back();
    // Goes over every message, not only the encoder lines, for the name of the source folder.
    for (const auto& message : test::log_messages()) {
        EXPECT_EQ(message.find(m_src.string()), std::string::npos) << "a full path in the log: " << message;
    }
}

TEST_F(QueueRun, pause_stops_the_encoder_resume_lets_it_go_on_and_cancel_ends_only_that_file) {
    const std::string a = clip("Alpha.mkv");
    const std::string b = clip("Bravo.mkv");
    scan_offline({a, b});
    queue_file(a, x264_settings());
    queue_file(b, x264_settings());
    // The answer tells whether there was an encoder to pause. Jobs that merely wait in the queue
    // don't count.
    EXPECT_EQ(call("pause_queue").ok, json(false)) << "nothing is encoding yet";

    start({a, b});
    std::vector<Seen> seen;
    // From here on an encoder is surely running, and at its own pace it lasts long enough for the
    // steps below.
    wait_progress(a, seen);
    EXPECT_EQ(call("get_queue_running").ok, json(true));
    const int pid = encoder_pid();
    ASSERT_GT(pid, 0);

    EXPECT_EQ(call("pause_queue").ok, json(true));
    ASSERT_TRUE(wait_stopped(pid, true));
    const auto paused = cpu_and_state(pid);
    ASSERT_TRUE(paused);
    // Processor time is counted in ticks, often a hundredth of a second. In 300 ms a working
    // encoder would add some, so equal counts mean it stood still.
    std::this_thread::sleep_for(300ms);
    const auto still = cpu_and_state(pid);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->first, paused->first) << "a paused encoder uses no processor time";

    EXPECT_EQ(call("resume_queue").ok, json(nullptr));
    EXPECT_TRUE(wait_stopped(pid, false)) << "resumed";

    // Paused again, then cancelled: the cancel resumes it so it can end.
    EXPECT_EQ(call("pause_queue").ok, json(true));
    // Sent twice on purpose: the repeat answers the same, and it must not reach over to the next
    // file.
    EXPECT_EQ(call("cancel_queue_file", {{"path", a}}).ok, json(nullptr));
    EXPECT_EQ(call("cancel_queue_file", {{"path", a}}).ok, json(nullptr));
    // Meant for the second file. If its encoder has already started it runs at its own pace
    // instead, and the result is the same.
    set_mode("fast");
    auto rest = events_until_done();
    seen.insert(seen.end(), rest.begin(), rest.end());

    const auto done = file_dones(seen);
    ASSERT_EQ(done.size(), 2u);
    // A cancelled file isn't a failure: it has no error text and no path, and the flag alone tells
    // what happened.
    EXPECT_EQ(done[0],
              (json{{"path", a}, {"ok", false}, {"cancelled", true}, {"error", nullptr}, {"final_path", nullptr}}));
    EXPECT_EQ(done[1]["path"], b);
    EXPECT_EQ(done[1]["ok"], true);
    EXPECT_EQ(folder_names(m_out), (Names{"Bravo.mkv"})) << "nothing of the cancelled encode is left";
    EXPECT_FALSE(alive(pid)) << "the cancelled encoder is gone";
    EXPECT_EQ(call("get_queue_running").ok, json(false));
    auto queue = m_state.queue.lock();
    // This is where cancelling and failing part: the cancelled file keeps its job for a later run,
    // and it is counted under "stopped".
    EXPECT_TRUE(queue->jobs.contains(a)) << "a cancelled file stays queued";
    EXPECT_FALSE(queue->current_cancel.requested()) << "the next file ran under a fresh flag";
    EXPECT_EQ(queue->stopped, 1u);
    EXPECT_EQ(queue->written, 1u);
    EXPECT_FALSE(queue->child_pid);
}

TEST_F(QueueRun, reorder_dequeue_and_stop_during_a_run_decide_what_follows) {
    const std::string a = clip("Alpha.mkv");
    const std::string b = clip("Bravo.mkv");
    const std::string c = clip("Charlie.mkv");
    const std::string d = clip("Delta.mkv");
    scan_offline({a, b, c, d});
    // All four run at their own pace, so the first is still being written while the rest is
    // rearranged.
    for (const auto& path : {a, b, c, d}) queue_file(path, x264_settings());

    start({a, b, c, d});
    std::vector<Seen> seen;
    wait_progress(a, seen);
    // Joining the run: a path already pending or running is not added again.
    start({b, a});
    // Repeats and paths that are not pending are dropped.
    ASSERT_TRUE(call("reorder_queue", {{"newOrder", {d, a, "/not/queued.mkv", c}}}).ok);
    // The named files come first in the order given. "b" was pending but not named, and it stays
    // behind them rather than being lost; "a" is already being written and so isn't pending.
    EXPECT_EQ(m_state.queue.lock()->pending, (Names{d, c, b}));
    ASSERT_TRUE(call("dequeue_files", {{"paths", {b, "/not/queued.mkv"}}}).ok);
    EXPECT_EQ(m_state.queue.lock()->pending, (Names{d, c}));
    // Dequeuing removes the job itself, not just the place in the order.
    EXPECT_FALSE(m_state.queue.lock()->jobs.contains(b));

    // The file being written is dequeued too: it is still written, from its copy.
    ASSERT_TRUE(call("dequeue_files", {{"paths", {a}}}).ok);
    // Still at its own pace, so the stop comes while it is encoding.
    wait_progress(d, seen);
    // Unlike a cancel, this ends the file and also keeps the run from going on to "c".
    ASSERT_TRUE(call("stop_queue").ok);
    auto rest = events_until_done();
    seen.insert(seen.end(), rest.begin(), rest.end());

    const auto done = file_dones(seen);
    // Just two results: "b" was taken out and "c" was never reached, so neither is reported.
    ASSERT_EQ(done.size(), 2u) << "the stop ends the file being written and the run";
    EXPECT_EQ(done[0]["path"], a);
    EXPECT_EQ(done[0]["ok"], true);
    EXPECT_EQ(done[1],
              (json{{"path", d}, {"ok", false}, {"cancelled", true}, {"error", nullptr}, {"final_path", nullptr}}));
    auto queue = m_state.queue.lock();
    EXPECT_EQ(queue->pending, (Names{c}));
    EXPECT_TRUE(queue->jobs.contains(c)) << "files not reached stay queued";
    EXPECT_TRUE(queue->jobs.contains(d)) << "the stopped file stays queued";
    // The request is still set once the run is over.
    EXPECT_TRUE(queue->stop_requested);
}

TEST_F(QueueRun, a_queued_file_is_locked_and_a_file_being_written_elsewhere_is_refused) {
    set_mode("fast");
    const std::string a = clip("Alpha.mkv");
    const std::string b = clip("Bravo.mkv");
    scan_offline({a, b});
    queue_file(a, x264_settings());
    queue_file(b, std::nullopt);
    // Any edit would do here; what is tested is that a queued file refuses it.
    const auto locked = call("update_track_field", {{"path", a}, {"trackIndex", 1}, {"field", "name"}, {"value", "x"}});
    ASSERT_FALSE(locked.ok);
    // The expected text is asked from the check itself, so this compares the command's answer with
    // the rule it uses and not with a copy of the wording.
    EXPECT_EQ(locked.err, state::ensure_not_queued(m_state, a).error());

    // The apply command holds the first file.
    auto claim = state::claim_for_writing(a);
    ASSERT_TRUE(claim);
    // Three paths with three outcomes: one held elsewhere, one written and one without a job. The
    // claim stays alive to the end of the test, so the first file is refused however late its turn
    // comes.
    start({a, b, "/never/queued.mkv"});
    const auto done = file_dones(events_until_done());
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0], (json{{"path", a},
                             {"ok", false},
                             {"cancelled", false},
                             {"error", std::string(state::being_written_text)},
                             {"final_path", nullptr}}));
    EXPECT_EQ(done[1]["ok"], true);
    EXPECT_EQ(done[2]["error"], std::string(queue::no_longer_queued_text));
    EXPECT_EQ(folder_names(m_out), (Names{"Bravo.mkv"}));
    const auto lines = history();
    // Files that were refused get a line too. The mode comes from the job's settings, so it is
    // "unknown" where there was no job to ask.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(line_of(lines, "/never/queued.mkv")["mode"], "unknown");
    EXPECT_EQ(line_of(lines, a)["mode"], "encode");
    // The refused file and the one without a job both count as failures.
    EXPECT_EQ(m_state.queue.lock()->failed, 2u);
}

// A queued file can't be removed: its job needs the session's own subtitle
// file, which stays until the job has written it in and then goes.
TEST_F(QueueRun, a_queued_file_is_not_removed_and_its_job_writes_its_edited_subtitle) {
    const std::string a = clip("Alpha.mkv");
    scan_offline({a});
    test::TempDir tmp;
    // Set after the clip was made. The session's temporary files now land in a folder of their
    // own, where they can be counted.
    const test::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    const auto private_files = [&tmp] {
        Names found;
        for (const auto& name : folder_names(tmp.path())) {
            if (name.starts_with("quillbarrow_")) found.push_back(name);
        }
        return found;
    };
    std::optional<std::int64_t> subtitle;
    // Picks a text track, the last one if there are several, since edited cues have to replace
    // text and not pictures.
    for (const auto& track : m_state.files.lock()->at(a).probed.subtitle_tracks) {
        if (!track.is_image_based) subtitle = track.track_index;
    }
    ASSERT_TRUE(subtitle);
    const json cues = json::array({{{"start_ms", 500}, {"end_ms", 1500}, {"text", "Edited"}}});
    auto saved = call("save_edited_subtitle", {{"path", a}, {"trackIndex", *subtitle}, {"cues", cues}});
    ASSERT_TRUE(saved.ok) << saved.err.value_or("");
    // The edited subtitle isn't a track of the file, so it goes by the negative index -1. This
    // settles its action with false, which keeps it.
    const auto kept =
        call("update_track_field", {{"path", a}, {"trackIndex", -1}, {"field", "action"}, {"value", false}});
    ASSERT_TRUE(kept.ok) << kept.err.value_or("");
    ASSERT_EQ(private_files().size(), 1u);
    // With encoding off for this file the job is a remux, which is enough to write a subtitle in.
    m_state.compress.lock()->encode_enabled[a] = false;
    m_state.settings.lock()->output_folder = m_out.string();
    const auto queued = call("enqueue_files", {{"paths", {a}}, {"applyEdits", true}});
    ASSERT_TRUE(queued.ok) << queued.err.value_or("");
    ASSERT_EQ((*queued.ok)[0]["ok"], true) << queued.ok->dump();

    EXPECT_EQ(call("remove_file", {{"path", a}}).err, std::string(state::queued_file_text));
    ASSERT_TRUE(call("clear_files", {{"paths", {a}}}).ok);
    // Clearing succeeds as a command even though it leaves this file where it is, so the session
    // has to be looked at.
    EXPECT_TRUE(m_state.files.lock()->contains(a)) << "clearing passes over a queued file";
    EXPECT_EQ(private_files().size(), 1u);
    // The file's own subtitle tracks that stay, and the edited copy.
    std::size_t subtitles = 1;
    // Own tracks have an index of zero or more, and added ones are below zero. A track marked for
    // removal whose choice is still pending is kept, so it counts. The one to start with stands
    // for the edited copy.
    for (const auto& track : m_state.files.lock()->at(a).tracks) {
        subtitles += std::holds_alternative<media::SubtitleTrack>(track.track) &&
                     session::planned_track_index(track) >= 0 && !(track.remove && !track.pending);
    }

    // The original isn't to be kept, which is why a rewritten-file event is expected below.
    start({a}, false);
    const auto seen = events_until_done();
    const auto done = file_dones(seen);
    ASSERT_EQ(done.size(), 1u);
    ASSERT_EQ(done[0]["ok"], true) << done[0].dump();
    // The page hears of the new name once the file is out of the queue, and
    // may then forget the old one.
    Names names;
    for (const auto& event : seen) {
        // The number of progress events varies, and the notice depends on the machine, so both are
        // left out before the order is compared.
        if (event.name != "queue:progress" && event.name != "queue:notice") names.push_back(event.name);
    }
    EXPECT_EQ(names, (Names{"queue:file-done", "session:file-rewritten", "queue:done"}));
    const auto written = media::probe_media_file(done[0]["final_path"].get<std::string>());
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->subtitle_tracks.size(), subtitles) << "the edited copy is in the written file";
    EXPECT_TRUE(private_files().empty()) << "no temporary subtitle outlives its job";
    // With the job gone, the command that was refused before the run succeeds.
    EXPECT_TRUE(call("remove_file", {{"path", a}}).ok);
}

// Names of release tags only give the template no title: the source's stem
// stands, never a hidden ".mkv.mkv".
TEST_F(QueueRun, sources_named_by_release_tags_only_give_visible_outputs_named_from_them) {
    set_mode("fast");
    const std::string hdr = clip("HDR10.mkv");
    const std::string full_hd = clip("1080p.mkv");
    scan_offline({hdr, full_hd});
    // Checked before the run as well: the proposal made by the scan already falls back to the
    // source's name.
    EXPECT_EQ(m_state.files.lock()->at(hdr).rename.new_filename, "HDR10.mkv");
    EXPECT_EQ(m_state.files.lock()->at(full_hd).rename.new_filename, "1080p.mkv");
    // One encode and one remux, so that both ways of writing are covered.
    queue_file(hdr, x264_settings());
    queue_file(full_hd, std::nullopt);

    start({hdr, full_hd});
    const auto done = file_dones(events_until_done());
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0]["final_path"], (m_out / "HDR10.mkv").string()) << done[0].dump();
    EXPECT_EQ(done[1]["final_path"], (m_out / "1080p.mkv").string()) << done[1].dump();
    // The helper sorts by bytes, so the digit comes before the capital letter. An output with a
    // hidden name would be listed here too.
    EXPECT_EQ(folder_names(m_out), (Names{"1080p.mkv", "HDR10.mkv"}));
}

// The faults: after each the source is whole, nothing half-written is left
// in the destination, and the run goes on or ends cleanly.
TEST_F(QueueRun, an_encoder_killed_mid_encode_fails_the_file_and_leaves_nothing) {
    const std::string a = clip("Alpha.mkv");
    const std::string b = clip("Bravo.mkv");
    scan_offline({a, b});
    const std::string before = test::read_file(a);
    queue_file(a, x264_settings());
    queue_file(b, x264_settings());
    start({a, b});
    std::vector<Seen> seen;
    wait_progress(a, seen);
    const int pid = encoder_pid();
    ASSERT_GT(pid, 0);
    // Set before the kill, so that the second file's encoder, started right after, already finds
    // the fast mode.
    set_mode("fast");
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    auto rest = events_until_done();
    seen.insert(seen.end(), rest.begin(), rest.end());
    const auto done = file_dones(seen);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_EQ(done[0]["cancelled"], false);
    // The script replaces itself with ffmpeg, so the signal reaches the encoder directly and is
    // reported as its end. The pass is named even when there is just one.
    EXPECT_EQ(done[0]["error"], "ffmpeg exited with signal 9 (SIGKILL) (pass 1/1)");
    EXPECT_EQ(done[1]["ok"], true) << "the run goes on";
    EXPECT_EQ(folder_names(m_out), (Names{"Bravo.mkv"}));
    EXPECT_EQ(test::read_file(a), before);
    // A failed file isn't kept for another try, unlike a cancelled one.
    EXPECT_FALSE(m_state.queue.lock()->jobs.contains(a)) << "a failed file leaves the queue";
}

TEST_F(QueueRun, a_full_disk_fails_the_file_in_ffmpegs_words_and_leaves_nothing) {
    // In this mode the script writes 100000 bytes to the output, reports progress, prints the
    // error and exits with code 1, so there is a partial output to clear away.
    set_mode("full-disk");
    const std::string a = clip("Alpha.mkv");
    scan_offline({a});
    const std::string before = test::read_file(a);
    queue_file(a, x264_settings());
    start({a});
    const auto done = file_dones(events_until_done());
    ASSERT_EQ(done.size(), 1u);
    const std::string error = done[0]["error"];
    // Checked at both ends, because the output's path stands in the middle and differs from run to
    // run. The bracketed muxer prefix of the encoder's own line is gone from the message.
    EXPECT_TRUE(error.starts_with("ffmpeg exited with exit code: 1 (pass 1/1): Error writing trailer of ")) << error;
    EXPECT_TRUE(error.ends_with(": No space left on device")) << error;
    EXPECT_EQ(folder_names(m_out), Names{}) << "the bytes written so far are gone";
    EXPECT_EQ(test::read_file(a), before);
}

TEST_F(QueueRun, an_encoder_printing_garbage_then_nothing_is_cancelled_at_once) {
    // The script prints 200000 random bytes and then sleeps, so a reader that waits for the next
    // line of progress would wait for a minute.
    set_mode("garbage");
    const std::string a = clip("Alpha.mkv");
    scan_offline({a});
    const std::string before = test::read_file(a);
    queue_file(a, x264_settings());
    start({a});
    // Wait until the encoder runs (its garbage is never reported).
    test::wait_until([&] { return encoder_pid() >= 0; }, 10s, 25ms);
    const int pid = encoder_pid();
    ASSERT_GT(pid, 0);
    // Time for the random bytes to arrive, so that the cancel falls into the silence after them.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(call("cancel_queue_file", {{"path", a}}).ok);
    // Well inside the fake's minute of silence.
    const auto seen = events_until_done(20s);
    const auto done = file_dones(seen);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["cancelled"], true);
    // Random bytes must not be read as progress, not even once.
    for (const auto& event : seen) EXPECT_NE(event.name, "queue:progress");
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(folder_names(m_out), Names{});
    EXPECT_EQ(test::read_file(a), before);
}

// A tool that hangs holds nothing up: cancelling the file or stopping the run
// kills the tool the file is in, the file ends as stopped and the run goes
// on (cancel) or ends (stop). The source is as it was, and nothing of ours
// is left in its folder, the destination or the temporary folder.
TEST_F(QueueRun, a_cancel_or_a_stop_ends_the_hung_tool_of_the_running_file) {
    // The fixture is made (and kept) in the test run's own temporary folder.
    (void)test::ffmpeg_tagged_mkv();
    test::TempDir tmp;
    const test::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    const fs::path held = m_tools / "held";
    const fs::path hung = m_dir / "hung";
    fs::create_directories(hung);
    // Both remux tools are replaced, so the remux hangs in whichever is called first. The script
    // writes its id and then turns into the sleep, so the id in the file is that of the process to
    // be killed.
    for (const char* name : {"mkvmerge", "mkvpropedit"}) {
        test::write_script(hung / name, "echo $$ > '" + held.string() + "'\nexec sleep 600");
    }
    auto tools = tools::tool_paths();
    tools.ffmpeg = m_tools / "ffmpeg";
    tools.mkvmerge = hung / "mkvmerge";
    tools.mkvpropedit = hung / "mkvpropedit";
    // Replaces the choice made in SetUp; TearDown resets it just the same.
    queue::use_tools_for_runs(tools);
    set_mode("crop-hangs");
    // Names the leftovers of the application and lets the clips and files of other programs be.
    const auto ours = [](const fs::path& folder) {
        Names found;
        for (const auto& name : folder_names(folder)) {
            if (name.find("quillbarrow") != std::string::npos) found.push_back(name);
        }
        return found;
    };

    struct Case {
        const char* name;
        bool encode;  // an encode held in its crop detection, else a remux
        bool stop;    // stop_queue, else cancel_queue_file
    };
    // clang-format off
    const Case cases[] = {
        {"crop detection, cancelled", true,  false},
        {"crop detection, stopped",   true,  true },
        {"remux, cancelled",          false, false},
        {"remux, stopped",            false, true },
    };
    // clang-format on
    const std::string next = "/never/queued.mkv";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The id of the previous case must go, or the wait below would end at once with a process
        // that is already dead.
        fs::remove(held);
        // A new name in each case, since the stopped file of the case before stays in the session
        // and in the queue.
        const std::string path = clip("Film " + std::to_string(++n) + ".mkv");
        scan_offline({path});
        const std::string before = test::read_file(path);
        auto settings = x264_settings();
        settings.crop_mode = "auto";
        queue_file(path, c.encode ? std::optional(settings) : std::nullopt);
        start({path, next});
        // The shell creates the file before it writes the id, so an existing file may still be
        // empty and couldn't be turned into a number.
        ASSERT_TRUE(test::wait_until([&] { return fs::exists(held) && !test::read_file(held).empty(); }, 60s, 25ms))
            << "the tool was never started";
        const int pid = std::stoi(test::read_file(held));
        ASSERT_TRUE(alive(pid));

        const auto answer = c.stop ? call("stop_queue") : call("cancel_queue_file", {{"path", path}});
        EXPECT_EQ(answer.ok, json(nullptr));
        // Far inside the tool's ten minutes.
        const auto done = file_dones(events_until_done(15s));
        // A stop leaves the second path unreached, so there is one result; after a cancel it gets
        // its turn and fails, which makes two.
        ASSERT_EQ(done.size(), c.stop ? 1u : 2u);
        EXPECT_EQ(
            done[0],
            (json{{"path", path}, {"ok", false}, {"cancelled", true}, {"error", nullptr}, {"final_path", nullptr}}));
        if (!c.stop) {
            EXPECT_EQ(done[1]["path"], next) << "a cancel ends only its file";
        }
        EXPECT_FALSE(alive(pid)) << "the hung tool is gone";
        EXPECT_EQ(test::read_file(path), before);
        EXPECT_EQ(ours(m_src), Names{});
        EXPECT_EQ(folder_names(m_out), Names{});
        EXPECT_EQ(ours(tmp.path()), Names{});
        // Taken inside the loop, so the lock is released before the next case makes its calls.
        auto queue = m_state.queue.lock();
        EXPECT_TRUE(queue->jobs.contains(path)) << "a stopped file stays queued";
        // A path not reached stays pending after a stop; after a cancel both have been taken and
        // nothing is left.
        EXPECT_EQ(queue->pending, c.stop ? Names{next} : Names{});
        // A cancelled crop detection is no finding: it is measured again.
        EXPECT_FALSE(m_state.compress.lock()->crop_cache.contains(path));
    }
}

TEST_F(QueueRun, an_internal_fault_ends_the_file_and_the_run_and_leaves_the_queue_idle) {
    const std::string a = clip("Alpha.mkv");
    const std::string b = clip("Bravo.mkv");
    scan_offline({a, b});
    const std::string before = test::read_file(a);
    queue_file(a, x264_settings());
    queue_file(b, x264_settings());
    // A fault inside the run: the first progress report throws.
    std::atomic<bool> thrown{false};
    shell::set_event_sink([this, &thrown](std::string_view event, const json& payload) {
        // exchange gives the old value, so only the first progress event throws. Every other event
        // goes out as usual, the result of the broken file included, and the test can follow the
        // run.
        if (event == "queue:progress" && !thrown.exchange(true)) throw std::runtime_error("a broken report");
        m_server->broadcast_event(event, payload);
    });
    start({a, b});
    const auto seen = events_until_done(60s);
    const auto done = file_dones(seen);
    // A single result, though two files were started: an internal fault ends the whole run, while
    // a failing encoder ends only its own file.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["path"], a);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_EQ(done[0]["error"], "QuillBarrow ran into an internal fault while writing it: a broken report");
    EXPECT_EQ(seen.back().name, "queue:done");
    EXPECT_EQ(call("get_queue_running").ok, json(false)) << "the close guard is not held forever";
    EXPECT_EQ(folder_names(m_out), Names{});
    EXPECT_EQ(test::read_file(a), before);
    // Goes over every encoder started, since one that was left behind wouldn't be the current one
    // in the queue any more. The ids are read from the list the script adds to at each start.
    for (const int pid : [this] {
             std::vector<int> pids;
             std::istringstream in(test::read_file(m_tools / "pids"));
             for (int pid; in >> pid;) pids.push_back(pid);
             return pids;
         }()) {
        EXPECT_FALSE(alive(pid)) << "no encoder is left running";
    }
    auto queue = m_state.queue.lock();
    EXPECT_FALSE(queue->child_pid);
    // The second file keeps its place in the order although the run is over.
    EXPECT_EQ(queue->pending, (Names{b})) << "the rest waits for the next run";
}

TEST_F(QueueRun, enqueueing_checks_each_file_and_freezes_what_the_run_then_writes) {
    set_mode("fast");
    const std::string a = clip("Alpha.mkv");
    const std::string b = clip("Bravo.mkv");
    const std::string c = clip("Charlie.mkv");
    const std::string d = clip("Delta.mkv");
    scan_offline({a, b, c, d});
    std::string preset;
    {
        auto compress = m_state.compress.lock();
        // Each file gets its own fate here: "a" follows the batch settings, "b" isn't to be
        // encoded, and "c" overrides one member with an encoder that this machine is expected not
        // to have.
        compress->batch_settings = x264_settings();
        compress->encode_enabled[b] = false;
        compress->overrides[c] = json{{"encoder", "nvenc"}};
        // The name is looked up under the same lock, so it belongs to the preset that is active
        // when the files are queued.
        preset = state::encode_preset_name(compress->active_preset_id);
    }
    {
        auto settings = m_state.settings.lock();
        settings->output_folder = m_out.string();
        // The library is switched on to show that it is ignored: the request below comes without
        // edits.
        settings->organise_into_library = true;
        settings->movies_library_folder = (m_dir / "Movies").string();
        settings->preferred_language = "fre";
    }
    // Holds "d" as another writer would, for as long as the test lasts.
    auto claim = state::claim_for_writing(d);
    ASSERT_TRUE(claim);

    const auto answer =
        call("enqueue_files", {{"paths", {a, a, b, c, d, "/never/scanned.mkv"}}, {"applyEdits", false}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    const auto row = [](const std::string& path, std::optional<std::string> error) {
        return json{{"path", path}, {"ok", !error}, {"error", error ? json(*error) : json(nullptr)}};
    };
    // One row for each path asked for, in that order, the repeated one included: it succeeds the
    // first time and is refused the second. A bad file doesn't stop those after it.
    EXPECT_EQ(*answer.ok,
              (json{row(a, std::nullopt), row(a, std::string(queue::already_queued_text)), row(b, std::nullopt),
                    row(c,
                        "set to H.265 (NVENC), which this computer can't run \xE2\x80\x94 choose another encoder in "
                        "Compress \xE2\x86\x92 Video"),
                    row(d, std::string(state::being_written_text)),
                    row("/never/scanned.mkv", std::string(state::unknown_file_text))}));
    EXPECT_EQ(call("enqueue_files", {{"paths", json::array()}, {"applyEdits", true}}).ok, json::array());

    // Later changes don't reach a queued file.
    m_state.compress.lock()->batch_settings.vpreset = "veryslow";
    {
        auto queue = m_state.queue.lock();
        // Only "a" and "b" were accepted. The count is asserted before the jobs are looked up by
        // path.
        ASSERT_EQ(queue->jobs.size(), 2u);
        const auto& job = queue->jobs.at(a);
        ASSERT_TRUE(job.settings);
        // The batch setting was changed to "veryslow" after the file was queued, and the job still
        // has the old value.
        EXPECT_EQ(job.settings->vpreset, "ultrafast");
        EXPECT_EQ(job.preset_name, preset);
        EXPECT_EQ(job.destination_folder, m_out.string()) << "without edits, never into the library";
        EXPECT_FALSE(job.into_library);
        EXPECT_EQ(job.preferred_language, "fre");
        EXPECT_FALSE(job.apply_edits);
        EXPECT_EQ(job.probed_file.path, a);
        EXPECT_FALSE(queue->jobs.at(b).settings) << "not to be encoded: a remux";
        EXPECT_TRUE(queue->pending.empty()) << "enqueueing starts nothing";
    }

    // Runs just one of the two jobs; the command takes the paths it is given and not all that is
    // queued.
    start({a});
    const auto done = file_dones(events_until_done());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], true) << done[0].dump();
    // Without edits the output keeps the source's name, in the folder the job was given.
    EXPECT_EQ(done[0]["final_path"], (m_out / "Alpha.mkv").string());
}

// MP4 can't hold picture subtitles: a file that keeps one is written as MKV,
// and its history line holds the settings it was written with, whether the
// encode is written or fails.
TEST_F(QueueRun, an_mp4_encode_that_keeps_a_picture_subtitle_is_written_and_recorded_as_mkv) {
    fs::create_directories(m_src);
    const std::string path = (m_src / "Pictures.mkv").string();
    fs::copy_file(test::pgs_mkv(), path);
    scan_offline({path});
    {
        auto files = m_state.files.lock();
        // The scan may have marked tracks for removal. All are kept, so that the picture subtitle
        // is surely in the output.
        for (auto& track : session::find_session_file(*files, path)->tracks) {
            track.remove = false;
            track.pending = false;
        }
    }
    auto mp4 = x264_settings();
    mp4.container = "mp4";
    // The second round fails, to show that the line of a failed encode records the changed
    // container as well. The source is kept by the first round, so it can be used again.
    for (const std::string mode : {"fast", "full-disk"}) {
        set_mode(mode);
        // Queued in each round, because the job leaves the queue whether it is written or fails.
        queue_file(path, mp4);
        start({path});
        const auto done = file_dones(events_until_done());
        ASSERT_EQ(done.size(), 1u) << mode;
        EXPECT_EQ(done[0]["ok"], mode == "fast") << done[0].dump();
        // Both rounds leave a line for this path, and the helper returns the newer one.
        const json line = line_of(history(), path);
        EXPECT_EQ(line["ok"], mode == "fast") << line.dump();
        EXPECT_EQ(line["encode_settings"]["container"], "mkv") << line.dump();
    }
    EXPECT_TRUE(fs::exists(m_out / "Pictures.mkv"));
    EXPECT_FALSE(fs::exists(m_out / "Pictures.mp4"));
}

TEST_F(QueueRun, a_burn_in_of_a_picture_subtitle_is_refused_when_the_file_is_queued) {
    fs::create_directories(m_src);
    const std::string pictures = (m_src / "Pictures.mkv").string();
    fs::copy_file(test::pgs_mkv(), pictures);
    const std::string text = clip("Text.mkv");
    scan_offline({pictures, text});
    {
        auto compress = m_state.compress.lock();
        compress->batch_settings = x264_settings();
        // Burning in the first subtitle is asked for as a batch setting, so it applies to both
        // files and the kind of subtitle alone decides.
        compress->batch_settings.sub_burn_in = "first";
    }
    const auto answer = call("enqueue_files", {{"paths", {pictures, text}}, {"applyEdits", true}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    ASSERT_EQ(answer.ok->size(), 2u);
    EXPECT_EQ((*answer.ok)[0]["error"], std::string(encode::picture_burn_in_text)) << answer.ok->dump();
    EXPECT_EQ((*answer.ok)[1]["ok"], true) << "a text subtitle is burnt in: " << answer.ok->dump();
    EXPECT_FALSE(m_state.queue.lock()->jobs.contains(pictures));

    // Written without burn-in, the same file is taken.
    m_state.compress.lock()->overrides[pictures] = json{{"sub_burn_in", "none"}};
    EXPECT_EQ(call("enqueue_files", {{"paths", {pictures}}, {"applyEdits", true}}).ok.value_or(json())[0]["ok"], true);
}

// The sleep notice and the log lines are told once a run of the
// application: the run is a fresh process, as the application's would be.
TEST_F(QueueRun, missing_desktop_services_are_logged_once_a_run_and_the_sleep_risk_is_told_once) {
    test::in_fresh_process([this] {
        // No session bus and no system bus: no taskbar, no keep-awake, no
        // notifications, for two whole runs.
        const std::string nowhere = "unix:path=" + (m_dir / "no-bus").string();
        // Set again inside the new process, with the same dead address for both buses, so each
        // service is asked for and found missing.
        test::ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str());
        test::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str());
        set_mode("fast");
        const Names paths = {clip("Alpha.mkv"), clip("Bravo.mkv"), clip("Charlie.mkv")};
        scan_offline(paths);
        for (const auto& path : paths) queue_file(path, x264_settings());

        std::vector<Seen> seen;
        start({paths[0], paths[1]});
        seen = events_until_done();
        // The done event isn't the end of a run: the notification comes after it, and its log line
        // has to be there before the second run starts.
        queue::wait_for_queue_run();
        start({paths[2]});
        const auto second = events_until_done();
        seen.insert(seen.end(), second.begin(), second.end());
        queue::wait_for_queue_run();
        ASSERT_EQ(file_dones(seen).size(), 3u);

        const auto lines = test::log_messages();
        // Counts lines that contain the text, so the exact wording around it is free to change.
        const auto count = [&](std::string_view text) {
            return std::ranges::count_if(lines,
                                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
        };
        // Two runs with three files give many occasions to complain, and each service may use one.
        EXPECT_EQ(count("taskbar progress"), 1) << ::testing::PrintToString(lines);
        EXPECT_EQ(count("could not keep the computer awake"), 1);
        EXPECT_EQ(count("queue notification not shown"), 1);
        // A missing service is a warning, not an error, because the runs themselves succeed.
        EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("ERROR"); }), 0)
            << ::testing::PrintToString(lines);
        const auto taskbar =
            std::ranges::find_if(lines, [](const std::string& l) { return l.find("taskbar") != l.npos; });
        ASSERT_NE(taskbar, lines.end());
        EXPECT_TRUE(taskbar->starts_with("WARN ")) << *taskbar;
        EXPECT_NE(taskbar->find("D-Bus session bus"), std::string::npos) << *taskbar;

        std::vector<json> notices;
        for (const auto& event : seen) {
            if (event.name == "queue:notice") notices.push_back(event.payload);
        }
        // Compares the whole list over both runs: one notice with this text and no second one.
        EXPECT_EQ(notices, (std::vector<json>{json{{"message", std::string(queue::may_sleep_text)}}}));
    });
}

TEST_F(QueueRun, an_empty_run_starts_and_ends_at_once) {
    // An empty list is a valid request and not an error. The run has no file to report, and its
    // end is sent all the same.
    start({});
    auto seen = events_until_done(10s);
    // A notice that this machine can't be kept awake may come first.
    std::erase_if(seen, [](const auto& event) { return event.name == "queue:notice"; });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "queue:done");
    EXPECT_EQ(seen[0].payload, json::object());
    EXPECT_EQ(call("get_queue_running").ok, json(false));
}

// The application killed mid-encode: a process of its own runs the queue
// (this test binary again, told by QB_QUEUE_VICTIM what to encode), and is
// killed with SIGKILL while ffmpeg writes.
TEST(QueueKilled, victim) {
    // Without the variable this is an ordinary member of the suite and has nothing to do, so it
    // skips itself.
    const char* victim_paths = std::getenv("QB_QUEUE_VICTIM");
    if (victim_paths == nullptr) GTEST_SKIP() << "only run by the_application_killed_mid_encode_leaves_no_half_file";
    const std::string text(victim_paths);
    // The text has the form "source|destination|encoder". The first two parts end at a bar and the
    // third takes the rest, so the paths must not contain one.
    const auto bar = text.find('|');
    const auto bar2 = text.find('|', bar + 1);
    const std::string source = text.substr(0, bar), out = text.substr(bar + 1, bar2 - bar - 1),
                      ffmpeg = text.substr(bar2 + 1);
    // No bridge here: the state is built by hand and the queue is started directly, since nobody
    // listens for events.
    state::AppState app;
    auto probed = media::probe_media_file(source);
    ASSERT_TRUE(probed) << probed.error();
    write::WriteRequest job;
    job.probed_file = *probed;
    job.settings = x264_settings();
    job.destination_folder = out;
    app.queue.lock()->jobs[source] = job;
    auto tools = tools::tool_paths();
    tools.ffmpeg = ffmpeg;
    queue::use_tools_for_runs(tools);
    state::FinishCountdown finish;
    queue::run_queue_jobs(app, finish, {source}, true);
    // Keeps the process alive while the run works in the background. The kill is meant to arrive
    // during this wait.
    queue::wait_for_queue_run();
}

TEST(QueueKilled, the_application_killed_mid_encode_leaves_no_half_file) {
    test::TempDir dir;
    test::TempDir config;
    // The variables are inherited by the process started below, so it has the same private
    // settings and dead buses.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
    test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
    test::ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
    const fs::path source = dir / "Alpha.mkv";
    fs::copy_file(test::ffmpeg_tagged_mkv(), source);
    const std::string before = test::read_file(source);
    const fs::path out = dir / "library";
    fs::create_directories(out);
    const fs::path pids = dir / "pids";
    // The script turns into ffmpeg and so keeps the id it wrote down. Reading at its own pace, the
    // encoder is still busy when the kill comes.
    test::write_script(dir / "ffmpeg", "echo $$ > '" + pids.string() + "'\nexec /usr/bin/ffmpeg -re \"$@\"");

    const std::string victim_paths = source.string() + "|" + out.string() + "|" + (dir / "ffmpeg").string();
    const pid_t app = ::fork();
    ASSERT_GE(app, 0);
    // The child becomes this test binary again with only the victim selected. If the start fails
    // it leaves at once with 127, without running any more of this test.
    if (app == 0) {
        ::setenv("QB_QUEUE_VICTIM", victim_paths.c_str(), 1);
        // A sharded run's shard would leave the victim no test to run.
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        ::execl("/proc/self/exe", "test_commands", "--gtest_filter=QueueKilled.victim", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until ffmpeg has written for a while.
    int encoder = -1;
    test::wait_until(
        [&] {
            // An empty file means that the script hasn't written its id yet; converting that would
            // throw, so it is tried again on the next round.
            if (fs::exists(pids) && !test::read_file(pids).empty()) encoder = std::stoi(test::read_file(pids));
            return encoder > 0;
        },
        30s, 50ms);
    ASSERT_GT(encoder, 0) << "the encoder never started";
    std::this_thread::sleep_for(1500ms);
    // Without this the test could pass for the wrong reason, with an encode that was already
    // finished.
    ASSERT_TRUE(alive(encoder)) << "the encoder was still running";
    // SIGKILL can't be caught, so the application has no chance to clean up; what is checked below
    // must hold without its help.
    ASSERT_EQ(::kill(app, SIGKILL), 0);
    int status = 0;
    // Collects the child, so that it is surely gone and leaves no zombie behind.
    ASSERT_EQ(::waitpid(app, &status, 0), app);

    // The encoder was the application's child and not this test's, so its end can't be waited for,
    // only observed.
    const bool gone = test::wait_until([&] { return !alive(encoder); }, 5s, 25ms);
    EXPECT_TRUE(gone) << "no encoder is left running";
    // The output had no name while it was being written, so it vanishes once the last process that
    // held it open has ended.
    EXPECT_EQ(folder_names(out), Names{}) << "no half file in the library";
    EXPECT_EQ(test::read_file(source), before);
}

// ---- the dock entry, the notifications and the finish action of a run ----

const fs::path stub_script = fs::path(QB_SOURCE_DIR) / "tests/fixtures/scripts/stub_desktop_services.py";

// The same runs with the python stub services on private buses in place of
// the dead ones: the dock entry's signals and the notifications are recorded.
class QueueEnd : public QueueRun {
protected:
    void TearDown() override {
        // A countdown runs on a thread of its own. It is cancelled and waited for before the rest
        // is taken down, so it can't act on a state that is going away.
        finish::cancel_pending_finish_action(m_finish);
        EXPECT_TRUE(test::wait_until([] { return finish::finish_countdown_threads_alive() == 0; }));
        QueueRun::TearDown();
    }
    // The events of a run up to "queue:done", and then the rest of the run:
    // its notification and countdown come after that event.
    std::vector<Seen> run_to_end(std::chrono::seconds timeout = 120s) {
        auto seen = events_until_done(timeout);
        // After this the notification has been handed over and any countdown started, so both can
        // be checked without further waiting for the run.
        queue::wait_for_queue_run();
        return seen;
    }
    // Replaces services that are already running, so a test can start them again with other
    // options. The requirement is checked here, as the stubs need programs that may not be
    // installed.
    void start_services(test::StubOptions options = {}) {
        m_services.emplace(stub_script, options);
        QB_REQUIRE(m_services->ready(), "needs dbus-daemon and python3 with dbus and gi for the stub services");
    }
    // Takes effect for runs that end afterwards, so it is called before a run or between two runs.
    void set_end_settings(bool notify, const std::string& action) {
        auto settings = m_state.settings.lock();
        settings->notify_queue = notify;
        settings->queue_finish_action = action;
    }
    // Paths that have no job: each turn fails at once.
    Names jobless(const Names& names) {
        // The files don't exist and needn't: a path without a job fails before anything is opened.
        // This makes failures quick, and their error text is known.
        Names paths;
        for (const auto& name : names) paths.push_back((m_src / name).string());
        return paths;
    }
    // Reduces each recorded call to the two texts that matter, in the order the calls arrived.
    std::vector<json> notifications() {
        std::vector<json> shown;
        for (const auto& call : m_services->calls_of("Notify")) {
            shown.push_back({{"summary", call.at("summary")}, {"body", call.at("body")}});
        }
        return shown;
    }

    // Empty until a test starts them, since the services need an external script and some tests
    // start them twice.
    std::optional<test::DesktopServices> m_services;
};

json failure_notice(const std::string& body) { return {{"summary", "A file in the queue failed"}, {"body", body}}; }
json finished_notice(const std::string& body) { return {{"summary", "Queue finished"}, {"body", body}}; }

TEST_F(QueueEnd, the_dock_entry_follows_a_file_from_its_turn_through_pause_and_resume_to_the_end_of_the_run) {
    start_services();
    set_end_settings(true, "nothing");
    const std::string a = clip("Alpha.mkv");
    scan_offline({a});
    queue_file(a, x264_settings());
    // The name holds three characters that are markup to a notification server; how they are shown
    // is checked at the end.
    const std::string gone = jobless({"Tom & Jerry <1>.mkv"})[0];

    start({a, gone});
    std::vector<Seen> seen;
    wait_progress(a, seen);
    // Waits for a value above zero before pausing. Otherwise the paused entry could rightly show
    // an empty bar, and the check that it keeps its value would prove nothing.
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& update : m_services->calls_of("Update")) {
                if (update["properties"].value("progress", 0.0) > 0.0) return true;
            }
            return false;
        },
        30s))
        << "the bar fills while the encode runs";
    ASSERT_EQ(call("pause_queue").ok, json(true));
    ASSERT_EQ(call("resume_queue").ok, json(nullptr));
    set_mode("fast");
    auto rest = run_to_end();
    seen.insert(seen.end(), rest.begin(), rest.end());
    ASSERT_EQ(file_dones(seen).size(), 2u);
    EXPECT_EQ(file_dones(seen)[0]["ok"], true);

    // Without an encoder neither control touches the dock entry: after them
    // only the marker sent here arrives.
    EXPECT_EQ(call("pause_queue").ok, json(false));
    EXPECT_EQ(call("resume_queue").ok, json(nullptr));
    // Updates arrive with a delay, so an absence can't be checked directly. This marker is sent
    // last; once it is seen as 0.99, whatever was sent before it has arrived too.
    finish::set_taskbar_progress(finish::TaskbarProgress::percent, 99);
    std::vector<json> updates;
    ASSERT_TRUE(test::wait_until(
        [&] {
            updates = m_services->calls_of("Update");
            return !updates.empty() && updates.back()["properties"].value("progress", 0.0) == 0.99;
        },
        10s));
    // Takes the marker off, which leaves just what the run itself sent.
    updates.pop_back();
    // The two fixed forms of the entry: hidden leaves the value out, while an empty bar is visible
    // and states it as zero.
    const json hidden = {{"progress-visible", false}, {"urgent", false}};
    const json empty_bar = {{"progress-visible", true}, {"progress", 0.0}, {"urgent", false}};
    EXPECT_EQ(updates.front()["properties"], empty_bar) << "a file's turn starts with an empty bar";

    // The number of updates while the bar fills varies, so only the first of each kind is looked
    // for and the order of the four is compared.
    std::optional<std::size_t> filling, paused, resumed, first_clear;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const json& shown = updates[i]["properties"];
        EXPECT_EQ(updates[i]["app_uri"], "application://quillbarrow.desktop");
        if (!filling && shown.value("progress", 0.0) > 0.0 && !shown["urgent"]) filling = i;
        if (!paused && shown["urgent"] == true) paused = i;
        // Looks only behind the paused update, because an ordinary progress update from before it
        // has the same form.
        if (paused && !resumed && i > *paused && shown["progress-visible"] == true && shown["urgent"] == false) {
            resumed = i;
        }
        if (!first_clear && shown == hidden) first_clear = i;
    }
    ASSERT_TRUE(filling && paused && resumed && first_clear);
    EXPECT_LT(*filling, *paused);
    EXPECT_GT(updates[*paused]["properties"]["progress"].get<double>(), 0.0) << "paused keeps the value shown";
    EXPECT_LT(*paused, *resumed);
    EXPECT_LT(*resumed, *first_clear);
    // After Alpha: cleared, the jobless file's empty bar, its clear, the run's clear.
    std::vector<json> tail;
    for (std::size_t i = *first_clear; i < updates.size(); ++i) tail.push_back(updates[i]["properties"]);
    // From the first clear on the sequence is fixed and compared whole. The last two are equal:
    // one ends the second file, the other ends the run.
    EXPECT_EQ(tail, (std::vector<json>{hidden, empty_bar, hidden, hidden}));

    // On this server the three characters appear in their full-width forms, which look alike but
    // can't be read as markup. One file succeeded, so the closing text counts both kinds.
    EXPECT_EQ(notifications(),
              (std::vector<json>{failure_notice("Tom ＆ Jerry ＜1＞.mkv: " + std::string(queue::no_longer_queued_text)),
                                 finished_notice("1 file written, 1 failed.")}));
}

TEST_F(QueueEnd, failures_are_notified_three_times_a_run_and_markup_is_escaped_for_a_server_that_reads_it) {
    for (const bool markup : {false, true}) {
        SCOPED_TRACE(markup ? "markup" : "plain");
        // A new set of services for each kind of server, as the application picks the form of the
        // text by what the server says it can do.
        start_services({.body_markup = markup});
        set_end_settings(true, "nothing");
        // One more than the three that are notified: "E.mkv" is missing from the notices but
        // counted in the closing one.
        const Names paths = jobless({"A & B.mkv", "C.mkv", "D.mkv", "E.mkv"});
        start(paths);
        const auto done = file_dones(run_to_end(30s));
        ASSERT_EQ(done.size(), 4u) << "every failure is reported to the page";
        // Three failures and the closing notice make four, and they come in from another process,
        // hence the wait.
        ASSERT_TRUE(test::wait_until([&] { return notifications().size() >= 4; }, 10s));
        const std::string why(queue::no_longer_queued_text);
        // Never a raw "&": a server that parses the body regardless draws nothing for it.
        const std::string first = markup ? "A &amp; B.mkv" : "A ＆ B.mkv";
        EXPECT_EQ(notifications(),
                  (std::vector<json>{failure_notice(first + ": " + why), failure_notice("C.mkv: " + why),
                                     failure_notice("D.mkv: " + why), finished_notice("No files written, 4 failed.")}));
        EXPECT_EQ(m_state.queue.lock()->failed, 4u);

        // Switched off: a run shows nothing at all.
        set_end_settings(false, "nothing");
        start({paths[0]});
        EXPECT_EQ(file_dones(run_to_end(30s)).size(), 1u);
        // Still the four from before: neither the failure nor the end of the second run was shown.
        EXPECT_EQ(m_services->calls_of("Notify").size(), 4u);
        // Drops the recorded calls along with the services, so the next round starts its count at
        // zero.
        m_services.reset();
    }
}

TEST_F(QueueEnd, a_countdown_follows_a_run_is_cancelled_by_the_next_start_and_never_follows_a_stop) {
    start_services();
    const fs::path log = m_dir / "finish.jsonl";
    test::ScopedEnv finish_log("QUILLBARROW_TEST_FINISH_LOG", log.c_str());
    // An hour, so the countdown can't run out during the test and the action isn't carried out.
    test::ScopedEnv seconds("QUILLBARROW_TEST_FINISH_SECONDS", "3600");
    set_end_settings(true, "sleep");
    // Reads the log anew at each call. A file that doesn't exist yet means no records, not a
    // fault.
    const auto records = [&] {
        std::vector<json> lines;
        std::istringstream in(fs::exists(log) ? test::read_file(log) : std::string());
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    };
    const auto notice = [](const std::string& title, const std::string& body) {
        return json{{"kind", "notification"}, {"title", title}, {"body", body}};
    };

    const Names gone = jobless({"Gone.mkv"});
    start(gone);
    auto seen = run_to_end(30s);
    auto countdown = m_client->wait_event("queue:finish-action");
    ASSERT_TRUE(countdown);
    EXPECT_EQ(countdown->at("action"), "sleep");
    // A page that opens after the event was sent can still ask for the countdown and gets the same
    // content.
    EXPECT_EQ(call("get_queue_finish").ok, *countdown);
    const std::string why(queue::no_longer_queued_text);
    // The closing notice names the action and its delay, so it can only be put together once the
    // countdown is decided.
    EXPECT_EQ(records(), (std::vector<json>{notice("A file in the queue failed", "Gone.mkv: " + why),
                                            notice("Queue finished",
                                                   "No files written, 1 failed. Going to sleep in 3600 seconds. "
                                                   "Open QuillBarrow to cancel.")}));

    // An empty run: it cancels the countdown and starts none, and says nothing.
    start({});
    // "performed": false tells a cancelled countdown from one that ran out.
    EXPECT_EQ(m_client->wait_event("queue:finish-action-ended"), json({{"performed", false}}));
    run_to_end(10s);
    EXPECT_EQ(call("get_queue_finish").ok, json(nullptr));
    // The count is unchanged from the first run, so the empty one added no record.
    EXPECT_EQ(records().size(), 2u);

    // A stop during an encode: the file is stopped, and nothing follows.
    set_end_settings(true, "shutdown");
    const std::string a = clip("Alpha.mkv");
    const std::string b = clip("Bravo.mkv");
    scan_offline({a, b});
    queue_file(a, x264_settings());
    queue_file(b, x264_settings());
    start({a, b});
    seen.clear();
    wait_progress(a, seen);
    EXPECT_EQ(call("stop_queue").ok, json(nullptr));
    auto rest = run_to_end();
    // Set once the stopped run is over, for the run that follows below.
    set_mode("fast");
    seen.insert(seen.end(), rest.begin(), rest.end());
    ASSERT_EQ(file_dones(seen).size(), 1u);
    EXPECT_EQ(file_dones(seen)[0]["cancelled"], true);
    // An event for the countdown could come before or after the end of the run. The list covers
    // the first, and the query on the next line the second.
    for (const auto& event : seen) EXPECT_NE(event.name, "queue:finish-action");
    EXPECT_EQ(call("get_queue_finish").ok, json(nullptr));
    EXPECT_EQ(records().size(), 2u) << "no notification after a stop";
    EXPECT_TRUE(m_services->calls_of("Notify").empty()) << "the test log stands in for the notification server";
    EXPECT_TRUE(m_services->calls_of("Suspend").empty() && m_services->calls_of("PowerOff").empty());

    // The next run that ends normally starts the countdown of its setting.
    start({b});
    run_to_end();
    countdown = m_client->wait_event("queue:finish-action");
    ASSERT_TRUE(countdown);
    EXPECT_EQ(countdown->at("action"), "shutdown");
    // The counts belong to this run alone: the file stopped before isn't mentioned.
    EXPECT_EQ(records().back(), notice("Queue finished",
                                       "1 file written. Shutting down in 3600 seconds. "
                                       "Open QuillBarrow to cancel."));
    // Done here although TearDown does it too: the variables that name the log and the delay are
    // restored when this body ends, and the countdown shouldn't outlive them.
    finish::cancel_pending_finish_action(m_finish);
    EXPECT_TRUE(test::wait_until([] { return finish::finish_countdown_threads_alive() == 0; }));
}

}  // namespace
}  // namespace qb::commands
