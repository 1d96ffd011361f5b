#pragma once
// The checks a preset from outside passes before it is saved: its free texts
// end up inside ffmpeg arguments (custom filter parameters and the crop
// rectangle in the filter chain, extra options in the encoder's parameter
// list) and its audio preferences in the audio plan. The text rules are
// helpers of their own, which the command-line builders apply again.

#include <optional>
#include <string>
#include <string_view>

#include "core/encode/encode_settings.h"
#include "core/encode/encoder_option_safety.h"

namespace qb::encode {

// None when the settings pass, else the refusal text of the first failed
// check (filter texts, crop rectangle, extra options, audio preferences).
std::optional<std::string> validate_imported_encode_settings(const EncodeSettings& settings);

// 1 to 128 characters, each an ASCII letter or digit or one of - . : = _
// (no blank, comma or semicolon: nothing that could start another filter).
bool filter_param_is_safe(std::string_view text);

// Exactly four ":"-separated parts of 1 to 6 ASCII digits each.
bool crop_rect_is_valid(std::string_view text);

}  // namespace qb::encode
