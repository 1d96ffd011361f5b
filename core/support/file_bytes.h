#pragma once
// Reading and writing a whole file at once, with the operating system's
// error text.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qb::support {

// The file's bytes, or the system's text for why they can't be read
// ("No such file or directory (os error 2)").
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// The same for a file that comes from outside and should be small: only a
// regular file is read (a folder gives the system's "Is a directory"), and
// one longer than `max_bytes` is refused with "the file is larger than N
// bytes" without reading it all.
std::expected<std::string, std::string> read_small_file_bytes(const std::filesystem::path& path,
                                                              std::size_t max_bytes);

// Writes the bytes as the whole file: created (mode 0600) or truncated, a
// link at the path refused. Fails with the system's text; a partly written
// file is left for the caller to delete.
std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qb::support
