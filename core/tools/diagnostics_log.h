#pragma once
// diagnostics.log: one plain-text log in the data folder that every part of
// the application writes to. Logging never fails the caller.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qb::tools {

// A file that has reached this size is cut to its newest lines before the
// next entry is added.
inline constexpr std::uintmax_t log_rotation_threshold = 5'242'880;
inline constexpr std::size_t log_lines_kept = 5000;

// The full path of diagnostics.log in the data folder, or none when the data
// folder can't be determined. Creates nothing.
std::optional<std::filesystem::path> diagnostics_log_path();

// Appends "[YYYY-MM-DD HH:MM:SS.mmmZ] LEVEL message" and a LF. The level is
// padded to five columns, never cut. CR and LF inside the message are written
// as the two-character escapes \r and \n so that a message can't forge
// entries, and bytes that are not UTF-8 as U+FFFD, so that the file can
// always be read and cut. Thread-safe; swallows every failure.
void log_line(std::string_view level, std::string_view message);

// The entry text log_line would write for a given instant (milliseconds since
// 1970-01-01 UTC; negative counts as 0), without the final LF.
std::string format_log_entry(long long unix_millis, std::string_view level,
                             std::string_view message);

// How log lines name a file without its folders: "…/name", or "…" alone for
// a path without a file name. Text that is not UTF-8 gets U+FFFD.
std::string file_display_name(std::string_view path);

}  // namespace qb::tools
