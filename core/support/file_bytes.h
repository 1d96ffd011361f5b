#pragma once
// Reading and writing a whole file at once, with the operating system's
// error text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "core/support/file_io.h"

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

// Creates the file for writing, or truncates it, the way write_file_bytes
// does (mode 0600, a link at the path refused).
std::expected<UniqueFd, std::string> create_file_for_writing(const std::filesystem::path& path);

// A plain file held open and read in pieces, so that a large file is never
// in memory whole. Opened and checked like read_file_bytes; the pieces may
// be read from several threads at once. The file stays readable after its
// name is deleted.
class FilePieces {
public:
    static std::expected<FilePieces, std::string> open(const std::filesystem::path& path);

    // The size when the file was opened.
    std::uint64_t size() const { return m_size; }
    // Up to `length` bytes from `offset`: fewer at the end of the file, none
    // past it. Fails with the system's text.
    std::expected<std::string, std::string> read(std::uint64_t offset, std::size_t length) const;

private:
    FilePieces(UniqueFd fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {}

    UniqueFd m_fd;
    std::uint64_t m_size = 0;
};

}  // namespace qb::support
