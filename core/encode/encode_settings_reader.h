#pragma once
// Reading the encode settings record from JSON. There is one reader core,
// `encode_settings_from_value`: every settings value read from a file
// (stored presets, preset files, bundle entries, history lines) and every
// value the compress commands assemble goes through it.
//
// An object is migrated (legacy audio members, anamorphic "loose") and read
// member by member in byte order of the keys, so of several refused members
// the one whose key sorts first is reported; keys that name no field are
// skipped. An array gives the fields by position (at most 50). Missing fields
// take the defaults; null is never a default. The first refused value ends
// the read: a whole record or one error, nothing partial.
//
// Errors are reader texts such as "invalid type: floating point `1920.0`,
// expected i64" without a position; only the number reader's errors on an
// override key carry " at line 1 column C".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/encode/encode_settings.h"
#include "core/support/json_reader.h"

namespace qb::encode {

// The value is consumed (texts move into the record).
std::expected<EncodeSettings, std::string> encode_settings_from_value(nlohmann::json value);

// Reads one settings value at the reader's place (a member value of an
// enclosing record). A syntax error keeps its own position; a reader error
// gets the position reached, just after the settings value.
std::expected<EncodeSettings, support::JsonError> read_encode_settings(support::JsonTextReader& reader);

// The same for a text that holds nothing but one settings value.
std::expected<EncodeSettings, support::JsonError> parse_encode_settings_json(std::string_view text);

// The nested readers; each consumes its value.
std::expected<AudioChoice, support::JsonError> read_audio_choice(nlohmann::json&& value);
std::expected<AudioPreferences, support::JsonError> read_audio_preferences(nlohmann::json&& value);
std::expected<AudioTrackOverrides, support::JsonError> read_audio_track_overrides(nlohmann::json&& value);

// Which AudioChoice member a key names, matched byte for byte.
enum class AudioChoiceField { Encoder, Channels, Bitrate, Samplerate, Gain, Drc };
std::optional<AudioChoiceField> audio_choice_field_id(std::string_view key);

// A reading error of `message` alone, at no place in the text.
std::unexpected<support::JsonError> json_refusal(std::string message);

// The scalar conversions of the field kinds. Integers: a signed value, or an
// unsigned one up to 2^63-1; a double is refused however whole it is.
// Floats: any number, integers rounded to the nearest double.
std::expected<std::string, support::JsonError> read_text_value(nlohmann::json&& value);
std::expected<bool, support::JsonError> read_flag_value(const nlohmann::json& value);
std::expected<std::int64_t, support::JsonError> read_i64_value(const nlohmann::json& value);
std::expected<double, support::JsonError> read_f64_value(const nlohmann::json& value);

}  // namespace qb::encode
