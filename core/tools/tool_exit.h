#pragma once
// What a tool's exit means, said once per tool. The MKVToolNix programs
// exit 1 when they finished with warnings (their output is complete) and 2
// on an error; every other tool we run succeeds only with 0. A run that a
// signal ended, or that we killed, never succeeded.

#include <filesystem>
#include <optional>
#include <string>

#include "core/tools/tool_runner.h"

namespace qb::tools {

enum class ExitMeaning { Success, SuccessWithWarnings, Failure };

// Judged by the program's file name ("mkvmerge", "mkvextract.exe"…).
ExitMeaning exit_meaning(const std::filesystem::path& program, const ToolOutput& output);

// True for success and success with warnings.
bool tool_succeeded(const std::filesystem::path& program, const ToolOutput& output);

// For a run that a signal ended (not one we killed on cancel), what to report
// instead of anything it printed last: "mkvpropedit was killed by signal 9
// (SIGKILL)". None for every other run.
std::optional<std::string> killed_by_signal_text(const std::filesystem::path& program, const ToolOutput& output);

}  // namespace qb::tools
