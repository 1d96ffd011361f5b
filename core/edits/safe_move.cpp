#include "core/edits/safe_move.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <linux/fs.h>

#include "core/edits/bookkeeping_batch.h"
#include "core/edits/output_names.h"
#include "core/edits/reserved_outputs.h"
#include "core/platform/os_error.h"
#include "core/support/file_io.h"
#include "core/tools/write_behind.h"

namespace qb::edits {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t copy_chunk = 8 * 1024 * 1024;

std::string os_text(int error) { return platform::os_error_text(error); }

std::pair<std::string, std::string> split_at_last_dot(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// Copies `from` into a reserved temporary file beside `to` and flushes it;
// the temporary file, removed again on failure.
std::expected<ReservedTemporary, std::string> flushed_copy_beside(const fs::path& from, const fs::path& to) {
    const auto [stem, extension] = split_at_last_dot(to);
    return copy_to_temporary(from, to.parent_path().empty() ? fs::path(".") : to.parent_path(), stem, extension);
}

// rename without replacing; -1 with errno as renameat2 sets it.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without the flag: a hard link can't replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
        return -1;
    }
    return 0;
}

}  // namespace

std::expected<ReservedTemporary, std::string> reserve_temporary_output(const fs::path& folder, std::string_view stem,
                                                                       std::string_view extension, mode_t mode) {
    // Where the file system makes unnamed files, the file is made without a
    // name, noted in the record and only then named (linkat never replaces):
    // a kill at any moment leaves no file of ours the record does not name.
    support::UniqueFd unnamed{::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)};
    for (std::uint64_t n = 1;; ++n) {
        fs::path candidate = folder / temporary_output_name(stem, extension, n);
        struct stat taken {};
        if (::lstat(candidate.c_str(), &taken) == 0) continue;
        if (unnamed) {
            auto recorded = record_reserved_output(candidate, unnamed.get());
            if (!recorded) return std::unexpected(recorded.error());
            const std::string source = "/proc/self/fd/" + std::to_string(unnamed.get());
            // Empty, but no file gets a name before it is on disk (in a
            // batch the flush of the written file before it is placed
            // stands for both).
            if (!bookkeeping_batched()) (void)::fsync(unnamed.get());
            if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                return ReservedTemporary{.path = candidate, .written_behind = std::move(*recorded)};
            }
            const int error = errno;
            forget_reservation_attempt(candidate, unnamed.get());
            if (error == EEXIST) continue;
            // Named files then, from this name on.
            unnamed.reset();
        }
        support::UniqueFd fd{::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)};
        if (fd) {
            // Noted before anything is written to it.
            auto recorded = record_reserved_output(candidate, fd.get());
            if (!recorded) {
                ::unlink(candidate.c_str());
                return std::unexpected(recorded.error());
            }
            return ReservedTemporary{.path = candidate, .written_behind = std::move(*recorded)};
        }
        if (errno != EEXIST) return std::unexpected(platform::last_os_error_text());
    }
}

std::expected<ReservedTemporary, std::string> copy_to_temporary(const fs::path& from, const fs::path& folder,
                                                                std::string_view stem, std::string_view extension) {
    auto temp = reserve_temporary_output(folder, stem, extension, 0600);
    if (!temp) return std::unexpected(temp.error());
    support::UniqueFd fd{::open(temp->path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW)};
    auto fail = [&](std::string error) -> std::expected<ReservedTemporary, std::string> {
        fd.reset();
        remove_reserved_output(temp->path);
        return std::unexpected(std::move(error));
    };
    if (!fd) return fail(platform::last_os_error_text());
    if (auto kept = keep_source_attributes(fd.get(), from); !kept) return fail(kept.error());
    if (auto copied = copy_file_contents(from, fd.get()); !copied) return fail(copied.error());
    // The copy's own flush can't see a write-out that failed while it was
    // written behind.
    if (const int error = temp->written_behind.error()) return fail(platform::os_error_text(error));
    if (auto closed = fd.close(); !closed) return fail(closed.error());
    return std::move(*temp);
}

bool can_clone_into(const fs::path& from, const fs::path& folder) {
    support::UniqueFd unnamed{::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)};
    if (!unnamed) return true;
    support::UniqueFd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!in) return true;
    if (::ioctl(unnamed.get(), FICLONE, in.get()) == 0) return true;
    return errno != EOPNOTSUPP && errno != ENOTTY && errno != EXDEV && errno != EINVAL && errno != ENOSYS;
}

std::expected<void, std::string> copy_file_contents(const fs::path& from, int to_fd) {
    support::UniqueFd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!in) return std::unexpected(platform::last_os_error_text());
    if (::ioctl(to_fd, FICLONE, in.get()) == 0) {
        if (::fsync(to_fd) != 0) return std::unexpected(platform::last_os_error_text());
        return {};
    }
    bool use_copy_range = true;
    std::string buffer;
    for (;;) {
        if (use_copy_range) {
            const ssize_t n = ::copy_file_range(in.get(), nullptr, to_fd, nullptr, copy_chunk, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) {
                return std::unexpected(platform::last_os_error_text());
            }
            use_copy_range = false;
            buffer.resize(1024 * 1024);
        }
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::last_os_error_text());
        }
        if (n == 0) break;
        if (auto written = support::write_all(to_fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            !written) {
            return std::unexpected(written.error());
        }
    }
    if (::fsync(to_fd) != 0) return std::unexpected(platform::last_os_error_text());
    return {};
}

std::expected<void, std::string> keep_source_attributes(int fd, const fs::path& source) {
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) return {};
    // The group first: a change of group may clear mode bits.
    if (::fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0 && errno != EPERM) {
        return std::unexpected(platform::last_os_error_text());
    }
    if (::fchmod(fd, info.st_mode & 0777) != 0) return std::unexpected(platform::last_os_error_text());
    return {};
}

std::expected<void, std::string> finish_output(const ReservedTemporary& output, const fs::path& source) {
    support::UniqueFd fd{::open(output.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (!fd) return std::unexpected(platform::last_os_error_text());
    if (auto kept = keep_source_attributes(fd.get(), source); !kept) return kept;
    if (::fsync(fd.get()) != 0) return std::unexpected(platform::last_os_error_text());
    // A failed write-out met by a flush while the tool wrote is reported
    // there only.
    if (const int error = output.written_behind.error()) return std::unexpected(platform::os_error_text(error));
    return fd.close();
}

std::expected<void, MoveError> move_without_replacing(const fs::path& from, const fs::path& to) {
    if (rename_no_replace(from, to) == 0) {
        if (auto flushed = support::flush_folder_of(to); !flushed) {
            // Not called done: the file goes back where it was, so that
            // nothing is deleted on a name the disk may lose.
            if (rename_no_replace(to, from) != 0) {
                return std::unexpected(MoveError{.text = support::unconfirmed_text(to, flushed.error()) +
                                                         ", and it could not be moved back (" +
                                                         platform::last_os_error_text() + ")",
                                                 .unconfirmed = true,
                                                 .left_at_target = true});
            }
            return std::unexpected(
                MoveError{.text = support::unconfirmed_text(to, flushed.error()), .unconfirmed = true});
        }
        forget_reserved_output(from);
        return {};
    }
    if (errno == EEXIST) return std::unexpected(MoveError{.target_taken = true, .text = os_text(EEXIST)});
    if (errno != EXDEV) return std::unexpected(MoveError{.text = platform::last_os_error_text()});

    // Across file systems: a flushed copy first, the source goes only once
    // the copy stands under its name.
    if (auto copied = copy_without_replacing(from, to); !copied) return copied;
    if (::unlink(from.c_str()) != 0) {
        // Two copies would leave the user unsure which is theirs: the file
        // stays where it was.
        const int error = errno;
        ::unlink(to.c_str());
        return std::unexpected(MoveError{.text = os_text(error)});
    }
    forget_reserved_output(from);
    return {};
}

std::expected<void, MoveError> copy_without_replacing(const fs::path& from, const fs::path& to) {
    auto temp = flushed_copy_beside(from, to);
    if (!temp) return std::unexpected(MoveError{.text = temp.error()});
    if (rename_no_replace(temp->path, to) != 0) {
        const int error = errno;
        remove_reserved_output(temp->path);
        return std::unexpected(MoveError{.target_taken = error == EEXIST, .text = os_text(error)});
    }
    if (auto flushed = support::flush_folder_of(to); !flushed) {
        // The copy is ours: it goes again, and the source stays.
        ::unlink(to.c_str());
        forget_reserved_output(temp->path);
        return std::unexpected(MoveError{.text = support::unconfirmed_text(to, flushed.error()), .unconfirmed = true});
    }
    forget_reserved_output(temp->path);
    return {};
}

namespace {

std::string replaced_unconfirmed_text(const fs::path& to, const std::string& error) {
    return support::unconfirmed_text(to, error) +
           " after the new file took the original's place: the file holds the complete edit, but until the disk "
           "confirms it the original may come back after a power cut";
}

}  // namespace

std::expected<void, std::string> replace_by_rename(const fs::path& from, const fs::path& to) {
    // A folder that can't be flushed is found while the original is still
    // there.
    if (auto flushed = support::flush_folder_of(to); !flushed) {
        return std::unexpected(support::unconfirmed_text(to, flushed.error()) + ", so the original was kept as it was");
    }
    if (::rename(from.c_str(), to.c_str()) == 0) {
        forget_reserved_output(from);
        if (auto flushed = support::flush_folder_of(to); !flushed) {
            return std::unexpected(replaced_unconfirmed_text(to, flushed.error()));
        }
        return {};
    }
    if (errno != EXDEV) return std::unexpected(platform::last_os_error_text());
    auto temp = flushed_copy_beside(from, to);
    if (!temp) return std::unexpected(temp.error());
    if (::rename(temp->path.c_str(), to.c_str()) != 0) {
        const std::string error = platform::last_os_error_text();
        remove_reserved_output(temp->path);
        return std::unexpected(error);
    }
    forget_reserved_output(temp->path);
    // `to` holds the new file now; a leftover `from` loses nothing.
    auto flushed = support::flush_folder_of(to);
    ::unlink(from.c_str());
    forget_reserved_output(from);
    if (!flushed) return std::unexpected(replaced_unconfirmed_text(to, flushed.error()));
    return {};
}

namespace {

// Takes a read lease on the file open as `fd`: 0, or the errno that refused
// it. Should a writer come while it is held, the kernel tells this process
// by a signal: SIGURG, which is ignored unless asked for, and never SIGIO
// (the default), which would end the process.
int take_read_lease(int fd) {
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return errno;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return errno;
    return 0;
}

}  // namespace

bool another_program_is_writing(const fs::path& path) {
    support::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (!fd) return errno == EWOULDBLOCK;
    if (const int error = take_read_lease(fd.get())) return error == EAGAIN;
    ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return false;
}

std::optional<WritersHeldBack> WritersHeldBack::hold(const fs::path& path) {
    // The kernel lets a writer in once this has passed, released or not.
    int seconds = 0;
    if (std::ifstream setting("/proc/sys/fs/lease-break-time"); !(setting >> seconds) || seconds < 2) {
        return std::nullopt;
    }
    support::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (!fd || take_read_lease(fd.get()) != 0) return std::nullopt;
    return WritersHeldBack(std::move(fd), std::chrono::milliseconds(seconds * 1000 / 2));
}

void WritersHeldBack::release() {
    if (!m_fd) return;
    ::fcntl(m_fd.get(), F_SETLEASE, F_UNLCK);
    m_fd.reset();
}

}  // namespace qb::edits
