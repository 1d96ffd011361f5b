#include "core/support/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/platform/os_error.h"
#include "core/support/file_io.h"

namespace qb::support {

namespace {

// Opens a plain file for reading. Opening never waits (a pipe without a
// writer would block an ordinary open), and the check is made on the open
// file itself, so nothing can swap the path in between.
std::expected<UniqueFd, std::string> open_regular_file(const std::filesystem::path& path, struct stat& info) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(platform::last_os_error_text());
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::last_os_error_text());
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(not_a_regular_file_text));
    // Plain files never block; reads from here on are ordinary ones.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string too_large_text(std::uint64_t max_bytes) { return "larger than " + std::to_string(max_bytes) + " bytes"; }

}  // namespace

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes) {
    struct stat info {};
    auto fd = open_regular_file(path, info);
    if (!fd) return std::unexpected(fd.error());
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > max_bytes) return std::unexpected(too_large_text(max_bytes));
    std::string bytes;
    // Room for the whole file at once: no growth by doubling (a sparse file
    // may claim more than it holds, so the claim is not trusted beyond 1 GiB).
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1ull << 30)));
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::last_os_error_text());
        }
        // A file that grows while it is read is held to the limit too.
        if (static_cast<std::uint64_t>(n) > max_bytes - bytes.size()) return std::unexpected(too_large_text(max_bytes));
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::expected<std::uint64_t, std::string> regular_file_size(const std::filesystem::path& path) {
    struct stat info {};
    auto fd = open_regular_file(path, info);
    if (!fd) return std::unexpected(fd.error());
    return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!fd) return std::unexpected(platform::last_os_error_text());
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (::fsync(fd.get()) != 0) return std::unexpected(platform::last_os_error_text());
    return fd.close();
}

}  // namespace qb::support
