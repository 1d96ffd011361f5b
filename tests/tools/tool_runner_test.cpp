/*
 * Drives the tool runners against real Linux processes: shell scripts, small system programs and
 * ffmpeg, and checks captured output, exit codes, cancelling, clean-up and start errors. Most
 * tests build a ToolCommand, often through sh(), run it and compare the ToolOutput, while /proc
 * serves as the independent witness for process states, descriptors, limits and signal masks.
 * Scripts and tests keep in step through files in a TempDir, so a wait ends on an observed event
 * and not on a guessed delay. What lasts for the life of a process, such as the first-run log line
 * or the refusal after kill_all_children, is tested in death tests with a process of their own.
 * The write-behind tests come as a pair: one does the writing, the other starts it again under
 * strace and counts the recorded calls.
 */
#include "core/tools/tool_runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "core/tools/child_process.h"
#include "core/tools/tool_exit.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/write_behind.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

// Handed to posix_spawn below, so that the helper program starts with this process's environment.
extern char** environ;

namespace qb::tools {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::wait_until;

// Within a script, $$ is the process id of the tool itself, since the shell is what the runner
// starts. A script that says "exec sleep 30" replaces the shell, so that same id then belongs to
// the sleep and no grandchild exists.
ToolCommand sh(std::string script) { return ToolCommand{.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

// Both runners behave alike for everything but cancel.
using Runner = std::function<std::expected<ToolOutput, std::string>(const ToolCommand&)>;
// The cancellable runner gets a check that always answers no, which makes its results comparable
// with those of the plain one. The name goes into failure messages, as a loop over both would
// otherwise not tell which runner failed.
const std::pair<const char*, Runner> both_runners[] = {
    {"run_tool_output", [](const ToolCommand& c) { return run_tool_output(c); }},
    {"run_tool_cancellable",
     [](const ToolCommand& c) { return run_tool_cancellable(c, support::Cancel::when([] { return false; })); }},
};

bool process_gone(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process exists. Any error but ESRCH,
    // such as EPERM, means that it does, so the answer is then no.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // A zombie whose parent hasn't reaped it yet is dead too.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the command name, which stands in parentheses and may itself hold
    // spaces or parentheses, hence the search from the end. In "123 (sleep) Z 1" the last ')' is
    // at index 10 and the state at 12. If the process vanishes before the read, the line is empty
    // and the answer is false, which a polling caller puts right on its next try.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The script fills stderr with 3,000,000 bytes before it writes any stdout. That is far more than
// a pipe holds, so a runner that read stdout to its end first would wait for a child that is
// itself stuck writing stderr.
TEST(ToolRunners, a_tool_flooding_stderr_while_stdout_is_open_does_not_block) {
    for (const auto& [name, run] : both_runners) {
        auto output = run(sh("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; echo end"));
        ASSERT_TRUE(output) << name << ": " << output.error();
        EXPECT_EQ(output->stderr_bytes.size(), 3'000'000u) << name;
        // 2,000,000 zero bytes and the four of "end\n".
        EXPECT_EQ(output->stdout_bytes.size(), 2'000'004u) << name;
        EXPECT_TRUE(output->stdout_bytes.ends_with("end\n")) << name;
        EXPECT_EQ(output->exit_code, 0u) << name;
    }
}

TEST(ToolRunners, exit_codes_signals_and_output_come_back_as_a_normal_result) {
    // A death by signal is reported the way a shell does it, as 128 plus the signal number:
    // SIGSEGV is 11, so the code is 139. describe_exit still names the signal rather than that
    // number.
    struct Case {
        const char* script;
        std::uint32_t exit_code;
        std::string out, err, described;
    } cases[] = {
        {"printf out; printf err >&2; exit 3", 3, "out", "err", "exit code 3"},
        {"exit 0", 0, "", "", "exit code 0"},
        {"exit 255", 255, "", "", "exit code 255"},
        {"printf x; kill -SEGV $$", 128 + SIGSEGV, "x", "", "signal 11 (SIGSEGV)"},
    };
    for (const auto& [name, run] : both_runners) {
        for (const auto& c : cases) {
            auto output = run(sh(c.script));
            ASSERT_TRUE(output) << name << ": " << output.error();
            EXPECT_EQ(output->exit_code, c.exit_code) << name << " " << c.script;
            EXPECT_EQ(output->stdout_bytes, c.out) << name << " " << c.script;
            EXPECT_EQ(output->stderr_bytes, c.err) << name << " " << c.script;
            EXPECT_EQ(describe_exit(*output), c.described) << name << " " << c.script;
            // The flag is about kills made by the runner. A tool that dies of a signal it sent
            // itself, as in the last case, leaves it false.
            EXPECT_FALSE(output->killed_by_us);
        }
    }
}

TEST(ToolRunners, stdin_is_the_null_device_unless_bytes_are_given) {
    for (const auto& [name, run] : both_runners) {
        // readlink prints what its own descriptor 0 points to, so the child itself reports which
        // stdin it was given.
        auto output = run(ToolCommand{.program = "/bin/readlink", .args = {"/proc/self/fd/0"}});
        ASSERT_TRUE(output) << name;
        EXPECT_EQ(output->stdout_bytes, "/dev/null\n") << name;

        // 300,000 bytes are more than a pipe holds by default, and cat writes while it reads. The
        // runner has to feed stdin and drain stdout side by side: writing all the input first
        // would leave both processes blocked on full pipes.
        auto fed = run(ToolCommand{.program = "/bin/cat", .stdin_bytes = std::string(300'000, 'z')});
        ASSERT_TRUE(fed) << name;
        EXPECT_EQ(fed->stdout_bytes, std::string(300'000, 'z')) << name;

        // A child that doesn't read its stdin doesn't hang or kill us.
        auto ignored = run(ToolCommand{.program = "/bin/true", .stdin_bytes = std::string(1'000'000, 'z')});
        ASSERT_TRUE(ignored) << name;
        EXPECT_EQ(ignored->exit_code, 0u);
    }
}

TEST(ToolRunners, environment_and_working_folder_reach_the_child_and_our_descriptors_do_not) {
    TempDir dir;
    // Without the flag, an ordinary exec would pass this descriptor on and the count of the
    // child's descriptors would be 5 or more instead of 4.
    int leaked = ::open("/dev/null", O_RDONLY);  // opened without O_CLOEXEC on purpose
    ASSERT_GE(leaked, 0);
    auto output = run_tool_output(ToolCommand{
        .program = "/bin/sh",
        .args = {"-c", "echo \"$QB_PROBE\"; pwd; ls /proc/self/fd | wc -l"},
        .working_dir = dir.path(),
        .env = {{"QB_PROBE", "hello"}},
    });
    ::close(leaked);
    ASSERT_TRUE(output);
    // The script prints one line per question, in this order: the variable, the folder, the number
    // of descriptors.
    std::istringstream lines(output->stdout_bytes);
    std::string probe, pwd, fd_count;
    std::getline(lines, probe);
    std::getline(lines, pwd);
    std::getline(lines, fd_count);
    EXPECT_EQ(probe, "hello");
    EXPECT_EQ(pwd, dir.path().string());
    // 0, 1, 2 and the folder ls reads: nothing of ours.
    EXPECT_EQ(std::stoi(fd_count), 4);
}

TEST(ToolRunners, the_memory_cap_is_set_in_the_child) {
    auto cap = tools::child_memory_cap();
    ASSERT_TRUE(cap.has_value());
    // cat opens /proc/self itself, so the limits it prints are those of the child and not of the
    // test process.
    auto output = run_tool_output(ToolCommand{.program = "/bin/cat", .args = {"/proc/self/limits"}});
    ASSERT_TRUE(output);
    std::istringstream lines(output->stdout_bytes);
    std::string line;
    std::string soft;
    while (std::getline(lines, line)) {
        if (line.starts_with("Max data size")) {
            // The label contains spaces, so it is cut off before the line is split into fields.
            // The first field after it is the soft limit in bytes. Without such a line, soft stays
            // empty and the comparison fails.
            std::istringstream fields(line.substr(std::string("Max data size").size()));
            fields >> soft;
        }
    }
    EXPECT_EQ(soft, std::to_string(*cap));
}

TEST(ToolRunnersDeathTest, a_missing_tool_is_an_error_and_logs_nothing_about_the_job) {
    // In this style the test binary is started afresh for the statement, so it runs in a process
    // where no tool has been started yet. Expectations that fail in there would not reach the
    // parent, which is why the verdict is gathered in a bool and handed over as the exit code. The
    // cancel check answers yes at once, yet the start error must still be what comes back.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto output = run_tool_output(ToolCommand{.program = "/nonexistent/ffmpeg"});
            auto cancellable = run_tool_cancellable(ToolCommand{.program = "/nonexistent/ffmpeg"},
                                                    support::Cancel::when([] { return true; }));
            auto path = log::diagnostics_log_path();
            std::string log = path && std::filesystem::exists(*path) ? test::read_file(*path) : "";
            bool ok = !output && output.error() == "No such file or directory (os error 2)" && !cancellable &&
                      cancellable.error() == output.error() && log.find("media children") == std::string::npos;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ToolRunnersDeathTest, the_first_run_logs_the_job_line_once) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second search starts 60 characters after the start of the first match. "media children"
    // stands 6 characters into that match, so the search skips the line's own words and finds only
    // a repeat from the second run.
    EXPECT_EXIT(
        {
            (void)run_tool_output(sh("exit 0"));
            (void)run_tool_output(sh("exit 0"));
            auto log = test::read_file(*log::diagnostics_log_path());
            auto first = log.find(
                "INFO  media children bounded by a watchdog and process groups (killed when "
                "QuillBarrow exits, ");
            bool once = first != std::string::npos && log.find("media children", first + 60) == std::string::npos &&
                        log.find(" MiB RLIMIT_DATA per process)\n") != std::string::npos &&
                        log.find("Job Object") == std::string::npos;
            std::exit(once ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RunToolCancellable, a_cancel_at_the_first_poll_kills_at_once_and_keeps_partial_output) {
    TempDir dir;
    auto marker = dir / "written";
    int calls = 0;
    auto started = std::chrono::steady_clock::now();
    // The script touches the marker after both printfs, so once the marker exists the partial
    // output is already in the pipes. What is then checked is that the kill does not throw away
    // bytes written before it.
    auto output = run_tool_cancellable(sh("printf partial; printf oops >&2; touch '" + marker.string() + "'; sleep 30"),
                                       support::Cancel::when([&] {
                                           ++calls;
                                           // The first call waits for the output, then asks to stop.
                                           wait_until([&] { return std::filesystem::exists(marker); });
                                           return true;
                                       }));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(output) << output.error();
    // After the first yes the check is not asked again.
    EXPECT_EQ(calls, 1);
    // A kill by the runner reads as exit code 1, not as 128 plus a signal number. Only
    // killed_by_us tells it from a tool that ended with 1 by itself.
    EXPECT_EQ(output->exit_code, 1u);
    EXPECT_TRUE(output->killed_by_us);
    EXPECT_EQ(output->stdout_bytes, "partial");
    EXPECT_EQ(output->stderr_bytes, "oops");
    // The bound lies well under the script's 30 seconds of sleep, so it can only hold if the sleep
    // was cut short.
    EXPECT_LT(took, 10s);
}

TEST(RunToolCancellable, a_child_that_has_ended_is_not_asked_about_cancel) {
    TempDir dir;
    const auto pid_file = dir / "pid";
    // A child that notes its process id and ends; the check waits until it
    // has ended (unreaped) before it answers.
    const auto child = [&](int code) {
        // The file of the previous run has to go first, or child_ended would read the old process
        // id and answer before the new child has ended.
        std::filesystem::remove(pid_file);
        return sh("echo $$ > '" + pid_file.string() + "'; exit " + std::to_string(code));
    };
    const auto child_ended = [&] {
        return wait_until([&] {
            if (!std::filesystem::exists(pid_file)) return false;
            const std::string pid = test::read_file(pid_file);
            // The shell creates the file before it writes to it, so the file may be seen empty.
            // Only a closing newline shows that the number is complete and can be parsed. The
            // child counts as gone while still a zombie, which matters because the runner is busy
            // in the check and may not have reaped it.
            return !pid.empty() && pid.back() == '\n' && process_gone(std::stoi(pid));
        });
    };
    int calls = 0;
    // The check runs until the child has ended: a second call would mean the
    // runner asked about an ended child.
    auto output = run_tool_cancellable(child(7), support::Cancel::when([&] {
                                           ++calls;
                                           EXPECT_TRUE(child_ended());
                                           return false;
                                       }));
    ASSERT_TRUE(output);
    // No call at all is fine too: the child may end before the runner first asks.
    EXPECT_LE(calls, 1);
    EXPECT_EQ(output->exit_code, 7u);

    // When the child ends while the check runs, its own code wins over the kill.
    output = run_tool_cancellable(child(9), support::Cancel::when([&] {
                                      EXPECT_TRUE(child_ended());
                                      return true;
                                  }));
    ASSERT_TRUE(output);
    // The check said yes, but the child had already ended with 9, so there was nothing left to
    // kill and the result is that of a normal end.
    EXPECT_EQ(output->exit_code, 9u);
    EXPECT_FALSE(output->killed_by_us);
}

TEST(RunToolCancellable, cancel_reaches_what_the_tool_started) {
    TempDir dir;
    auto pid_file = dir / "pid";
    std::atomic<bool> go{false};
    // $! is the id of the background sleep, a grandchild of this process, and "wait" keeps the
    // shell alive beside it. Killing the shell alone would leave the sleep running, so the kill
    // has to reach the whole group.
    auto output =
        run_tool_cancellable(sh("sleep 30 & echo $! > '" + pid_file.string() + "'; wait"), support::Cancel::when([&] {
                                 // The redirection creates the file before echo fills it, so
                                 // existence alone would allow a cancel while the file is still
                                 // empty, and the stoi below would throw.
                                 return std::filesystem::exists(pid_file) && std::filesystem::file_size(pid_file) > 0;
                             }));
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->killed_by_us);
    pid_t grandchild = std::stoi(test::read_file(pid_file));
    // Polled, because the grandchild is not ours to reap: after the shell's death another process
    // inherits it, at a time this test does not control.
    EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); }));
}

TEST(ToolRunners, leftovers_holding_the_pipes_open_end_with_the_tool) {
    auto started = std::chrono::steady_clock::now();
    // The shell ends at once, but the sleep has inherited its stdout and stderr. A runner that
    // waited for the end of both pipes without ending the leftovers would take the full 30
    // seconds.
    auto output = run_tool_output(sh("sleep 30 & echo $!"));
    ASSERT_TRUE(output);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    pid_t leftover = std::stoi(output->stdout_bytes);
    EXPECT_TRUE(wait_until([&] { return process_gone(leftover); }));
}

TEST(ToolRunners, children_and_their_children_die_when_the_application_is_killed) {
    TempDir dir;
    auto pid_file = dir / "pids";
    auto helper = test::test_bin_dir() / "qb_run_tool";
    // Both ids are written to a temporary name that is then renamed. A rename within a folder
    // happens in one step, so the file appears under its final name only when complete. The
    // sleep's id comes first and the shell's second, the order in which they are read back below.
    std::string script = "sleep 300 & echo $! > '" + pid_file.string() + ".tmp'; echo $$ >> '" + pid_file.string() +
                         ".tmp'; mv '" + pid_file.string() + ".tmp' '" + pid_file.string() + "'; wait";
    std::vector<std::string> args = {helper.string(), "/bin/sh", "-c", script};
    // The pointers lead into the strings of args, which must therefore stay unchanged until the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t app = 0;
    ASSERT_EQ(::posix_spawn(&app, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(pid_file); }));

    std::istringstream pids(test::read_file(pid_file));
    pid_t grandchild = 0, child = 0;
    pids >> grandchild >> child;
    ASSERT_GT(grandchild, 0);
    ASSERT_GT(child, 0);
    // Without this, a tool that had died early for some other reason would pass the checks below.
    // SIGKILL cannot be caught, so the application gets no chance to clean up and the deaths must
    // be brought about from outside it.
    ASSERT_FALSE(process_gone(child));

    ::kill(app, SIGKILL);
    int status = 0;
    ::waitpid(app, &status, 0);
    EXPECT_TRUE(wait_until([&] { return process_gone(child); })) << "the tool outlived the application";
    EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); })) << "the tool's child outlived the application";
}

TEST(ToolStream, stdout_streams_and_stderr_arrives_line_by_line_from_real_ffmpeg) {
    auto ffmpeg = tool_paths().ffmpeg;
    ASSERT_TRUE(ffmpeg) << "ffmpeg is installed by scripts/setup";
    std::vector<std::string> lines;
    // The handler may be called on another thread than the one reading stdout here. The loop
    // further down reads the lines without the lock, which relies on no handler call coming after
    // wait() has returned.
    std::mutex lines_mutex;
    auto stream = ToolStream::start(
        ToolCommand{.program = *ffmpeg,
                    .args = {"-hide_banner", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=32x32:rate=10", "-t", "1",
                             "-f", "rawvideo", "-pix_fmt", "gray", "-stats", "-"}},
        [&](std::string_view line) {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(line);
        });
    ASSERT_TRUE(stream) << stream.error();
    std::size_t total = 0;
    char buffer[4096];
    long n;
    while ((n = (*stream)->read_stdout(buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
    auto output = (*stream)->wait();
    EXPECT_EQ(output.exit_code, 0u) << output.stderr_bytes;
    // Ten frames, one second at a rate of 10, of 32 by 32 pixels with one byte each in gray:
    // 10,240 bytes.
    EXPECT_EQ(total, 32u * 32u * 10u);
    bool progress = false;
    // ffmpeg redraws its progress line with a carriage return instead of a newline, so finding one
    // at the start of a line also shows that '\r' ends a line.
    for (const auto& line : lines) progress = progress || line.starts_with("frame=");
    EXPECT_TRUE(progress) << "no progress line among " << lines.size() << " lines";
}

char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    // A process that is gone or unreadable gives '?', which equals none of the states the tests
    // wait for.
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(ToolStream, suspend_resume_and_kill_reach_the_child) {
    // With exec, the id of the stream is that of the sleep itself, so the states read below belong
    // to the process that was signalled: 'T' is stopped, 'S' is sleeping.
    auto stream = ToolStream::start(sh("exec sleep 30"));
    ASSERT_TRUE(stream);
    pid_t pid = (*stream)->pid();
    ASSERT_TRUE((*stream)->suspend());
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == 'T'; }));
    ASSERT_TRUE((*stream)->resume());
    EXPECT_TRUE(wait_until([&] { return process_state(pid) == 'S'; }));
    (*stream)->kill();
    auto output = (*stream)->wait();
    EXPECT_TRUE(output.killed_by_us);
    EXPECT_EQ(output.exit_code, 1u);
    // Once waited for, the id may be given to an unrelated process, so a refusal is the only right
    // answer here.
    EXPECT_FALSE((*stream)->suspend());  // it is gone
}

TEST(ToolStream, a_stream_dropped_while_running_takes_its_child_along) {
    pid_t pid = 0;
    {
        auto stream = ToolStream::start(sh("exec sleep 30"));
        ASSERT_TRUE(stream);
        pid = (*stream)->pid();
    }
    // Checked once and without polling: the destructor must have ended the child before it
    // returns, not merely asked it to end.
    EXPECT_TRUE(process_gone(pid));
    auto missing = ToolStream::start(ToolCommand{.program = "/nonexistent/tool"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

std::size_t open_descriptor_count() {
    // The iterator's own descriptor is counted as well. It adds one to each count, so comparing
    // two counts is still exact.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

TEST(ToolRunners, every_pipe_of_a_run_closes_with_it_however_the_run_ends) {
    (void)run_tool_output(sh("true"));  // the first run opens what stays open for good (the log, the job)
    // Taken after one complete run, so that what a first run opens for good is not mistaken for a
    // leak. The runs below then cover different ends: normal, with input read, with input ignored,
    // cancelled, not started, waited for and dropped.
    const std::size_t before = open_descriptor_count();

    ASSERT_TRUE(run_tool_output(sh("echo out; echo err >&2")));
    ASSERT_TRUE(run_tool_output(ToolCommand{.program = "/bin/cat", .stdin_bytes = std::string(200000, 'x')}));
    ASSERT_TRUE(run_tool_output(ToolCommand{.program = "/bin/true", .stdin_bytes = std::string(200000, 'x')}));
    ASSERT_TRUE(run_tool_cancellable(sh("exec sleep 30"), support::Cancel::when([] { return true; })));
    ASSERT_FALSE(run_tool_output(ToolCommand{.program = "/nonexistent/tool"}));
    {
        auto waited = ToolStream::start(ToolCommand{.program = "/bin/cat", .stdin_bytes = "bytes"});
        ASSERT_TRUE(waited);
        char buffer[16];
        while ((*waited)->read_stdout(buffer, sizeof buffer) > 0) {
        }
        (void)(*waited)->wait();
        auto dropped = ToolStream::start(sh("exec sleep 30"));
        ASSERT_TRUE(dropped);
    }
    // A stream's stdin is fed by a thread of its own, which may still be
    // closing its end.
    EXPECT_TRUE(wait_until([&] { return open_descriptor_count() == before; }))
        << open_descriptor_count() << " descriptors open, " << before << " before";
}

TEST(RunTool, line_handlers_see_each_line_as_it_arrives) {
    // The tool waits for a file that only the stdout handler creates: if lines
    // came only at the end, the run would never finish.
    TempDir dir;
    auto go = dir / "go";
    std::vector<std::string> out_lines, err_lines;
    RunOptions options;
    // The view is copied into a string, so nothing here depends on how long the runner keeps its
    // buffer.
    options.on_stdout_line = [&](std::string_view line) {
        out_lines.emplace_back(line);
        if (line == "first") std::ofstream(go).put('x');
    };
    options.on_stderr_line = [&](std::string_view line) { err_lines.emplace_back(line); };
    auto output = run_tool(sh("echo first; while [ ! -e '" + go.string() +
                              "' ]; do sleep 0.05; done; printf 'frame=1\\rframe=2\\r\\nlast' ; echo warn >&2"),
                           options);
    ASSERT_TRUE(output) << output.error();
    // '\n', '\r' and "\r\n" each end one line, the last without an extra empty line between its
    // two characters. "last" has no ending and is still delivered. The captured bytes checked
    // below keep the endings as the tool wrote them.
    EXPECT_EQ(out_lines, (std::vector<std::string>{"first", "frame=1", "frame=2", "last"}));
    EXPECT_EQ(err_lines, (std::vector<std::string>{"warn"}));
    EXPECT_EQ(output->stdout_bytes, "first\nframe=1\rframe=2\r\nlast");
}

TEST(RunTool, the_start_hook_runs_once_while_the_child_runs) {
    // The tool waits for a file that only the hook creates: a hook called
    // after the run (or never) would leave it waiting for good.
    TempDir dir;
    const auto go = dir / "go";
    int calls = 0;
    RunOptions options;
    options.on_started = [&] {
        ++calls;
        std::ofstream(go).put('x');
    };
    auto output = run_tool(sh("while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done; echo seen"), options);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_bytes, "seen\n");
    EXPECT_EQ(calls, 1);
    // Not called for a tool that can't be started.
    EXPECT_FALSE(run_tool({.program = dir / "missing"}, options));
    EXPECT_EQ(calls, 1);
}

TEST(RunTool, a_cancel_is_seen_while_the_tool_prints_nothing) {
    auto started = std::chrono::steady_clock::now();
    // The check says yes only at its fifth call. The tool is silent by then, so a runner that
    // asked only when output arrives would never get that far, and an exact 5 shows that it stops
    // asking after the yes.
    int calls = 0;
    auto output =
        run_tool(sh("printf 'x'; exec sleep 30"), {.cancel = support::Cancel::when([&] { return ++calls == 5; })});
    ASSERT_TRUE(output) << output.error();
    EXPECT_TRUE(output->killed_by_us);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(output->stdout_bytes, "x");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(RunTool, a_process_that_left_the_group_cannot_hold_the_run_open) {
    // The sleeper moves to a session of its own (and says so) before the tool
    // ends, so ending the tool's group can't close its copy of stdout: the run
    // must still end soon after the tool.
    TempDir dir;
    const auto moved = dir / "moved";
    auto started = std::chrono::steady_clock::now();
    // The inner shell writes its id and then becomes the sleep through exec, so the file names the
    // sleeper. The outer loop waits until the file has content, so the move to the new session has
    // happened before the tool ends with 3.
    auto output = run_tool_output(sh("setsid sh -c 'echo $$ > " + moved.string() +
                                     "; exec sleep 30' & "
                                     "while [ ! -s " +
                                     moved.string() + " ]; do sleep 0.01; done; exit 3"));
    ASSERT_TRUE(output) << output.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(output->exit_code, 3u);
    const pid_t orphan = std::stoi(test::read_file(moved));
    // Still sleeping means the run ended although a copy of its stdout was open. The runner does
    // not reach this process, so the test ends it itself.
    EXPECT_EQ(process_state(orphan), 'S') << "the sleeper should have outlived the run";
    ::kill(orphan, SIGKILL);
}

TEST(ToolExit, each_tool_says_what_its_exit_means) {
    struct Case {
        const char* program;
        std::uint32_t code;
        bool signalled;
        bool killed_by_us;
        ExitMeaning meaning;
    };
    // The program is matched by its file name, whatever the folder, the letter case or an ".exe"
    // ending. The match is on the whole name: "mkvmerge-old" gets the plain rule under which each
    // code but 0 is a failure.
    const Case cases[] = {
        {"/usr/bin/mkvmerge", 0, false, false, ExitMeaning::Success},
        {"/usr/bin/mkvmerge", 1, false, false, ExitMeaning::SuccessWithWarnings},
        {"/usr/bin/mkvmerge", 2, false, false, ExitMeaning::Failure},
        {"/opt/MKVExtract.exe", 1, false, false, ExitMeaning::SuccessWithWarnings},
        {"mkvpropedit", 1, false, false, ExitMeaning::SuccessWithWarnings},
        {"/usr/bin/ffmpeg", 1, false, false, ExitMeaning::Failure},
        {"/usr/bin/ffprobe", 0, false, false, ExitMeaning::Success},
        {"/usr/bin/tesseract", 1, false, false, ExitMeaning::Failure},
        {"/usr/bin/mkvmerge-old", 1, false, false, ExitMeaning::Failure},
        // A cancel or a signal fails every tool, whatever its code reads.
        {"/usr/bin/mkvextract", 1, false, true, ExitMeaning::Failure},
        {"/usr/bin/mkvmerge", 137, true, false, ExitMeaning::Failure},
    };
    for (const auto& c : cases) {
        // The mkvextract case shows why the flag counts for more than the code: a tool killed by
        // the runner reports 1, which for this program would otherwise read as success with
        // warnings.
        ToolOutput output;
        output.exit_code = c.code;
        output.killed_by_us = c.killed_by_us;
        if (c.signalled) output.term_signal = SIGKILL;
        EXPECT_EQ(exit_meaning(c.program, output), c.meaning) << c.program << " " << c.code;
        // A success with warnings counts as a success.
        EXPECT_EQ(tool_succeeded(c.program, output), c.meaning != ExitMeaning::Failure) << c.program;
    }
}

// Our children, as the kernel lists them (the watchdog among them).
std::set<std::string> own_children() {
    std::set<std::string> children;
    // The kernel lists children under the thread that started them, so the lists of all threads
    // are joined. A set makes two snapshots comparable regardless of order.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::istringstream listed(test::read_file(task.path() / "children"));
        for (std::string pid; listed >> pid;) children.insert(pid);
    }
    return children;
}

TEST(ToolRunners, a_start_that_fails_after_the_program_check_gives_the_os_error_and_leaves_nothing) {
    TempDir dir;
    // Executable, but neither a program nor a script.
    const auto no_program = dir / "not-a-program";
    test::write_file(no_program, std::string("\x01\x02\x03\x04 no program", 15));
    ::chmod(no_program.c_str(), 0755);
    test::write_file(dir / "a-file", "");
    (void)run_tool_output(sh("true"));  // the watchdog is started once, by the first run
    // Taken once the watchdog runs, since it is a child as well and would otherwise look like
    // something a failed start left behind.
    const auto children_before = own_children();
    struct Case {
        const char* name;
        ToolCommand command;
        std::string error;
    };
    // The program file exists and is executable in each case, so a check of the program alone
    // cannot find the fault. It shows only on entering the folder or on executing the file, and
    // that error has to find its way back to the caller.
    const Case cases[] = {
        {"a file that is no program", {.program = no_program}, "Exec format error (os error 8)"},
        {"a working folder that is not there",
         {.program = "/bin/true", .working_dir = dir / "missing"},
         "No such file or directory (os error 2)"},
        {"a working folder that is a file",
         {.program = "/bin/true", .working_dir = dir / "a-file"},
         "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        for (const auto& [runner_name, run] : both_runners) {
            auto output = run(c.command);
            ASSERT_FALSE(output) << c.name << " via " << runner_name;
            EXPECT_EQ(output.error(), c.error) << c.name << " via " << runner_name;
        }
        auto stream = ToolStream::start(c.command);
        ASSERT_FALSE(stream) << c.name << " as a stream";
        EXPECT_EQ(stream.error(), c.error) << c.name << " as a stream";
    }
    // Each failed child was reaped: none is left, not even as a zombie.
    EXPECT_EQ(own_children(), children_before);
    // And the next start works as ever.
    auto after = run_tool_output(sh("echo fine"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->stdout_bytes, "fine\n");
}

// The /proc/<pid>/status line `field` of the child, e.g. "SigBlk".
std::string status_field(const std::string& status, std::string_view field) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        // The colon belongs to the comparison, so a field whose name merely begins the same does
        // not match. For "SigBlk" the value is read from index 7, past the six letters and the
        // colon, and the tab after it is skipped.
        if (line.starts_with(std::string(field) + ":")) {
            std::istringstream value(line.substr(field.size() + 1));
            std::string text;
            value >> text;
            return text;
        }
    }
    // Differs from every mask, so a missing field or an error text in place of the status makes
    // the comparison fail.
    return "(none)";
}

// A handler that does nothing is enough: what counts is that the signal is caught, not what
// happens on it.
extern "C" void ignore_the_signal(int) {}

TEST(ToolRunners, a_tool_starts_with_default_signals_in_a_session_and_group_of_its_own) {
    // What the application's threads may have: a blocked signal, an ignored
    // one (SIGPIPE already is) and a handler of its own.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    // A blocked signal and an ignored one both survive an exec, while a handler is reset to the
    // default by it. The first two therefore have to be undone for the child before the tool's
    // program starts.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    struct sigaction ignored {
    }, handled{}, old_usr2{}, old_winch{};
    ignored.sa_handler = SIG_IGN;
    handled.sa_handler = ignore_the_signal;
    ASSERT_EQ(::sigaction(SIGUSR2, &ignored, &old_usr2), 0);
    ASSERT_EQ(::sigaction(SIGWINCH, &handled, &old_winch), 0);

    // cat reads its own status; the shell prints its group and session
    // next to its id.
    const ToolCommand status{.program = "/bin/cat", .args = {"/proc/self/status"}};
    // Fields 5 and 6 of the stat line are the process group and the session. Cutting at spaces
    // works here because the shell's name contains none.
    const ToolCommand group = sh("echo $$ $(cut -d ' ' -f 5,6 /proc/$$/stat)");
    std::vector<std::pair<std::string, std::string>> seen;  // (how, status text)
    std::vector<std::pair<std::string, std::string>> groups;
    for (const auto& [name, run] : both_runners) {
        auto output = run(status);
        // A failed run leaves its error text in place of the output. The loop goes on, the signal
        // settings are restored, and the failure shows in the checks further down.
        seen.emplace_back(name, output ? output->stdout_bytes : output.error());
        auto ids = run(group);
        groups.emplace_back(name, ids ? ids->stdout_bytes : ids.error());
    }
    // A stream starts its child from a thread of its own, which inherits
    // this thread's mask.
    auto stream = ToolStream::start(status);
    ASSERT_TRUE(stream) << stream.error();
    std::string streamed;
    char buffer[4096];
    for (long n; (n = (*stream)->read_stdout(buffer, sizeof buffer)) > 0;) streamed.append(buffer, n);
    (void)(*stream)->wait();
    seen.emplace_back("ToolStream", streamed);

    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGUSR2, &old_usr2, nullptr);
    ::sigaction(SIGWINCH, &old_winch, nullptr);

    for (const auto& [how, text] : seen) {
        for (const char* field : {"SigBlk", "SigIgn", "SigCgt"}) {
            // The masks are hexadecimal with one bit per signal, so sixteen zeros mean that none
            // is blocked, ignored or caught.
            EXPECT_EQ(status_field(text, field), "0000000000000000") << field << " via " << how << ":\n" << text;
        }
    }
    for (const auto& [how, text] : groups) {
        std::istringstream ids(text);
        // The starting values fail the checks by themselves, so text that holds no numbers cannot
        // pass.
        pid_t pid = 0, pgid = -1, sid = -1;
        ids >> pid >> pgid >> sid;
        EXPECT_GT(pid, 0) << how << ": " << text;
        EXPECT_EQ(pgid, pid) << "the tool leads a group of its own, via " << how;
        EXPECT_NE(pgid, ::getpgrp()) << how;
        // And a session: the scheduler's share of a command of its own.
        EXPECT_EQ(sid, pid) << "the tool leads a session of its own, via " << how;
    }
}

// ---- Writing behind ----
// The runs below go again under strace, which records the calls that send a
// file's pages to disk.

TEST(WriteBehind, runs_of_the_trace) {
    // In a normal run of the suite the variable is unset and the test is skipped. The test below
    // sets it to its own folder, which must also be where strace writes the file "trace" that the
    // phases here are read from.
    if (std::getenv("QB_WRITE_BEHIND") == nullptr) GTEST_SKIP() << "only run under the trace below";
    const std::filesystem::path folder = std::getenv("QB_WRITE_BEHIND");
    const auto noted = folder / "noted.mkv";
    const auto never = folder / "never.mkv";
    const int fd = ::open(noted.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int never_fd = ::open(never.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_GE(never_fd, 0);
    const std::string megabyte(1 << 20, 'x');
    const auto write_megabytes = [&](int to, int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(::write(to, megabyte.data(), megabyte.size()), static_cast<ssize_t>(megabyte.size()));
        }
    };
    // Each phase lasts until the trace (written as the calls are made) shows
    // the writing behind has done what the phase is for.
    const auto calls_since = [&](const std::string& phase, const std::string& call, const std::string& file) {
        std::istringstream lines(test::read_file(folder / "trace"));
        // -1 stands for a phase whose marker has not appeared in the trace yet, and it is below
        // any number waited for. The marker sets the count to 0, so calls from earlier phases are
        // left out.
        int count = -1;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"/qb-write-behind/" + phase + "\"") != std::string::npos) count = 0;
            if (count >= 0 && line.find(call + "(") != std::string::npos &&
                line.find("/" + file + ">") != std::string::npos)
                ++count;
        }
        return count;
    };
    const auto until = [&](const std::string& phase, const std::string& call, const std::string& file, int count) {
        return test::wait_until([&] { return calls_since(phase, call, file) >= count; }, std::chrono::seconds(60));
    };
    // The access calls that follow open the phases. Their result is of no interest: each leaves a
    // line with its path in the trace, in order with the calls that write to disk.
    write_megabytes(fd, 1);
    write_megabytes(never_fd, 1);
    ::access("/qb-write-behind/noted", F_OK);
    WrittenBehind note = WrittenBehind::start(fd);
    // Two calls and not one, to show that the file is sent repeatedly while it stays noted.
    EXPECT_TRUE(until("noted", "sync_file_range", "noted.mkv", 2));
    // Well past a flush's worth, written by "a tool" meanwhile.
    ::access("/qb-write-behind/grown", F_OK);
    // The writes go through the caller's descriptor and nothing is told to the note, so the growth
    // must be noticed from the file itself.
    write_megabytes(fd, 40);
    EXPECT_TRUE(until("grown", "fdatasync", "noted.mkv", 1));
    ::close(fd);  // the note keeps a descriptor of its own
    ::access("/qb-write-behind/closed", F_OK);
    write_megabytes(never_fd, 40);
    EXPECT_TRUE(until("closed", "sync_file_range", "noted.mkv", 2));
    note.end();
    // A pass under way when the file was forgotten may still send it; one
    // that sends a file noted since has begun after that. The phase lasts
    // two passes more.
    const auto witness = folder / "witness.mkv";
    // The second file gives the test something to wait for after the first is forgotten. Without
    // it, an empty last phase could simply mean that no pass had run yet.
    const int witness_fd = ::open(witness.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(witness_fd, 0);
    WrittenBehind witnessed = WrittenBehind::start(witness_fd);
    EXPECT_TRUE(until("closed", "sync_file_range", "witness.mkv", 1));
    ::access("/qb-write-behind/forgotten", F_OK);
    EXPECT_TRUE(until("forgotten", "sync_file_range", "witness.mkv", 2));
    witnessed.end();
    ::close(witness_fd);
    ::close(never_fd);
}

TEST(WriteBehind, a_noted_output_goes_to_disk_as_it_is_written_and_not_once_forgotten) {
    const std::filesystem::path strace = "/usr/bin/strace";
    if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
    TempDir dir;
    // The inner test opens "trace" in the same folder, so this name must match the one there.
    const auto log = dir / "trace";
    // Started by the shell rather than our runner: the runner's data cap
    // leaves a ThreadSanitizer build no room for its shadow memory.
    const std::string command = "QB_WRITE_BEHIND='" + dir.path().string() +
                                "' GTEST_TOTAL_SHARDS=1 GTEST_SHARD_INDEX=0 " + strace.string() + " -f -y -qq -o '" +
                                log.string() + "' -e trace=access,sync_file_range,fdatasync '" +
                                std::filesystem::read_symlink("/proc/self/exe").string() +
                                "' --gtest_filter=WriteBehind.runs_of_the_trace >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream lines(test::read_file(log));
    std::string phase;
    // Per phase, the calls on each file: "sync_file_range noted.mkv"…
    std::map<std::string, std::map<std::string, int>> calls;
    for (std::string line; std::getline(lines, line);) {
        if (const auto at = line.find("\"/qb-write-behind/"); at != std::string::npos) {
            // The marker text including its opening quote is 18 characters long. For
            // "/qb-write-behind/noted" in quotes, the closing quote is 23 after the opening one,
            // which leaves 5 characters: noted.
            phase = line.substr(at + 18, line.find('"', at + 1) - at - 18);
            continue;
        }
        for (const std::string call : {"sync_file_range", "fdatasync"}) {
            // The opening parenthesis matters: when strace splits a call that another thread
            // interrupts, the line that resumes it has the name without one, so the call is
            // counted once.
            if (line.find(call + "(") == std::string::npos) continue;
            for (const std::string file : {"noted.mkv", "never.mkv"}) {
                if (line.find("/" + file + ">") != std::string::npos) ++calls[phase][call + " " + file];
            }
        }
    }
    EXPECT_GE(calls["noted"]["sync_file_range noted.mkv"], 2) << "sent to disk again and again while noted";
    EXPECT_EQ(calls["noted"]["fdatasync noted.mkv"], 0) << "a megabyte is not worth a flush";
    EXPECT_GE(calls["grown"]["fdatasync noted.mkv"], 1) << "flushed once it grew by tens of megabytes";
    EXPECT_GE(calls["closed"]["sync_file_range noted.mkv"], 2) << "the caller's descriptor is not the note's";
    // No calls could also mean that the phase never came, but then the inner test would have
    // failed while waiting for the witness, and with it the command above.
    EXPECT_EQ(calls["forgotten"]["sync_file_range noted.mkv"] + calls["forgotten"]["fdatasync noted.mkv"], 0);
    int never_calls = 0;
    // Not const, because the lookup by key adds a zero for a call that was not recorded.
    for (auto& [name, counts] : calls)
        never_calls += counts["sync_file_range never.mkv"] + counts["fdatasync never.mkv"];
    EXPECT_EQ(never_calls, 0) << "a file never noted is left to the kernel";
}

// The program ends promptly with a file still noted: its writing behind is
// stopped, not waited for until the file is forgotten.
TEST(WriteBehindDeathTest, the_exit_does_not_wait_for_a_file_still_noted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const auto noted = dir / "noted.mkv";
    // std::exit does not destroy local objects, so the note is still active when the program shuts
    // down. This is the situation under test: the thread has to be stopped without the note having
    // been ended.
    EXPECT_EXIT(
        {
            ::alarm(10);  // a hung exit ends by the alarm's signal instead
            const int fd = ::open(noted.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const std::string bytes(1 << 20, 'x');
            const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) > 0;
            const auto threads = [] {
                // Each thread has one entry in this folder, so a larger count shows that the
                // background thread has come up. Exiting earlier would test nothing.
                return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
            };
            const auto before = threads();
            const WrittenBehind note = WrittenBehind::start(fd);
            // Once the writing behind runs on a thread of its own.
            const bool running = test::wait_until([&] { return threads() > before; });
            std::exit(written && running ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Once the exit has killed every tool, no tool starts again: one started by a
// command still running would outlive the exit's clean-up and leave its
// files behind. Run in a process of its own, since the state is for good.
TEST(ToolRunnerDeathTest, no_tool_starts_once_the_exit_has_killed_the_children) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The run before the kill shows that tools do start in this process, so the later errors come
    // from the closing and not from a general fault. Both ways of starting a tool must give the
    // same closing text, not an error of the system.
    EXPECT_EXIT(
        {
            const bool ran_before = run_tool_output({.program = "/bin/true"}).has_value();
            kill_all_children();
            auto after = run_tool_output({.program = "/bin/true"});
            auto stream = ToolStream::start({.program = "/bin/sleep", .args = {"5"}});
            const bool refused = !after && after.error() == closing_text && !stream && stream.error() == closing_text;
            std::exit(ran_before && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qb::tools
