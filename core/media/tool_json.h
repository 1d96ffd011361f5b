#pragma once
// Running a tool that answers in JSON (mkvmerge -J, ffprobe -print_format
// json) and reading its answer.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/support/cancel.h"
#include "core/tools/tool_runner.h"

namespace qb::media {

// Runs the tool to its end and parses its whole standard output as one JSON
// value. Errors, as the user sees them:
// - the tool can't be started: the operating system's message;
// - it ends with a non-zero code: "<tool path> exited with Some(<code>):
//   <stderr>" (stderr decoded as UTF-8, not trimmed); a signal is written
//   "signal N (SIGNAME)" in place of Some(<code>);
// - its output is not JSON: see parse_tool_json.
// With a cancel check, the run is stopped once it answers true (the reply
// is then the error of the cut-short output).
std::expected<nlohmann::json, std::string> run_tool_json(const std::filesystem::path& tool,
                                                         const std::vector<std::string>& args,
                                                         const support::Cancel& cancel = {});

// One JSON value followed by nothing but blanks (space, tab, LF, CR);
// otherwise "<what is wrong> at line L column C" (a number too large for a
// double: "number out of range at line L column C").
inline constexpr std::string_view number_out_of_range_error = "number out of range";
std::expected<nlohmann::json, std::string> parse_tool_json(std::string_view text);

// The error text for a run that ended badly (see run_tool_json).
std::string tool_exit_error(const std::filesystem::path& tool, const tools::ToolOutput& output);

}  // namespace qb::media
