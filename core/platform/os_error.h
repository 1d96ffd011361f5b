#pragma once
// Operating-system errors as the page and the log show them:
// the system's message without trailing white space, then " (os error N)".

#include <string>

namespace qb::platform {

std::string os_error_text(int errnum);

// The same for the current value of errno.
std::string last_os_error_text();

}  // namespace qb::platform
