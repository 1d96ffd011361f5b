#pragma once
// The small readers that both probers use on the tools' JSON. None of them
// fails or logs: a value that can't be read gives a fixed default (empty
// text, 0, false, nothing, "und").
//
// An "optional JSON value" is a pointer: null when the key is missing or the
// container is not an object (see json_member).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/media/media_model.h"

namespace qb::media {

using nlohmann::json;

// The value under `key` when `object` is present, is a JSON object and has
// that key; null otherwise.
const json* json_member(const json* object, std::string_view key);
const json* json_member(const json& object, std::string_view key);

// Text rule: the value when it is a JSON string, else "".
std::string json_text(const json* value);

// Integer rule: the value when it is a JSON integer within the signed 64-bit
// range, else 0 (absent, other types, numbers written with a fraction or an
// exponent, values beyond the range).
std::int64_t json_integer(const json* value);

// Whether the value is a JSON integer within the signed 64-bit range.
bool is_json_i64(const json* value);

// Boolean rule (mkvmerge's properties): JSON true or false, else false.
bool json_bool(const json* value);

// Disposition rule (ffprobe): true when the integer rule gives a non-zero
// value.
bool json_disposition(const json* value);

// A signed decimal integer: an optional "+" or "-", then digits and nothing
// else (no blanks), within the signed 64-bit range.
std::optional<std::int64_t> parse_signed_integer(std::string_view text);

// Decimal-number rule: optional sign, digits with an optional fraction, an
// optional exponent ("5", "-2.5", ".5", "5.", "1e3"). Anything else,
// including surrounding blanks and written-out infinities, is no number.
std::optional<double> parse_decimal(std::string_view text);

// A language code as the model keeps it: "und" for the empty text, else the
// text in lower case (full Unicode lower-casing), with the twenty ISO 639-2
// terminology codes (fra, deu, zho, …) folded to their bibliographic form
// (fre, ger, chi, …). Nothing is trimmed or shortened: "en", "english" and
// "pt-br" pass through.
std::string normalize_probed_language(std::string_view language);

// A non-negative count from a JSON integer or from a text holding one (blanks
// around it allowed; "+5" and "-0" accepted). Negative values, fractions,
// overflow, other characters and other types give nothing.
std::optional<std::uint64_t> json_u64(const json* value);

// As json_u64, but negative values pass through and every failure gives 0.
std::int64_t json_i64(const json* value);

// "HH:MM:SS.fraction" (mkvmerge's tag_duration, the DURATION tags) in
// milliseconds; 0 for anything that is not three ":"-separated parts with
// integer hours and minutes and non-negative decimal seconds. Hours and
// minutes are taken as they are (minutes above 59, negative values).
std::int64_t parse_hms_duration(const json* value);

// A stream's own length: its "duration" seconds when above 0 (rounded to the
// millisecond), else the tags' "DURATION", else "DURATION-eng", else 0.
std::int64_t stream_duration_ms(const json& stream, const json* tags);

// A "format" object's "duration" seconds in milliseconds, cut toward zero
// (saturating); 0 when the object or the text is missing or not a number.
std::int64_t format_duration_ms(const json& root);

// The stream's first "DOVI configuration record" side data, when that record
// holds an integer "dv_profile"; nothing otherwise.
std::optional<DoviConfig> parse_dovi_config(const json& stream);

// PGS and VobSub, under the names mkvmerge (codec id) and ffprobe (codec
// name) give them; the letter case must match.
bool is_picture_codec(std::string_view codec);

// Bits per second to kilobits per second, rounded half up; 0 for a value
// below 1.
std::int64_t kbps_from_bps(std::int64_t bits_per_second);

// An ffprobe audio stream's bit rate in kbit/s: the stream's "bit_rate",
// else the tags' "BPS", else "BPS-eng", the first that gives at least
// 1 kbit/s (a stray "bit_rate" of 400 is passed over); 0 without one.
std::int64_t audio_kbps(const json& stream, const json* tags);

// The bit rate in kbit/s of stream `index` measured from ffprobe's packet
// records (elements of its "packets" array with "stream_index", "size" and
// "pts_time"): the bytes of every packet but the latest over the time from
// the earliest to the latest. 0 when its packets span less than half a
// second, so a handful of packets never passes for a rate.
std::int64_t measured_audio_kbps(const json* packets, std::int64_t index);

}  // namespace qb::media
