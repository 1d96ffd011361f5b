// The record of what a write ran: inside a run log every child is logged
// with its arguments and its end; outside one nothing is.

#include "core/tools/run_log.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tools/tool_runner.h"
#include "tests/fixtures/log_reader.h"

namespace qb::tools {
namespace {

using Lines = std::vector<std::string>;

// Keeps the log's order, so the tests can tell by index which line came first.
Lines lines_holding(std::string_view text) {
    Lines found;
    for (const auto& line : test::log_messages()) {
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

TEST(LoggedCommandLine, paths_are_shortened_alone_and_inside_other_arguments) {
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    // The program itself is shown by its file name alone, without the ellipsis that arguments get.
    // In the last but one row the quotes go around the shortened path, and an empty argument shows
    // as '' so that it does not vanish from the line.
    const Case cases[] = {
        {{"-i", "/home/ann/Films/Heat.mkv", "-c", "copy", "/home/ann/out/Heat.mkv"},
         "ffmpeg -i \u2026/Heat.mkv -c copy \u2026/Heat.mkv"},
        // The retargeted output and a pipe stay as they are.
        {{"-f", "matroska", "/dev/fd/7", "-progress", "pipe:1"}, "ffmpeg -f matroska /dev/fd/7 -progress pipe:1"},
        // A path inside a filter, the longer path first.
        {{"-i", "/tmp/a/subs.srt", "-i", "/tmp/a/subs.srt.old", "-vf", "subtitles=/tmp/a/subs.srt.old"},
         "ffmpeg -i \u2026/subs.srt -i \u2026/subs.srt.old -vf subtitles=\u2026/subs.srt.old"},
        // Spaces and empty arguments are quoted.
        {{"-metadata", "title=Heat (1995)", "", "/films/The Heat.mkv"},
         "ffmpeg -metadata 'title=Heat (1995)' '' '\u2026/The Heat.mkv'"},
        {{}, "ffmpeg"},
    };
    for (const auto& [args, shown] : cases) EXPECT_EQ(logged_command_line("/usr/bin/ffmpeg", args), shown);
}

TEST(ToolRunLog, each_child_started_inside_is_logged_with_its_arguments_and_its_end) {
    // Clears what earlier tests logged, so that the line counts below hold.
    test::clear_log();
    {
        // The name given here starts each line of this log, and the block's end closes the log.
        const ToolRunLog run_log("queue");
        // With sh -c, the argument after the script becomes $0, so the path does nothing in the
        // shell but gives the log something to shorten. An exit code of 3 still counts as a
        // successful call, because the child did start.
        ASSERT_TRUE(run_tool_output({.program = "/bin/sh", .args = {"-c", "exit 3", "/tmp/x/y.mkv"}}));
        // A child can also be started as a stream. It is waited for before the next start, so its
        // end line is expected ahead of the third child's line.
        auto stream = ToolStream::start({.program = "/bin/sh", .args = {"-c", "exit 0"}});
        ASSERT_TRUE(stream) << stream.error();
        (void)(*stream)->wait();
        EXPECT_FALSE(run_tool_output({.program = "/nonexistent/ffmpeg", .args = {"-i", "/tmp/x/y.mkv"}}));
    }
    EXPECT_EQ(open_run_log(), std::nullopt);
    (void)run_tool_output({.program = "/bin/sh", .args = {"-c", "exit 0", "outside"}});

    const Lines ran = lines_holding("queue: ");
    // Two children give a start and an end line each, and the one that never started gives a
    // single line: 2 + 2 + 1 = 5. ASSERT stops the test here, before a missing line is indexed.
    ASSERT_EQ(ran.size(), 5u) << testing::PrintToString(ran);
    EXPECT_EQ(ran[0], "INFO queue: running sh -c 'exit 3' \u2026/y.mkv");
    // The time taken varies, so only the text around it is compared. A non-zero exit is a warning,
    // a zero one is information.
    EXPECT_TRUE(ran[1].starts_with("WARN queue: sh exited with code 3 after ")) << ran[1];
    EXPECT_TRUE(ran[1].ends_with(" s")) << ran[1];
    EXPECT_EQ(ran[2], "INFO queue: running sh -c 'exit 0'");
    EXPECT_TRUE(ran[3].starts_with("INFO queue: sh exited with code 0 after ")) << ran[3];
    EXPECT_EQ(ran[4], "WARN queue: could not start ffmpeg -i \u2026/y.mkv: No such file or directory (os error 2)");
    // Searches for the child's own argument, so a line logged under another name would be found
    // too.
    EXPECT_TRUE(lines_holding("outside").empty()) << "a run outside a run log is not logged";
}

// The shell sends the signal to itself, as $$ is its own process id, so it has no exit code to
// report.
TEST(ToolRunLog, a_child_that_a_signal_ended_says_so) {
    test::clear_log();
    {
        const ToolRunLog run_log("apply");
        (void)run_tool_output({.program = "/bin/sh", .args = {"-c", "kill -TERM $$"}});
    }
    // The word after the label is "running" in a start line, so this text matches the end line
    // only.
    const Lines ran = lines_holding("apply: sh ");
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_TRUE(ran[0].starts_with("WARN apply: sh was ended by signal 15 (SIGTERM) after ")) << ran[0];
}

}  // namespace
}  // namespace qb::tools
