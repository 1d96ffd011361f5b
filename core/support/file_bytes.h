#pragma once
// Reading a whole file into memory with the operating system's error text.

#include <expected>
#include <filesystem>
#include <string>

namespace qb::support {

// The file's bytes, or the system's text for why they can't be read
// ("No such file or directory (os error 2)").
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace qb::support
