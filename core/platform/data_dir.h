#pragma once
// Where the application keeps its files. Stands in for the roaming
// application-data folder: $XDG_CONFIG_HOME, or ~/.config, then "QuillBarrow".

#include <filesystem>
#include <optional>

namespace qb::platform {

// The user's configuration folder ($XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config, else the password database's home + /.config),
// or none when no home can be found. Creates nothing.
std::optional<std::filesystem::path> roaming_app_data_dir();

// roaming_app_data_dir() / "QuillBarrow", or none. Creates nothing.
std::optional<std::filesystem::path> app_data_dir();

}  // namespace qb::platform
