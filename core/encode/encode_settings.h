#pragma once
// The encode settings record: everything one encode is to do. Every preset,
// queued file and history line carries one. Enumerated settings are plain
// texts; the record restricts no value and each consumer decides what it
// does with one it doesn't know.
//
// The 50 fields are described once, in `encode_settings_fields()` (name,
// kind, default, in declaration order); the readers, the writers and the
// defaults all work from that table.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/support/json_binding.h"

namespace qb::encode {

// How one audio track is written. The three optional texts, when absent,
// fall back to the settings' fields of the same name.
struct AudioChoice {
    std::string encoder = "copy";
    std::string channels = "keep";
    std::string bitrate = "160";
    std::optional<std::string> samplerate;
    std::optional<std::string> gain;
    std::optional<std::string> drc;

    bool operator==(const AudioChoice&) const = default;
};

constexpr auto json_keys(std::type_identity<AudioChoice>) {
    using support::key;
    using support::key_if_set;
    return support::json_record<AudioChoice>(
        "AudioChoice", key("encoder", &AudioChoice::encoder), key("channels", &AudioChoice::channels),
        key("bitrate", &AudioChoice::bitrate), key_if_set("samplerate", &AudioChoice::samplerate),
        key_if_set("gain", &AudioChoice::gain), key_if_set("drc", &AudioChoice::drc));
}

// The audio choice per source channel layout.
struct AudioPreferences {
    AudioChoice surround_7_1;
    AudioChoice surround_5_1;
    AudioChoice stereo;
    AudioChoice mono;

    bool operator==(const AudioPreferences&) const = default;
};

// One-off choices for single tracks of one file, by audio track index, in
// ascending order of the index.
using AudioTrackOverrides = std::map<std::int64_t, AudioChoice>;

struct EncodeSettings {
    // Every field at its default (the same as `default_encode_settings()`).
    EncodeSettings();

    std::string container;
    bool web_optimized;
    bool align_av_start;
    std::int64_t width;
    std::int64_t height;
    std::string resolution_limit;
    bool allow_upscaling;
    std::string anamorphic;
    std::string crop_mode;
    std::string crop_rect;
    std::string rotate;
    std::string pad_mode;
    std::string detelecine;
    std::string detelecine_custom;
    std::string interlace_detect;
    std::string interlace_detect_custom;
    std::string deinterlace;
    std::string denoise;
    std::string denoise_preset;
    std::string denoise_custom;
    std::string denoise_tune;
    std::string sharpen;
    std::string deblock;
    bool grayscale;
    std::string encoder;
    std::string vpreset;
    std::string tune;
    std::string profile;
    std::string level;
    std::string bit_depth;
    std::string quality_mode;
    double quality;
    std::int64_t bitrate;  // kb/s
    bool two_pass;
    bool turbo_first;
    std::string color_range;
    std::string fps_mode;
    std::string fps;
    std::string extra_options;
    AudioPreferences audio_preferences;
    AudioTrackOverrides audio_track_overrides;
    std::string audio_fallback;
    std::string samplerate;
    std::string gain;
    std::string drc;
    bool keep_lossy_audio;
    std::string sub_burn_in;
    bool sub_forced_only;
    std::string sub_default_track;
    bool chapter_markers;

    bool operator==(const EncodeSettings&) const = default;
};

// The field table. Each kind names the member and its default.
struct TextField {
    std::string EncodeSettings::*member;
    std::string_view fallback;
};
struct FlagField {
    bool EncodeSettings::*member;
    bool fallback;
};
struct IntegerField {
    std::int64_t EncodeSettings::*member;
    std::int64_t fallback;
};
struct FloatField {
    double EncodeSettings::*member;
    double fallback;
};
struct AudioPreferencesField {  // default: default_audio_preferences()
    AudioPreferences EncodeSettings::*member;
};
struct TrackOverridesField {  // default: empty
    AudioTrackOverrides EncodeSettings::*member;
};
using FieldKind =
    std::variant<TextField, FlagField, IntegerField, FloatField, AudioPreferencesField, TrackOverridesField>;

struct EncodeSettingsField {
    std::string_view name;  // also the JSON key
    FieldKind kind;
};

// All 50 fields in declaration order (= JSON member order = array position).
std::span<const EncodeSettingsField> encode_settings_fields();

EncodeSettings default_encode_settings();
// Copy, keep and "512" / "384" / "160" / "96" for 7.1 / 5.1 / stereo / mono.
AudioPreferences default_audio_preferences();
AudioChoice new_audio_choice(std::string encoder, std::string channels, std::string bitrate);

// A deep copy (the record owns everything it holds, so this is a plain copy).
inline EncodeSettings clone_encode_settings(const EncodeSettings& settings) { return settings; }

// The average video bitrate in bits per second. `bitrate` may hold any
// 64-bit value read from a file, so the product saturates.
std::int64_t video_bits_per_second(const EncodeSettings& settings);

}  // namespace qb::encode

// The page reads encode settings as an object of snake_case keys, the field
// table's names; its own field list gives them their meaning.
template <>
struct qb::support::JsonOf<qb::encode::EncodeSettings> {
    static nlohmann::json value(const qb::encode::EncodeSettings& settings);
    static JsonShape shape() {
        return {.kind = JsonShape::Kind::Named, .name = "EncodeSettings", .text = "Record<string, unknown>"};
    }
};
