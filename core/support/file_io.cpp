/*
 * Wraps POSIX file calls so that failures come back as text. A replacement runs in a fixed order:
 * temporary file beside the target, mode, bytes, file flush, close, rename, folder flush. Up to
 * the rename a failure leaves the target untouched; after it the new content is already in place.
 * The sweep of leftovers recognises the temporary files by the same marker and name length, and
 * setting a file aside uses the same rename and folder flush.
 */
#include "core/support/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/log/diagnostics_log.h"
#include "core/platform/os_error.h"
#include "core/support/file_display_name.h"
#include "core/support/unicode_text.h"

namespace qb::support {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // The source gives its descriptor up before the old one here is closed, so one object owns it
    // at a time.
    if (this != &other) reset(other.release());
    return *this;
}

UniqueFd::~UniqueFd() { reset(); }

int UniqueFd::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

std::expected<void, std::string> UniqueFd::close() {
    if (m_fd < 0) return {};
    // Given up before the close, so the destructor can't close the same number again, which may by
    // then belong to another file. EINTR counts as closed for the same reason: a retry could hit a
    // reused number.
    const int fd = release();
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(platform::last_os_error_text());
    return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::last_os_error_text());
        }
        // A write of nothing sets no errno, so EIO stands in for it; going on could loop forever.
        if (n == 0) return std::unexpected(platform::os_error_text(EIO));
        // After a short write the rest follows: with 4 of 10 bytes written, the next round starts
        // at byte 4.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::string> flush_folder(const std::filesystem::path& folder) {
    UniqueFd fd{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!fd) return std::unexpected(platform::last_os_error_text());
    // errno is read straight after the fsync, before the descriptor's destructor runs its own
    // close.
    if (::fsync(fd.get()) != 0) {
        // A file system that keeps no folder to flush (some network and
        // FUSE ones) says so; nothing is lost there.
        if (errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) return {};
        return std::unexpected(platform::last_os_error_text());
    }
    return {};
}

std::expected<void, std::string> flush_folder_of(const std::filesystem::path& path) {
    return flush_folder(path.parent_path());
}

std::string unconfirmed_text(const std::filesystem::path& path, std::string_view error) {
    const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    return "The disk didn't confirm that the changes to the folder " + file_display_name(folder.native()) +
           " were saved (" + std::string(error) + ")";
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                         mode_t mode, ReplaceFlush flush) {
    // The file's name gives way to the marker where both would pass the
    // limit of a name (255 bytes), cut between characters.
    const std::string name = path.filename().string();
    // The marker takes 7 bytes and the random part 6, so 242 are left for the name.
    const std::size_t room = 255 - replacement_temp_marker.size() - 6;
    std::string temp = (path.parent_path() / std::string(first_bytes_at_character(name, room))).string();
    temp += replacement_temp_marker;
    temp += "XXXXXX";
    // mkostemp fills in the X characters inside `temp` itself, so the unlink and the rename below
    // use the real name.
    UniqueFd fd{::mkostemp(temp.data(), O_CLOEXEC)};
    if (!fd) return std::unexpected(platform::last_os_error_text());
    // The error text is made by the caller before this runs, so the close and unlink here can't
    // change the errno it came from.
    auto fail = [&](std::string error) -> std::expected<void, std::string> {
        fd.reset();
        ::unlink(temp.c_str());
        return std::unexpected(std::move(error));
    };
    // mkostemp creates the file private to its owner; fchmod sets the exact mode, which the umask
    // doesn't reduce.
    if (::fchmod(fd.get(), mode) != 0) return fail(platform::last_os_error_text());
    if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
    // This must come before the rename, or a power cut could leave the new name on a file whose
    // bytes never reached the disk.
    if (flush == ReplaceFlush::Now && ::fsync(fd.get()) != 0) return fail(platform::last_os_error_text());
    if (auto closed = fd.close(); !closed) return fail(closed.error());
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(platform::last_os_error_text());
    // The new file is whole on disk and in place; the folder's flush makes
    // the new name stay across a power cut.
    if (flush == ReplaceFlush::Now) {
        if (auto flushed = flush_folder_of(path); !flushed)
            return std::unexpected(unconfirmed_text(path, flushed.error()));
    }
    return {};
}

std::size_t remove_stale_replacement_files(const std::filesystem::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    // An error from opening or advancing ends the loop, so a missing folder gives 0.
    for (std::filesystem::directory_iterator it{folder, ec}, end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The last marker counts, since the replaced file's own name may contain one too.
        const auto marker = name.rfind(replacement_temp_marker);
        if (marker == std::string::npos || marker == 0) continue;
        // Exactly six characters must follow the marker: "notes.qbtmp-a1B2c3" has 18 bytes with
        // the marker at 5, and 18 - 5 = 7 + 6.
        if (name.size() - marker != replacement_temp_marker.size() + 6) continue;
        std::error_code status_ec;
        // is_regular_file follows links, so a link to a plain file needs the second check to be
        // skipped.
        if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::expected<std::filesystem::path, std::string> set_aside_unreadable_file(const std::filesystem::path& path,
                                                                            std::string_view problem) {
    auto aside = path;
    aside += ".unreadable-" + std::to_string(::time(nullptr));
    if (::rename(path.c_str(), aside.c_str()) != 0) return std::unexpected(platform::last_os_error_text());
    if (auto flushed = flush_folder_of(path); !flushed) {
        // The file keeps its name, and the write that would replace it waits.
        ::rename(aside.c_str(), path.c_str());
        return std::unexpected(unconfirmed_text(aside, flushed.error()));
    }
    std::string message = path.filename().string();
    message += " could not be read (";
    message += problem;
    message += ") \xE2\x80\x94 kept as ";
    message += aside.filename().string();
    log::log_line(log::Level::Warn, message);
    return aside;
}

}  // namespace qb::support
