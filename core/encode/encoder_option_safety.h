#pragma once
// Checks of the free texts that end up inside ffmpeg arguments: custom
// filter parameters, a crop rectangle and the extra encoder parameters.
// They guard imported presets and are applied again whenever a command line
// is built, so a text that could add a filter or make an encoder read or
// write a file never reaches ffmpeg.

#include <string_view>

namespace qb::encode {

// 1 to 128 characters, each an ASCII letter or digit or one of "-.:=_".
bool filter_param_is_safe(std::string_view text);

// Exactly four ":"-separated parts of 1 to 6 ASCII digits each ("w:h:x:y").
bool crop_rect_is_valid(std::string_view text);

// 1 to 512 characters of ASCII letters, digits and ",-./:=_", and no item
// (split at ":" and ",") whose key names an option that reads or writes a
// file.
bool extra_options_are_safe(std::string_view text);

}  // namespace qb::encode
