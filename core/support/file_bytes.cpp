#include "core/support/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/os_error.h"
#include "core/support/file_io.h"

namespace qb::support {

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(platform::last_os_error_text());
    std::string bytes;
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string error = platform::last_os_error_text();
            ::close(fd);
            return std::unexpected(error);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::expected<std::string, std::string> read_small_file_bytes(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
    // Non-blocking open: a named pipe must not hold the caller up.
    UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (!fd) return std::unexpected(platform::last_os_error_text());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::last_os_error_text());
    if (S_ISDIR(info.st_mode)) return std::unexpected(platform::os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected("not a regular file");
    const std::string too_large = "the file is larger than " + std::to_string(max_bytes) + " bytes";
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return std::unexpected(too_large);
    std::string bytes;
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::last_os_error_text());
        }
        // The file may grow while it is read.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(too_large);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(platform::last_os_error_text());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string error = platform::last_os_error_text();
            ::close(fd);
            return std::unexpected(error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(platform::last_os_error_text());
    return {};
}

}  // namespace qb::support
