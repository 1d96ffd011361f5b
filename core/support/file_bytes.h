#pragma once
// Reading and writing a whole file at once, with the operating system's
// error text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace qb::support {

// The text of a refused read of something that is not a plain file (a
// folder, a pipe, a device).
inline constexpr std::string_view not_a_regular_file_text = "not a regular file";

// The file's bytes, or the system's text for why they can't be read
// ("No such file or directory (os error 2)"). Only a plain file is read:
// anything else (a pipe nobody writes to, /dev/zero, a folder) is refused
// with not_a_regular_file_text before a byte is read, and a file of more
// than `max_bytes` with "larger than N bytes".
std::expected<std::string, std::string> read_file_bytes(
    const std::filesystem::path& path, std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// The size of the plain file at `path`, checked the way read_file_bytes
// checks it (opened without waiting, then looked at): the same refusals.
std::expected<std::uint64_t, std::string> regular_file_size(const std::filesystem::path& path);

// Writes the bytes as the whole file and flushes it: created (mode 0600) or
// truncated, a link at the path refused. Fails with the system's text; a partly written
// file is left for the caller to delete.
std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qb::support
