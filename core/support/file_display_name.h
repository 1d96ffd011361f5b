#pragma once
// How log lines name a file.

#include <string>
#include <string_view>

namespace qb::support {

// How log lines name a file without its folders: "…/name", or "…" alone for
// a path without a file name. Text that is not UTF-8 gets U+FFFD.
std::string file_display_name(std::string_view path);

}  // namespace qb::support
