// Faults during a run of the queue (the encoder killed, a full disk, an
// encoder that prints garbage and then nothing, a hung tool, the application
// itself killed mid-encode): after each the source is whole and nothing
// half-written is left.

#include "tests/queue/queue_run_fixture.h"

namespace qb::queue {
namespace {

using namespace run_fixture;

// The faults: after each the source is whole, nothing half-written is left
// in the destination, and the run goes on or ends cleanly.
TEST_F(QueueRun, an_encoder_killed_mid_encode_fails_the_file_and_leaves_nothing) {
    const Names queued = queued_x264_clips({"Alpha.mkv", "Bravo.mkv"});
    const std::string& a = queued[0];
    const std::string& b = queued[1];
    const std::string before = test::read_file(a);
    start({a, b});
    std::vector<Seen> seen;
    wait_progress(a, seen);
    const int pid = encoder_pid();
    ASSERT_GT(pid, 0);
    set_mode("fast");
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    auto rest = events_until_done();
    seen.insert(seen.end(), rest.begin(), rest.end());
    const auto done = file_dones(seen);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_EQ(done[0]["cancelled"], false);
    EXPECT_EQ(done[0]["error"], "ffmpeg exited with signal 9 (SIGKILL) (pass 1/1)");
    EXPECT_EQ(done[1]["ok"], true) << "the run goes on";
    EXPECT_EQ(folder_names(m_out), (Names{"Bravo.mkv"}));
    EXPECT_EQ(test::read_file(a), before);
    EXPECT_FALSE(m_state.queue.lock()->jobs.contains(a)) << "a failed file leaves the queue";
}

TEST_F(QueueRun, a_full_disk_fails_the_file_in_ffmpegs_words_and_leaves_nothing) {
    set_mode("full-disk");
    const std::string a = clip("Alpha.mkv");
    scan_offline({a});
    const std::string before = test::read_file(a);
    queue_file(a, x264_settings());
    start({a});
    const auto done = file_dones(events_until_done());
    ASSERT_EQ(done.size(), 1u);
    const std::string error = done[0]["error"];
    EXPECT_TRUE(error.starts_with("ffmpeg exited with exit code: 1 (pass 1/1): Error writing trailer of ")) << error;
    EXPECT_TRUE(error.ends_with(": No space left on device")) << error;
    EXPECT_EQ(folder_names(m_out), Names{}) << "the bytes written so far are gone";
    EXPECT_EQ(test::read_file(a), before);
}

TEST_F(QueueRun, an_encoder_printing_garbage_then_nothing_is_cancelled_at_once) {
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
    // Until its garbage has been read (a pipe holds far less of it).
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(m_tools / "garbage-sent"); }, 20s, 25ms));
    ASSERT_TRUE(call("cancel_queue_file", {{"path", a}}).ok);
    // Well inside the fake's minute of silence.
    const auto seen = events_until_done(20s);
    const auto done = file_dones(seen);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["cancelled"], true);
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
    for (const char* name : {"mkvmerge", "mkvpropedit"}) {
        test::write_script(hung / name, "echo $$ > '" + held.string() + "'\nexec sleep 600");
    }
    auto tools = tools::tool_paths();
    tools.ffmpeg = m_tools / "ffmpeg";
    tools.mkvmerge = hung / "mkvmerge";
    tools.mkvpropedit = hung / "mkvpropedit";
    queue::use_tools_for_runs(tools);
    set_mode("crop-hangs");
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
        fs::remove(held);
        const std::string path = clip("Film " + std::to_string(++n) + ".mkv");
        scan_offline({path});
        const std::string before = test::read_file(path);
        auto settings = x264_settings();
        settings.crop_mode = "auto";
        queue_file(path, c.encode ? std::optional(settings) : std::nullopt);
        start({path, next});
        ASSERT_TRUE(test::wait_until([&] { return fs::exists(held) && !test::read_file(held).empty(); }, 60s, 25ms))
            << "the tool was never started";
        const int pid = std::stoi(test::read_file(held));
        ASSERT_TRUE(alive(pid));

        const auto answer = c.stop ? call("stop_queue") : call("cancel_queue_file", {{"path", path}});
        EXPECT_EQ(answer.ok, json(nullptr));
        // Far inside the tool's ten minutes.
        const auto done = file_dones(events_until_done(15s));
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
        auto queue = m_state.queue.lock();
        EXPECT_TRUE(queue->jobs.contains(path)) << "a stopped file stays queued";
        EXPECT_EQ(queue->pending, c.stop ? Names{next} : Names{});
        // A cancelled crop detection is no finding: it is measured again.
        EXPECT_FALSE(m_state.compress.lock()->crop_cache.contains(path));
    }
}

TEST_F(QueueRun, an_internal_fault_ends_the_file_and_the_run_and_leaves_the_queue_idle) {
    const Names queued = queued_x264_clips({"Alpha.mkv", "Bravo.mkv"});
    const std::string& a = queued[0];
    const std::string& b = queued[1];
    const std::string before = test::read_file(a);
    // A fault inside the run: the first progress report throws.
    std::atomic<bool> thrown{false};
    shell::set_event_sink([this, &thrown](std::string_view event, const json& payload) {
        if (event == "queue:progress" && !thrown.exchange(true)) throw std::runtime_error("a broken report");
        m_server->broadcast_event(event, payload);
    });
    start({a, b});
    const auto seen = events_until_done(60s);
    const auto done = file_dones(seen);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["path"], a);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_EQ(done[0]["error"], "QuillBarrow ran into an internal fault while writing it: a broken report");
    EXPECT_EQ(seen.back().name, "queue:done");
    EXPECT_EQ(call("get_queue_running").ok, json(false)) << "the close guard is not held forever";
    EXPECT_EQ(folder_names(m_out), Names{});
    EXPECT_EQ(test::read_file(a), before);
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
    EXPECT_EQ(queue->pending, (Names{b})) << "the rest waits for the next run";
}

// The application killed mid-encode: a process of its own runs the queue
// (this test binary again, told by QB_QUEUE_VICTIM what to encode), and is
// killed with SIGKILL while ffmpeg writes.
TEST(QueueKilled, victim) {
    const char* victim_paths = std::getenv("QB_QUEUE_VICTIM");
    if (victim_paths == nullptr) GTEST_SKIP() << "only run by the_application_killed_mid_encode_leaves_no_half_file";
    const std::string text(victim_paths);
    const auto bar = text.find('|');
    const auto bar2 = text.find('|', bar + 1);
    const std::string source = text.substr(0, bar), out = text.substr(bar + 1, bar2 - bar - 1),
                      ffmpeg = text.substr(bar2 + 1);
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
    queue::wait_for_queue_run();
}

TEST(QueueKilled, the_application_killed_mid_encode_leaves_no_half_file) {
    test::TempDir dir;
    test::TempDir config;
    test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
    test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
    test::ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
    const fs::path source = dir / "Alpha.mkv";
    fs::copy_file(test::ffmpeg_tagged_mkv(), source);
    const std::string before = test::read_file(source);
    const fs::path out = dir / "library";
    fs::create_directories(out);
    const fs::path pids = dir / "pids";
    test::write_script(dir / "ffmpeg", "echo $$ > '" + pids.string() + "'\nexec /usr/bin/ffmpeg -re \"$@\"");

    const std::string victim_paths = source.string() + "|" + out.string() + "|" + (dir / "ffmpeg").string();
    const pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        ::setenv("QB_QUEUE_VICTIM", victim_paths.c_str(), 1);
        // A sharded run's shard would leave the victim no test to run.
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        ::execl("/proc/self/exe", "test_queue", "--gtest_filter=QueueKilled.victim", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until ffmpeg has written for a while.
    int encoder = -1;
    test::wait_until(
        [&] {
            if (fs::exists(pids) && !test::read_file(pids).empty()) encoder = std::stoi(test::read_file(pids));
            return encoder > 0;
        },
        30s, 50ms);
    ASSERT_GT(encoder, 0) << "the encoder never started";
    // Until it is writing the file: one of its descriptors stands for the
    // unnamed file in the library (the muxer may hold the first bytes back
    // for a while). The wrapper notes every run of ffmpeg (a measuring pass
    // may come first): the one that writes there is the encoder.
    const auto writing_into_library = [&] {
        std::error_code error;
        if (const std::string noted = test::read_file(pids); noted.ends_with('\n')) encoder = std::stoi(noted);
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(encoder) + "/fd", error)) {
            const fs::path target = fs::read_symlink(fd.path(), error);
            if (!error && target.native().starts_with(out.native() + "/")) return true;
        }
        return false;
    };
    ASSERT_TRUE(test::wait_until(writing_into_library, 30s, 50ms)) << "the encoder never wrote into the library";
    ASSERT_TRUE(alive(encoder)) << "the encoder was still running";
    ASSERT_EQ(::kill(app, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);

    const bool gone = test::wait_until([&] { return !alive(encoder); }, 5s, 25ms);
    EXPECT_TRUE(gone) << "no encoder is left running";
    EXPECT_EQ(folder_names(out), Names{}) << "no half file in the library";
    EXPECT_EQ(test::read_file(source), before);
}

}  // namespace
}  // namespace qb::queue
