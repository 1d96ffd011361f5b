#pragma once
// Low-level file helpers every writer of the application shares: an owning
// descriptor, a write that finishes, and the replace-by-rename that keeps the
// old file whole when anything fails.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qb::support {

// Owns one open file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release();
    // Closes the descriptor now (if any) and takes `fd` instead.
    void reset(int fd = -1);
    // Closes now and reports the close's own error (a delayed write error on
    // some file systems).
    std::expected<void, std::string> close();

private:
    int m_fd = -1;
};

// Writes every byte, going on after EINTR and short writes. Fails with the
// system's text.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Flushes a folder's entries to disk (fsync of the folder): after a rename,
// link or new file in it, so that a power cut can't undo the name change.
// A file system that has no folder flush (it refuses one as unsupported)
// passes; every other failure is the system's text.
std::expected<void, std::string> flush_folder(const std::filesystem::path& folder);
// flush_folder of the folder that holds `path` ("." for a bare name).
std::expected<void, std::string> flush_folder_of(const std::filesystem::path& path);

// The words for a flush of the folder of `path`, just given that name, that
// failed with the system's `error`: the caller says what that left on disk.
std::string unconfirmed_text(const std::filesystem::path& path, std::string_view error);

// The suffix of the temporary files replace_file_atomically makes beside the
// file it replaces, before the six random characters.
inline constexpr std::string_view replacement_temp_marker = ".qbtmp-";

// Whether a replacement is flushed to disk before the call returns, or only
// made atomically (whole against a killed process; a later flush of the file
// and its folder, by the caller, keeps it across a power cut).
enum class ReplaceFlush { Now, ByCaller };

// Writes `bytes` to a new temporary file in the same folder (mode `mode`),
// flushes it to disk, renames it over `path` and flushes the folder (the
// flushes left out with ReplaceFlush::ByCaller). On any failure before the
// rename the temporary file is removed and the old file at `path` is left as
// it was. A flush of the folder that fails after the rename says so
// (unconfirmed_text): the new file is in place then.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                         mode_t mode = 0600, ReplaceFlush flush = ReplaceFlush::Now);

// Deletes the temporary files replace_file_atomically left in `folder` when
// the process was killed mid-write. Returns how many were removed.
std::size_t remove_stale_replacement_files(const std::filesystem::path& folder);

// Moves a file that could not be read out of the way ("<name>.unreadable-<unix
// time>") so that the next write can't lose it, with a WARN line naming
// `problem`. Returns the new path, or nothing when the file could not be moved.
std::expected<std::filesystem::path, std::string> set_aside_unreadable_file(const std::filesystem::path& path,
                                                                            std::string_view problem);

}  // namespace qb::support
