/*
 * Judges a finished tool's output as success, success with warnings or failure, and words the case
 * where a signal that wasn't ours ended it. Exit code 1 passes as a warning for the listed
 * programs only.
 */
#include "core/tools/tool_exit.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/support/unicode_case.h"

namespace qb::tools {

namespace {

// The programs whose exit code 1 means "finished, with warnings".
constexpr std::array<std::string_view, 3> tools_with_warning_exit = {"mkvmerge", "mkvextract", "mkvpropedit"};

bool has_warning_exit(const std::filesystem::path& program) {
    // Compares the lower-cased stem, so a program named MKVmerge.exe matches "mkvmerge".
    const std::string stem = support::to_ascii_lower(program.stem().string());
    return std::find(tools_with_warning_exit.begin(), tools_with_warning_exit.end(), stem) !=
           tools_with_warning_exit.end();
}

}  // namespace

ExitMeaning exit_meaning(const std::filesystem::path& program, const ToolOutput& output) {
    // Comes before the exit code checks, so a tool we killed is a failure even if its code reads
    // 0.
    if (output.killed_by_us || output.term_signal) return ExitMeaning::Failure;
    if (output.exit_code == 0) return ExitMeaning::Success;
    if (output.exit_code == 1 && has_warning_exit(program)) return ExitMeaning::SuccessWithWarnings;
    return ExitMeaning::Failure;
}

bool tool_succeeded(const std::filesystem::path& program, const ToolOutput& output) {
    return exit_meaning(program, output) != ExitMeaning::Failure;
}

std::optional<std::string> killed_by_signal_text(const std::filesystem::path& program, const ToolOutput& output) {
    // A kill of ours gives no text, though exit_meaning still counts it as a failure.
    if (!output.term_signal || output.killed_by_us) return std::nullopt;
    return program.filename().string() + " was killed by " + describe_exit(output);
}

}  // namespace qb::tools
