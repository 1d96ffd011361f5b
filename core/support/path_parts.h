#pragma once
// The parts of a "/"-separated path, read as text: no file is looked at.

#include <optional>
#include <string_view>

namespace qb::support {

// The last component of a path, trailing slashes dropped: "a/b/" gives "b",
// "/" gives "".
std::string_view last_component(std::string_view path);

// The extension of a path's last component: the text after its last ".",
// none for a component without a dot or whose only dot comes first, for
// ".." and for a path without a last component.
std::optional<std::string_view> path_extension(std::string_view path);

// A path's last component without its extension (as path_extension finds
// it): "film.mkv" gives "film", ".hidden" and ".." stay as they are.
std::string_view path_stem(std::string_view path);

}  // namespace qb::support
