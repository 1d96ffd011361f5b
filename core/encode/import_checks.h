#pragma once
// The checks a preset from outside passes before it is saved: its free texts
// end up inside ffmpeg arguments (custom filter parameters and the crop
// rectangle in the filter chain, extra options in the encoder's parameter
// list) and its audio preferences in the audio plan. The text rules live in
// encoder_option_safety.h, since the command-line builders apply them again.

#include <optional>
#include <string>
#include <string_view>

#include "core/encode/encode_settings.h"
#include "core/encode/encoder_option_safety.h"

namespace qb::encode {

// None when the settings pass, else the refusal text of the first failed
// check (filter texts, crop rectangle, extra options, audio preferences).
std::optional<std::string> validate_imported_encode_settings(const EncodeSettings& settings);

}  // namespace qb::encode
