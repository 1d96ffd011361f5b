#pragma once
// Running the one tool of an edit plan (mkvpropedit, mkvmerge or ffmpeg) to
// its end and turning a failure into one short, readable sentence dug out of
// the tool's own output.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/cancel.h"

namespace qb::edits {

struct ToolRunResult {
    // The tool ran and exited with code 0 (mkvmerge's warnings-only 1 fails).
    bool ok = false;
    // Empty when ok; else the failure text.
    std::string message{};

    bool operator==(const ToolRunResult&) const = default;
};

inline constexpr std::string_view damaged_file_text =
    "Parts of the file are damaged or missing, so what was written would be too. If it's still downloading or "
    "being copied, try again once it has finished.";
inline constexpr std::string_view silent_failure_text = "the tool stopped without saying why";

// Runs `args[0]` with the rest of `args`. When the tool is mkvmerge and an
// argument begins with "@" (which mkvmerge would read as an options file),
// every argument travels in a private JSON options file instead, so that
// texts are taken literally; the file is deleted afterwards. `cancel`, when
// given, is asked every 50 ms and kills the tool when it answers true.
// `on_started`, when given, is called as soon as the tool has started (it
// must not throw).
ToolRunResult run_mkvtoolnix(const std::vector<std::string>& args, const support::Cancel& cancel = {},
                             const std::function<void()>& on_started = {});

// The failure text of a tool that exited with a code other than 0, from
// what it printed: the damaged-file text; else up to two "Error:" and then
// "Warning:" messages; else its whole stderr (for ffmpeg, its last lines);
// else its last stdout line that is not progress; else the silent text.
std::string tool_failure_message(std::string_view stdout_bytes, std::string_view stderr_bytes, bool is_ffmpeg);

// Whether a program path names mkvmerge (its name less one extension is
// "mkvmerge", any ASCII case).
bool is_mkvmerge_program(std::string_view program);

}  // namespace qb::edits
