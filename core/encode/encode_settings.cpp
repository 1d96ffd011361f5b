/*
 * Defines the table that ties each setting's name to its member and default, and builds default
 * records from it. The constructor visits every row with ApplyDefault, which writes the default
 * through the row's member pointer. Code that reads settings gets the same rows through
 * encode_settings_fields(), so names, order and defaults have one source. The audio preferences
 * are the exception: their row holds no value and a function builds them.
 */
#include "core/encode/encode_settings.h"

#include <array>
#include <utility>

#include "core/support/checked_int.h"

namespace qb::encode {

namespace {

using S = EncodeSettings;

// Row order is part of the data format, because settings given as an array are matched by
// position. The size is fixed: an extra row doesn't compile, but a missing one leaves an empty row
// at the end whose member pointer is null, which the constructor would then write through. Change
// the count, the rows and the struct together.
constexpr std::array<EncodeSettingsField, 50> fields{{
    {"container", TextField{&S::container, "mkv"}},
    {"web_optimized", FlagField{&S::web_optimized, false}},
    {"align_av_start", FlagField{&S::align_av_start, true}},
    {"width", IntegerField{&S::width, 0}},
    {"height", IntegerField{&S::height, 0}},
    {"resolution_limit", TextField{&S::resolution_limit, "none"}},
    {"allow_upscaling", FlagField{&S::allow_upscaling, false}},
    {"anamorphic", TextField{&S::anamorphic, "auto"}},
    {"crop_mode", TextField{&S::crop_mode, "auto"}},
    {"crop_rect", TextField{&S::crop_rect, ""}},
    {"rotate", TextField{&S::rotate, "0"}},
    {"pad_mode", TextField{&S::pad_mode, "none"}},
    {"detelecine", TextField{&S::detelecine, "off"}},
    {"detelecine_custom", TextField{&S::detelecine_custom, ""}},
    {"interlace_detect", TextField{&S::interlace_detect, "off"}},
    {"interlace_detect_custom", TextField{&S::interlace_detect_custom, ""}},
    {"deinterlace", TextField{&S::deinterlace, "off"}},
    {"denoise", TextField{&S::denoise, "off"}},
    {"denoise_preset", TextField{&S::denoise_preset, "medium"}},
    {"denoise_custom", TextField{&S::denoise_custom, ""}},
    {"denoise_tune", TextField{&S::denoise_tune, "none"}},
    {"sharpen", TextField{&S::sharpen, "off"}},
    {"deblock", TextField{&S::deblock, "off"}},
    {"grayscale", FlagField{&S::grayscale, false}},
    {"encoder", TextField{&S::encoder, "x264"}},
    {"vpreset", TextField{&S::vpreset, "medium"}},
    {"tune", TextField{&S::tune, "none"}},
    {"profile", TextField{&S::profile, "auto"}},
    {"level", TextField{&S::level, "auto"}},
    {"bit_depth", TextField{&S::bit_depth, "8"}},
    {"quality_mode", TextField{&S::quality_mode, "quality"}},
    {"quality", FloatField{&S::quality, 22.0}},
    {"bitrate", IntegerField{&S::bitrate, 6000}},
    {"two_pass", FlagField{&S::two_pass, false}},
    {"turbo_first", FlagField{&S::turbo_first, false}},
    {"color_range", TextField{&S::color_range, "auto"}},
    {"fps_mode", TextField{&S::fps_mode, "cfr"}},
    {"fps", TextField{&S::fps, "same"}},
    {"extra_options", TextField{&S::extra_options, ""}},
    {"audio_preferences", AudioPreferencesField{&S::audio_preferences}},
    {"audio_track_overrides", TrackOverridesField{&S::audio_track_overrides}},
    {"audio_fallback", TextField{&S::audio_fallback, "ac3"}},
    {"samplerate", TextField{&S::samplerate, "auto"}},
    {"gain", TextField{&S::gain, "0"}},
    {"drc", TextField{&S::drc, "0"}},
    {"keep_lossy_audio", FlagField{&S::keep_lossy_audio, false}},
    {"sub_burn_in", TextField{&S::sub_burn_in, "none"}},
    {"sub_forced_only", FlagField{&S::sub_forced_only, false}},
    {"sub_default_track", TextField{&S::sub_default_track, "first-kept"}},
    {"chapter_markers", FlagField{&S::chapter_markers, true}},
}};

// One overload per alternative of FieldKind, as std::visit must be able to handle each of them; a
// new kind needs its overload here.
struct ApplyDefault {
    EncodeSettings& settings;
    void operator()(const TextField& field) const { settings.*field.member = std::string(field.fallback); }
    void operator()(const FlagField& field) const { settings.*field.member = field.fallback; }
    void operator()(const IntegerField& field) const { settings.*field.member = field.fallback; }
    void operator()(const FloatField& field) const { settings.*field.member = field.fallback; }
    void operator()(const AudioPreferencesField& field) const { settings.*field.member = default_audio_preferences(); }
    // The parentheses are needed because a plain member call binds tighter than `.*`.
    void operator()(const TrackOverridesField& field) const { (settings.*field.member).clear(); }
};

}  // namespace

// The flags and numbers have no initializer in the class, so this loop is what gives them a value.
// A member without a row would stay indeterminate if it is a bool or a number.
EncodeSettings::EncodeSettings() {
    for (const EncodeSettingsField& field : fields) std::visit(ApplyDefault{*this}, field.kind);
}

// The view refers to a constant with static lifetime, so pointers to its rows may be kept, as the
// settings reader does.
std::span<const EncodeSettingsField> encode_settings_fields() { return fields; }

EncodeSettings default_encode_settings() { return EncodeSettings{}; }

// Samplerate, gain and drc stay absent, which leaves them to the settings' own fields.
AudioChoice new_audio_choice(std::string encoder, std::string channels, std::string bitrate) {
    AudioChoice choice;
    choice.encoder = std::move(encoder);
    choice.channels = std::move(channels);
    choice.bitrate = std::move(bitrate);
    return choice;
}

// Also the starting point when preferences are read from JSON: a layout not mentioned there keeps
// its bitrate from here.
AudioPreferences default_audio_preferences() {
    return AudioPreferences{
        .surround_7_1 = new_audio_choice("copy", "keep", "512"),
        .surround_5_1 = new_audio_choice("copy", "keep", "384"),
        .stereo = new_audio_choice("copy", "keep", "160"),
        .mono = new_audio_choice("copy", "keep", "96"),
    };
}

std::int64_t video_bits_per_second(const EncodeSettings& settings) {
    // A bitrate of 6000 gives 6,000,000. One of 10^17 would need 10^20, beyond 64 bits, and ends
    // at the limit instead of wrapping round.
    return support::saturating_mul(settings.bitrate, 1000);
}

}  // namespace qb::encode
