#include "core/support/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/os_error.h"
#include "core/support/file_io.h"

namespace qb::support {

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
    const UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!fd) return std::unexpected(platform::last_os_error_text());
    std::string bytes;
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::last_os_error_text());
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::expected<void, std::string> write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!fd) return std::unexpected(platform::last_os_error_text());
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    return fd.close();
}

}  // namespace qb::support
