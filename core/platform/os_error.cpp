#include "core/platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace qb::platform {

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* message = strerror_r(errnum, buffer, sizeof buffer);
    std::string text = message != nullptr ? message : "Unknown error";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
        text.pop_back();
    }
    return text + " (os error " + std::to_string(errnum) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace qb::platform
