#pragma once
// diagnostics.log: one plain-text log in the data folder that every part of
// the application writes to. Logging never fails the caller.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qb::log {

// A file that has reached this size is cut to its newest lines before the
// next entry is added.
inline constexpr std::uintmax_t log_rotation_threshold = 5'242'880;
inline constexpr std::size_t log_lines_kept = 5000;

// The full path of diagnostics.log in the data folder, or none when the data
// folder can't be determined. Creates nothing.
std::optional<std::filesystem::path> diagnostics_log_path();

// How much an entry matters; written as "INFO", "WARN" or "ERROR".
enum class Level { Info, Warn, Error };
std::string_view level_text(Level level);

// Appends "[YYYY-MM-DD HH:MM:SS.mmmZ] LEVEL message" and a LF. The level is
// padded to five columns, never cut. CR and LF inside the message are written
// as the two-character escapes \r and \n so that a message can't forge
// entries, and bytes that are not UTF-8 as U+FFFD, so that the file can
// always be read and cut. Thread-safe; swallows every failure.
void log_line(Level level, std::string_view message);

// The entry text log_line would write for a given instant and level text (milliseconds since
// 1970-01-01 UTC; negative counts as 0), without the final LF.
std::string format_log_entry(long long unix_millis, std::string_view level, std::string_view message);

}  // namespace qb::log
