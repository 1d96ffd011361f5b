/*
 * Draws a random token from the kernel and compares two tokens without stopping at the first
 * difference; the functions share no state.
 */
#include "desktop/native/shell/bridge_token.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/platform/os_error.h"

namespace qb::shell {

std::expected<std::string, std::string> make_bridge_token() {
    std::array<unsigned char, 32> bytes{};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("could not open /dev/urandom: " + platform::last_os_error_text());
    std::size_t got = 0;
    // A read may deliver fewer bytes than asked, so got counts what has arrived until all 32 are
    // in; EINTR merely retries.
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The text is built before close, which may overwrite errno.
            std::string error = n < 0 ? platform::last_os_error_text() : "unexpected end of data";
            ::close(fd);
            return std::unexpected("could not read /dev/urandom: " + error);
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // High half first, so 0x3f becomes "3f".
        token += digits[b >> 4];
        token += digits[b & 0xf];
    }
    return token;
}

bool tokens_equal(std::string_view a, std::string_view b) {
    // The loop indexes b by a's size, so the lengths must match first.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // OR keeps a differing bit once set.
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

}  // namespace qb::shell
