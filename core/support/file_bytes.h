#pragma once
// Reading and writing a whole file at once, with the operating system's
// error text.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qb::support {

// The file's bytes, or the system's text for why they can't be read
// ("No such file or directory (os error 2)").
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// Writes the bytes as the whole file: created (mode 0600) or truncated, a
// link at the path refused. Fails with the system's text; a partly written
// file is left for the caller to delete.
std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qb::support
