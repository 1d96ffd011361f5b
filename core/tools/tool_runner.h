#pragma once
// Running the external tools (ffmpeg, mkvmerge, tesseract…) as child
// processes. Every child is started as core/tools/child_process.h says: it
// dies with the application, is capped at 80% of physical memory, and never
// reads the user's terminal.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/cancel.h"

namespace qb::tools {

// A prepared tool command: the program (usually a ToolPaths field), its
// arguments one by one (never through a shell), and what its stdin reads.
struct ToolCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    // Bytes fed to the child's stdin; none means stdin is /dev/null.
    std::optional<std::string> stdin_bytes;
    // Working folder of the child; none inherits ours.
    std::optional<std::filesystem::path> working_dir;
    // Extra environment entries ("NAME", "value") on top of ours.
    std::vector<std::pair<std::string, std::string>> env;
};

// What a finished run printed and how it ended. (`stdout`/`stderr` are
// macros in C, hence the field names.)
struct ToolOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    // The exit code; 1 when we killed the child on cancel; 128 + N when a
    // signal we did not send ended it.
    std::uint32_t exit_code = 0;
    // True when run_tool_cancellable killed the child on request.
    bool killed_by_us = false;
    // The signal that ended the child, when one did.
    std::optional<int> term_signal;
};

// "exit code N", or "signal N (SIGNAME)" for a child a signal ended.
std::string describe_exit(const ToolOutput& output);

using LineHandler = std::function<void(std::string_view line)>;

// What a run watches besides the pipes. Both handlers see each line ("\n"
// or "\r" ends one; empty lines are skipped) as it arrives, on the thread
// that runs the tool; the whole output is still returned at the end.
struct RunOptions {
    // Asked at once and then about every 50 ms while the child runs, printing
    // or not; true kills the child's whole process group, and what was read
    // so far comes back with exit code 1 and killed_by_us set.
    support::Cancel cancel;
    LineHandler on_stdout_line;
    LineHandler on_stderr_line;
    // Called once on the runner's thread as soon as the child has started,
    // before a byte of its output is read; must not throw.
    std::function<void()> on_started;
};

// Runs the tool to its end and returns everything it printed. One poll loop
// feeds stdin, drains both pipes, watches for the end and asks `cancel`, so
// neither pipe can block the child. A child that can't be started gives the
// OS error text ("No such file or directory (os error 2)"). A non-zero exit
// is a normal result: what it means is the tool's (tool_exit.h).
std::expected<ToolOutput, std::string> run_tool(const ToolCommand& command, const RunOptions& options);

// run_tool without options, and with only a cancel check.
std::expected<ToolOutput, std::string> run_tool_output(const ToolCommand& command);
std::expected<ToolOutput, std::string> run_tool_cancellable(const ToolCommand& command, const support::Cancel& cancel);

// A running tool whose stdout the caller reads as it comes (encoders, preview
// streams). stderr goes, line by line with "\r" folded into line ends, to the
// given callback on a reader thread of its own. The child is started and
// waited for by a keeper thread, so it lives exactly as long as this object
// wants it: the destructor kills and reaps a child still running.
class ToolStream {
public:
    using LineHandler = tools::LineHandler;

    static std::expected<std::unique_ptr<ToolStream>, std::string> start(const ToolCommand& command,
                                                                         LineHandler on_stderr_line = {});
    ~ToolStream();
    ToolStream(const ToolStream&) = delete;
    ToolStream& operator=(const ToolStream&) = delete;

    int pid() const;
    // Reads up to `size` bytes of stdout; 0 at its end; -1 with errno set on error.
    long read_stdout(char* buffer, std::size_t size);
    // Kills the child's process group (SIGKILL); harmless after its end.
    void kill();
    // Stops / continues the child's process group (SIGSTOP / SIGCONT).
    bool suspend();
    bool resume();
    // Waits for the end; the same ToolOutput fields as above (stdout empty:
    // the caller read it; stderr holds every line the child wrote).
    ToolOutput wait();

    struct State;

private:
    explicit ToolStream(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace qb::tools
