#pragma once
// The twelve encode presets that ship with the program. The catalogue is
// data built in memory on every call; it never changes while the program
// runs. Lookups by id compare whole texts byte for byte and search the
// catalogue before the saved presets.

#include <optional>
#include <string_view>
#include <vector>

#include "core/encode/encode_settings.h"

namespace qb::encode {

struct BuiltinEncodePreset {
    std::string_view id;
    std::string_view name;
    // "HD", "4K", "Special sources" or "Playback & tracks"; entries of one
    // group stand together in the list.
    std::string_view group;
    std::string_view description;
    EncodeSettings settings;
};

// The id the start-up and the compress state use when no default is stored:
// the catalogue's first entry.
inline constexpr std::string_view first_builtin_encode_preset_id = "1080p-balanced";

// A new list of the twelve entries, in catalogue order.
std::vector<BuiltinEncodePreset> builtin_encode_presets();

// The catalogue's base: the defaults with x265 10-bit medium at RF 20, limited
// to 1080p, with the standard AAC audio and lossy audio kept.
EncodeSettings balanced_1080p_settings();

// The settings with the default audio set and lossy audio re-encoded.
EncodeSettings with_original_audio(EncodeSettings settings);

// AAC at 256 / 256 / 128 / 64 kb/s for 7.1 (down to 5.1) / 5.1 / stereo / mono.
AudioPreferences lean_aac_audio_preferences();

// The entry whose id is exactly `id`, or none.
std::optional<BuiltinEncodePreset> find_builtin_encode_preset(std::string_view id);

}  // namespace qb::encode
