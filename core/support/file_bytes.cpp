#include "core/support/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/os_error.h"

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
