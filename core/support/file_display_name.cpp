/*
 * Keeps a path's last component only: "/home/a/b.txt" gives "…/b.txt", while "/home/a/", "." and
 * ".." give "…" alone.
 */
#include "core/support/file_display_name.h"

#include <filesystem>

#include "core/utf8/utf8.h"

namespace qb::support {

std::string file_display_name(std::string_view path) {
    const auto name = std::filesystem::path(std::string(path)).filename().string();
    if (name.empty() || name == "." || name == "..") return "\u2026";
    return "\u2026/" + utf8::to_valid_utf8(name);
}

}  // namespace qb::support
