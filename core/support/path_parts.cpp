/*
 * Cuts paths by position only, with each result a view into the caller's text, which must outlive
 * it.
 */
#include "core/support/path_parts.h"

namespace qb::support {

std::string_view last_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> path_extension(std::string_view path) {
    const std::string_view name = last_component(path);
    // Without the ".." test its second dot would count as the start of an empty extension.
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view path_stem(std::string_view path) {
    const std::string_view name = last_component(path);
    const auto extension = path_extension(name);
    // "film.mkv" has 8 characters: less 3 for "mkv" and 1 for the dot leaves "film".
    return extension ? name.substr(0, name.size() - extension->size() - 1) : name;
}

}  // namespace qb::support
