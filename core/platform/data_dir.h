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

// app_data_dir(), created when missing: its parents as usual, the folder
// itself open to the user alone (0700). None when it can't be determined or
// made.
std::optional<std::filesystem::path> create_app_data_dir();

// Takes group and other access away from the data folder and from the plain
// files directly in it (the user's own only; links are left alone): they
// name the user's films. Failures are ignored.
void make_app_data_dir_private();

}  // namespace qb::platform
