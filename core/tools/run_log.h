#pragma once
// The record of what a write ran. While a ToolRunLog is open on a thread,
// every child that thread starts is logged with its argument list, and its
// end with its exit and how long it ran, so that diagnostics.log holds the
// very commands a write ran (the queue's retargeted passes included).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/child_process.h"

namespace qb::tools {

class ToolRunLog {
public:
    // `who` starts each line: "queue", "apply", "sample test".
    explicit ToolRunLog(std::string who);
    ~ToolRunLog();
    ToolRunLog(const ToolRunLog&) = delete;
    ToolRunLog& operator=(const ToolRunLog&) = delete;

private:
    std::optional<std::string> m_previous;
};

// The `who` of the run log open on this thread, if any.
std::optional<std::string> open_run_log();

// The program's file name and its arguments as a log line shows them:
// separated by spaces, an argument holding a space (or none at all) in
// single quotes, and every absolute path outside /dev and /proc shortened to
// its file name ("…/name"), where it stands alone and where another
// argument holds it.
std::string logged_command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

// The child process layer's reports (child_process.cpp): a child started,
// one that could not be started, and a child reaped.
void note_child_started(pid_t pid, const SpawnOptions& options);
void note_child_not_started(const SpawnOptions& options, std::string_view error);
void note_child_reaped(pid_t pid, const std::optional<ChildExit>& exit);

}  // namespace qb::tools
