#pragma once
// Older settings described audio with three members for every track alike
// (`audio_encoder`, `audio_bitrate`, `mixdown`) and allowed `anamorphic`
// "loose". These steps bring a parsed settings object into the current form
// before the record reader sees it. Arrays are never migrated.

#include <string>

#include <nlohmann/json.hpp>

#include "core/encode/encode_settings.h"

namespace qb::encode {

// Removes the three legacy members; when the object has no
// `audio_preferences` and at least one legacy member was present, builds
// one from them. Anything that isn't an object is left alone.
void migrate_legacy_audio_settings(nlohmann::json& settings);

// The choice for a layout of `layout_channels` channels under a legacy
// channel limit: the layout keeps its channels unless the limit is smaller.
AudioChoice legacy_audio_choice(const std::string& encoder, int channel_limit, const std::string& bitrate,
                                int layout_channels);

// `anamorphic` "loose" (exactly) becomes "auto".
void apply_anamorphic_fix(nlohmann::json& settings);

}  // namespace qb::encode
