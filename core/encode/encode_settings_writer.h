#pragma once
// The written forms of the encode settings record. Text forms (compact for
// history lines and settings keys, pretty inside preset files) carry the 50
// members in declaration order; the value form (`nlohmann::json`) holds the
// same members by name. Every form leaves out an empty
// `audio_track_overrides` and absent optional texts of an `AudioChoice`.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/encode/encode_settings.h"
#include "core/support/json_writer.h"

namespace qb::encode {

// The settings object at the writer's current place.
void write_encode_settings(support::JsonWriter& writer, const EncodeSettings& settings);
// The member "settings" of an enclosing object (preset records).
void write_settings_field(support::JsonWriter& writer, const EncodeSettings& settings);
void write_audio_preferences_field(support::JsonWriter& writer, const AudioPreferences& preferences);
// Writes nothing at all for an empty map.
void write_audio_track_overrides_field(support::JsonWriter& writer, const AudioTrackOverrides& overrides);
void write_audio_choice(support::JsonWriter& writer, const AudioChoice& choice);

// Appends the compact text of the record to the caller's buffer; equal
// records give byte-identical texts.
void write_encode_settings_json(const EncodeSettings& settings, std::string& buffer);

nlohmann::json encode_settings_to_value(const EncodeSettings& settings);
nlohmann::json audio_choice_to_value(const AudioChoice& choice);
nlohmann::json audio_preferences_to_value(const AudioPreferences& preferences);

// Member setters for value builders: integers in the reader's number model
// (non-negative ones unsigned), a float that isn't finite as null.
void set_value_i64_member(nlohmann::json& object, std::string_view name, std::int64_t value);
void set_value_f64_member(nlohmann::json& object, std::string_view name, double value);
void set_value_audio_choice_member(nlohmann::json& object, std::string_view name, const AudioChoice& choice);

}  // namespace qb::encode
