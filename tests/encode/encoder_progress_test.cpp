// The encoder progress runner: its sums line by line, and real and fake
// ffmpeg runs (progress order, failures in one line, cancel while silent,
// a child killed from outside).

#include "core/encode/encoder_progress.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

namespace qb::encode {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Hands over the lines as if all arrived at one moment and keeps the latest report. A line that
// completes no report leaves the earlier one in place, and an empty result means the whole input
// produced none.
std::optional<EncodeProgress> feed(ProgressReader& reader, const std::vector<std::string>& lines,
                                   Clock::time_point at) {
    std::optional<EncodeProgress> last;
    for (const auto& line : lines) {
        if (auto report = reader.take_line(line, at)) last = report;
    }
    return last;
}

TEST(ProgressReader, weighted_percent_and_remaining_time) {
    struct Case {
        const char* name;
        std::size_t pass;
        std::vector<double> weights;
        std::int64_t duration_ms;
        std::vector<std::string> lines;
        std::optional<double> percent, overall, speed, eta;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"halfway through a first pass weighted 0.45", 0, {0.45, 1.0}, 60000,
         {"out_time_us=30000000", "progress=continue"}, 50.0, 0.225 / 1.45 * 100, std::nullopt, std::nullopt},
        {"halfway through the second pass", 1, {0.45, 1.0}, 60000,
         {"out_time_ms=30000000", "progress=continue"}, 50.0, 0.95 / 1.45 * 100, std::nullopt, std::nullopt},
        {"remaining time counts the later pass by its weight", 0, {0.45, 1.0}, 60000,
         {"out_time_us=24000000", "speed=2.0x", "progress=continue"}, 40.0, 0.18 / 1.45 * 100, 2.0,
         0.6 * 30 + 30 / 0.45},
        {"a negative output time is 0 %", 0, {1.0}, 10000, {"out_time_us=-5000", "progress=continue"}, 0.0, 0.0,
         std::nullopt, std::nullopt},
        {"an output time past the end is 100 %", 0, {1.0}, 10000, {"out_time_us=99000000", "progress=continue"},
         100.0, 100.0, std::nullopt, std::nullopt},
        {"speed N/A gives no speed and no time", 0, {1.0}, 10000,
         {"out_time_us=5000000", "speed=N/A", "progress=continue"}, 50.0, 50.0, std::nullopt, std::nullopt},
        {"speed 0 gives no time", 0, {1.0}, 10000, {"out_time_us=5000000", "speed=0.00x", "progress=continue"}, 50.0,
         50.0, 0.0, std::nullopt},
        {"an unreadable time leaves the percent as it was", 0, {1.0}, 10000,
         {"out_time_us=2500000", "out_time_us=N/A", "out_time_us=", "progress=continue"}, 25.0, 25.0, std::nullopt,
         std::nullopt},
        {"no length: no percent at all", 0, {1.0}, 0, {"out_time_us=2500000", "fps=24.5", "progress=continue"},
         std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressReader reader(c.pass, c.weights, c.duration_ms);
        const auto report = feed(reader, c.lines, Clock::now());
        ASSERT_TRUE(report);
        EXPECT_EQ(report->pass_index, c.pass);
        EXPECT_EQ(report->pass_count, c.weights.size());
        // An ASSERT leaves only the function it stands in, here the lambda, so a mismatch in one
        // figure does not keep the others from being checked. Whether a figure is present at all
        // is compared first, since absent and zero mean different things.
        const auto near = [](const std::optional<double>& got, const std::optional<double>& want) {
            ASSERT_EQ(got.has_value(), want.has_value());
            if (want) {
                EXPECT_NEAR(*got, *want, 0.01);
            }
        };
        near(report->percent, c.percent);
        near(report->overall_percent, c.overall);
        near(report->speed, c.speed);
        near(report->eta_seconds, c.eta);
    }
}

// The reported speed is scaled by elapsed time over running time: 1.5 × 20 / (20 − 10) = 3. The 30
// s of film left then take 10 s instead of 20 s.
TEST(ProgressReader, time_spent_paused_counts_neither_in_the_speed_nor_in_the_time_left) {
    // A 60-second film half encoded 20 s after ffmpeg started, of which it
    // was paused for 10 s: ffmpeg says 1.5x over its wall clock, it really
    // encodes at 3x, and 30 s of film are left.
    const auto t0 = Clock::now();
    const std::vector<std::string> block = {"out_time_us=30000000", "speed=1.5x", "progress=continue"};
    struct Case {
        const char* name;
        Clock::duration suspended;
        double speed, eta;
    };
    for (const Case& c : {Case{"never paused", 0s, 1.5, 20.0}, Case{"paused for 10 s", 10s, 3.0, 10.0}}) {
        SCOPED_TRACE(c.name);
        // The start time is passed in and the lines arrive at a made-up t0 + 20s, so the figures
        // do not depend on how fast the test itself runs.
        ProgressReader reader(0, {1.0}, 60000, t0);
        std::optional<EncodeProgress> report;
        for (const auto& line : block) {
            if (auto taken = reader.take_line(line, t0 + 20s, c.suspended)) report = taken;
        }
        ASSERT_TRUE(report && report->speed && report->eta_seconds);
        EXPECT_NEAR(*report->speed, c.speed, 1e-9);
        EXPECT_NEAR(*report->eta_seconds, c.eta, 1e-9);
    }
}

// Follows one real child through pause, repeated pause and resume. The total has to grow during a
// pause, not just once it ends, because a progress report may need it at that moment.
TEST(ChildGroupPause, a_group_counts_the_time_it_spent_suspended) {
    test::TempDir dir;
    const fs::path fake = dir / "ffmpeg";
    test::write_script(fake, "sleep 30");
    auto spawned = tools::spawn_child({.program = fake});
    ASSERT_TRUE(spawned) << spawned.error();
    tools::ChildGroup group(spawned->pid);
    EXPECT_EQ(group.suspended_time(), Clock::duration::zero());
    ASSERT_TRUE(group.suspend());
    EXPECT_TRUE(group.suspend()) << "a second pause changes nothing";
    // sleep_for waits at least the time asked for, so only a lower bound can be checked; a busy
    // machine may make the pause longer.
    std::this_thread::sleep_for(100ms);
    EXPECT_GE(group.suspended_time(), 100ms) << "counted while it lasts";
    ASSERT_TRUE(group.resume());
    const auto paused = group.suspended_time();
    EXPECT_GE(paused, 100ms);
    std::this_thread::sleep_for(50ms);
    // Exact equality works because the total is frozen after the resume, whatever the length of
    // the sleep.
    EXPECT_EQ(group.suspended_time(), paused) << "running time is not counted";
    group.kill();
    // A killed child stays a zombie until its parent collects it, so the kill is followed by a
    // reap.
    ASSERT_TRUE(group.reap());
}

// A report too soon after the previous one is withheld, but a block marked end gets through after
// only 60 ms. The next block, 340 ms later, brings no figures of its own and must not show those
// from before the end.
TEST(ProgressReader, reports_are_throttled_except_the_last_block_which_clears_the_figures) {
    ProgressReader reader(0, {1.0}, 10000);
    const auto t0 = Clock::now();
    ASSERT_TRUE(feed(reader, {"fps=30", "out_time_us=1000000", "progress=continue"}, t0));
    EXPECT_FALSE(feed(reader, {"out_time_us=2000000", "progress=continue"}, t0 + 50ms)) << "50 ms after a report";
    const auto end = feed(reader, {"out_time_us=3000000", "progress=end"}, t0 + 60ms);
    ASSERT_TRUE(end) << "the block marked end always reports";
    EXPECT_NEAR(*end->percent, 30.0, 1e-9);
    // The frame rate came in the first block and was not repeated, so figures carry over from
    // block to block until the end marker.
    EXPECT_EQ(end->fps, 30.0);
    const auto next = feed(reader, {"progress=continue"}, t0 + 400ms);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->percent);
    EXPECT_FALSE(next->fps);
    EXPECT_FALSE(next->speed);
}

// Ordinary codes read best in decimal. With bit 31 set, as in 0xC0000005, the code is shown in
// lowercase hexadecimal.
TEST(ExitStatusText, decimal_or_hexadecimal_with_the_top_bit) {
    EXPECT_EQ(exit_status_text(1), "exit code: 1");
    EXPECT_EQ(exit_status_text(0xC0000005u), "exit code: 0xc0000005");
}

// The input has 35 numbered lines, each followed by a blank one, then a long line and a last line
// without a newline. Blank lines are not counted and the unfinished last one is, hence 37. The
// head keeps the first 10 and the tail the last 20, so the 7 between them survive only in the
// count.
TEST(CaptureStderr, keeps_the_head_the_tail_and_the_count_of_nonblank_lines) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string text;
    for (int i = 1; i <= 35; ++i) text += "line " + std::to_string(i) + "\n\n";
    text += std::string(1000, 'x') + "\n" + "bad \xff byte";
    // Writing from a second thread lets the capture drain the pipe meanwhile. The write end is
    // closed afterwards, as a reader sees the end of a pipe only when no writer is left.
    std::thread writer([&] {
        (void)::write(fds[1], text.data(), text.size());
        ::close(fds[1]);
    });
    const auto capture = capture_stderr(support::UniqueFd(fds[0]));
    writer.join();
    EXPECT_EQ(capture.line_count, 37u);
    ASSERT_EQ(capture.head.size(), 10u);
    EXPECT_EQ(capture.head.front(), "line 1");
    ASSERT_EQ(capture.tail.size(), 20u);
    // A line of 1000 characters is cut to 400, so one endless line cannot fill the capture.
    EXPECT_EQ(capture.tail[capture.tail.size() - 2], std::string(400, 'x'));
    // The byte FF is never valid in UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(capture.tail.back(), "bad \xEF\xBF\xBD byte");
}

// Gives each test its own configuration folder, where the log ends up, and a separate folder for
// scripts and output. A search of the log therefore cannot match what another test wrote.
class EncoderRun : public ::testing::Test {
protected:
    // The diagnostics log of this test only.
    test::TempDir m_config;
    // Must stay below m_config: members are initialized in declaration order, and this one reads
    // that folder's path.
    test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_config.path().c_str()};
    test::TempDir m_dir;

    // A run that logged nothing may have no file yet, which reads as empty text instead of
    // failing.
    std::string log_text() {
        const auto path = log::diagnostics_log_path();
        return path && fs::exists(*path) ? test::read_file(*path) : std::string{};
    }
};

// All three hooks raise the same counter, so zero shows that the run was refused before a child
// was announced, and even before the cancel question was asked.
TEST_F(EncoderRun, without_ffmpeg_nothing_starts_and_no_hook_is_called) {
    int calls = 0;
    const EncoderHooks hooks{[&](const EncodeProgress&) { ++calls; }, support::Cancel::when([&] {
                                 ++calls;
                                 return false;
                             }),
                             [&](const auto&) { ++calls; }};
    const auto result = run_ffmpeg_passes(std::nullopt, {{"ffmpeg", "-i", "x", "y"}}, {1.0}, 1000, hooks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "ffmpeg not found on PATH");
    EXPECT_EQ(calls, 0);
}

// The empty first pass runs no child but keeps its number. So two children are seen, each report
// names three passes, and the indices start at 1. The two real passes share a log prefix because
// the second reads the statistics the first one wrote.
TEST_F(EncoderRun, a_real_two_pass_encode_reports_in_order_and_writes_the_output) {
    const fs::path out = m_dir / "out.mkv";
    const std::string clip = test::video_clip().string();
    const std::string log_prefix = (m_dir / "passlog").string();
    const std::vector<std::vector<std::string>> passes = {
        {},  // skipped, but counted
        {"ffmpeg", "-y", "-i", clip, "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "200k", "-pass", "1",
         "-passlogfile", log_prefix, "-an", "-f", "null", "/dev/null"},
        {"ffmpeg", "-y", "-i", clip, "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "200k", "-pass", "2",
         "-passlogfile", log_prefix, out.string()},
    };
    std::vector<EncodeProgress> reports;
    std::vector<int> children;
    const EncoderHooks hooks{
        [&](const EncodeProgress& p) { reports.push_back(p); }, support::Cancel{},
        [&](const std::shared_ptr<tools::ChildGroup>& child) { children.push_back(child->pid()); }};
    const auto result = run_ffmpeg_passes("/usr/bin/ffmpeg", passes, {0.5, 0.45, 1.0}, 6000, hooks);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->cancelled);
    EXPECT_EQ(children.size(), 2u);
    ASSERT_FALSE(reports.empty());
    // Starting below zero lets a first report of 0 % pass the check that the overall figure never
    // goes back.
    double last_overall = -1;
    std::size_t last_pass = 0;
    for (const auto& report : reports) {
        EXPECT_EQ(report.pass_count, 3u);
        EXPECT_GE(report.pass_index, 1u);
        EXPECT_GE(report.pass_index, last_pass);
        last_pass = report.pass_index;
        if (report.overall_percent) {
            // The small allowance absorbs floating-point rounding in the weighted sum.
            EXPECT_GE(*report.overall_percent + 1e-9, last_overall);
            last_overall = *report.overall_percent;
        }
    }
    EXPECT_EQ(reports.back().pass_index, 2u);
    EXPECT_GT(last_overall, 95.0) << "the last block comes at the last frame";
    EXPECT_GT(fs::file_size(out), 0u);
}

// The script prints 35 problem lines and one final line, 36 in all. With 10 kept from the head and
// 20 from the tail, the log has to mention 6 more.
TEST_F(EncoderRun, a_failed_pass_says_what_ffmpeg_said_in_one_line_without_folders) {
    const fs::path fake = m_dir / "ffmpeg";
    const std::string input = (m_dir / "deep" / "folder" / "Film.mkv").string();
    test::write_script(fake,
                       "i=1; while [ $i -le 35 ]; do echo \"problem $i\" >&2; i=$((i+1)); done\n"
                       "echo \"[matroska @ 0x55d] could not read " +
                           input + "\" >&2\nexit 1");
    const auto result = run_ffmpeg_passes(fake, {{"ffmpeg", "-i", input, (m_dir / "o.mkv").string()}}, {1.0}, 1000, {});
    ASSERT_FALSE(result);
    // The error takes the last line ffmpeg printed, drops the bracketed prefix with its changing
    // address, and shortens the path to an ellipsis and the file name.
    EXPECT_EQ(result.error(), "ffmpeg exited with exit code: 1 (pass 1/1): could not read \xE2\x80\xA6/Film.mkv");
    const std::string log = log_text();
    EXPECT_NE(log.find("ffmpeg exited with exit code: 1 (pass 1/1), ffmpeg said: problem 1 | problem 2"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(6 more)"), std::string::npos) << log;
    EXPECT_EQ(log.find(input), std::string::npos) << "the full path stays out of the log";

    // With nothing on stderr there is no detail to add, so the message ends after the pass number,
    // without a colon.
    test::write_script(fake, "exit 1");
    const auto quiet = run_ffmpeg_passes(fake, {{"ffmpeg", "out.mkv"}}, {1.0}, 1000, {});
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error(), "ffmpeg exited with exit code: 1 (pass 1/1)");
}

// The runner has to keep draining output it cannot read as text, or the child would block on a
// full pipe and never print its block. After that, no line arrives to wake the runner, so the
// cancel must be noticed without one.
TEST_F(EncoderRun, bytes_that_are_not_text_then_silence_are_cancelled_without_a_hang) {
    const fs::path fake = m_dir / "ffmpeg";
    const fs::path pid_file = m_dir / "pid";
    // Lots of non-UTF-8 output (more than a pipe holds), one real block, then
    // nothing for a minute.
    test::write_script(fake, "echo $$ > '" + pid_file.string() +
                                 "'\nhead -c 300000 /dev/zero | tr '\\0' '\\377'; echo\n"
                                 "printf 'out_time_us=500000\\nprogress=continue\\n'\nexec sleep 60");
    std::atomic<bool> cancel{false};
    std::atomic<int> reports{0};
    // Waiting for the first report puts the cancel after the unreadable bytes, when the script has
    // nothing more to print.
    std::thread canceller([&] {
        while (reports.load() == 0) std::this_thread::sleep_for(10ms);
        cancel = true;
    });
    const EncoderHooks hooks{
        [&](const EncodeProgress&) { ++reports; }, support::Cancel::when([&] { return cancel.load(); }), {}};
    // The weights are left empty on purpose although there are two passes; the run still has to
    // work and report.
    const auto result = run_ffmpeg_passes(fake, {{"ffmpeg", "o.mkv"}, {"ffmpeg", "second.mkv"}}, {}, 1000, hooks);
    canceller.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->cancelled);
    EXPECT_EQ(reports.load(), 1) << "the second pass never starts";
    const pid_t pid = std::stoi(test::read_file(pid_file));
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie would still
    // count as existing, so failure means the child was reaped as well as killed.
    EXPECT_NE(::kill(pid, 0), 0) << "the fake is gone";
}

// No cancel was asked for, so a death by signal has to come back as an error and not as a
// cancelled run.
TEST_F(EncoderRun, an_encoder_killed_from_outside_fails_the_run_naming_the_signal) {
    const fs::path fake = m_dir / "ffmpeg";
    const fs::path running = m_dir / "running";
    test::write_script(fake, "touch '" + running.string() + "'\nprintf 'progress=continue\\n'\nexec sleep 60");
    const EncoderHooks hooks{{}, {}, [&running](const std::shared_ptr<tools::ChildGroup>& child) {
                                 // Another program's SIGKILL, as the OOM killer would send,
                                 // once the encoder runs.
                                 std::thread([pid = child->pid(), running] {
                                     // The hook can run before the script has got going, so the
                                     // kill waits for the file the script creates. The detached
                                     // thread may outlive the hook call, which is why it holds its
                                     // own copies of the pid and the path.
                                     test::wait_until([&] { return fs::exists(running); });
                                     ::kill(pid, SIGKILL);
                                 }).detach();
                             }};
    const auto result = run_ffmpeg_passes(fake, {{"ffmpeg", "o.mkv"}}, {1.0}, 1000, hooks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "ffmpeg exited with signal 9 (SIGKILL) (pass 1/1)");
}

// A stopped child prints nothing, so the cancel check must go on being asked during the silence.
// The controller suspends first, then cancels, and resumes only once the check has been seen to
// run.
TEST_F(EncoderRun, a_suspended_encoder_is_reached_through_its_group_until_it_is_reaped) {
    const fs::path fake = m_dir / "ffmpeg";
    test::write_script(fake, "while :; do printf 'progress=continue\\n'; sleep 0.05; done");
    std::shared_ptr<tools::ChildGroup> group;
    std::mutex mutex;
    std::atomic<bool> cancel{false};
    std::atomic<bool> cancel_seen{false};
    std::thread controller([&] {
        while (true) {
            std::lock_guard lock(mutex);
            if (group) break;
        }
        // The hook stores the group from the thread of the run, so it is copied under the mutex.
        // The controller then holds its own reference and needs no lock to suspend and resume.
        std::shared_ptr<tools::ChildGroup> g;
        {
            std::lock_guard lock(mutex);
            g = group;
        }
        EXPECT_TRUE(g->suspend());
        cancel = true;
        // Seen while suspended, when nothing is printed; only then resumed.
        EXPECT_TRUE(test::wait_until([&] { return cancel_seen.load(); }));
        // The result is not checked, as the cancelled run may already have ended the child by now.
        g->resume();
    });
    const EncoderHooks hooks{{},
                             support::Cancel::when([&] {
                                 // Noted only once cancel is set, which happens after the suspend,
                                 // so the flag cannot come from a question asked before the pause.
                                 if (cancel.load()) cancel_seen = true;
                                 return cancel.load();
                             }),
                             [&](const std::shared_ptr<tools::ChildGroup>& child) {
                                 std::lock_guard lock(mutex);
                                 group = child;
                             }};
    const auto result = run_ffmpeg_passes(fake, {{"ffmpeg", "o.mkv"}}, {1.0}, 1000, hooks);
    controller.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->cancelled);
    // The test still holds the group, but the child's id is free for reuse once it is reaped. Both
    // calls must therefore refuse, or a signal could reach an unrelated process.
    EXPECT_FALSE(group->resume()) << "no signal after the reap";
    EXPECT_FALSE(group->suspend());
}

}  // namespace
}  // namespace qb::encode
