/*
 * Edits a parsed settings object in place, moving the old audio members into the per-layout form
 * and renaming one anamorphic value. The audio step takes the old members out, turns the mixdown
 * into a channel limit, and compares that limit with 8, 6, 2 and 1 channels to make four choices.
 * The two public steps touch different members, so their order doesn't matter, and running either
 * again changes nothing.
 */
#include "core/encode/legacy_settings_migration.h"

#include <optional>

#include "core/encode/encode_options.h"
#include "core/encode/encode_settings_writer.h"

namespace qb::encode {

namespace {

// Removes the member, giving its value when it was present.
std::optional<nlohmann::json> take_member(nlohmann::json::object_t& members, const char* name) {
    // The value is moved out before the erase, which destroys the element.
    auto found = members.find(name);
    if (found == members.end()) return std::nullopt;
    nlohmann::json value = std::move(found->second);
    members.erase(found);
    return value;
}

// A member of another type counts as missing: a bitrate stored as the number 192 gives the
// fallback, not "192".
std::string text_or(const std::optional<nlohmann::json>& value, const char* fallback) {
    if (value && value->is_string()) return value->get<std::string>();
    return fallback;
}

// 8 stands for no limit, since the widest layout handled here has 8 channels and a limit must be
// smaller to count.
int channel_limit(const std::optional<nlohmann::json>& mixdown) {
    switch (audio_mixdown_of(text_or(mixdown, "none"))) {
    case AudioMixdown::Mono: return 1;
    case AudioMixdown::Stereo:
    case AudioMixdown::DolbyProLogic2: return 2;
    case AudioMixdown::Surround51: return 6;
    case AudioMixdown::Keep:
    case AudioMixdown::Surround71: break;
    }
    return 8;
}

const char* channel_name(int limit) {
    switch (limit) {
    case 1: return "mono";
    case 2: return "stereo";
    case 6: return "5point1";
    default: return "keep";
    }
}

}  // namespace

AudioChoice legacy_audio_choice(const std::string& encoder, int channel_limit, const std::string& bitrate,
                                int layout_channels) {
    // With a stereo limit of 2, the 8 and 6 channel layouts become "stereo", while the 2 and 1
    // channel layouts stay "keep", so nothing is ever mixed up to more channels.
    const char* channels = channel_limit < layout_channels ? channel_name(channel_limit) : "keep";
    return new_audio_choice(encoder, channels, bitrate);
}

void migrate_legacy_audio_settings(nlohmann::json& settings) {
    if (!settings.is_object()) return;
    auto& members = settings.get_ref<nlohmann::json::object_t&>();
    // The members are taken out before the checks below, so they disappear even when newer
    // preferences already exist and win over them.
    const auto encoder = take_member(members, "audio_encoder");
    const auto bitrate = take_member(members, "audio_bitrate");
    const auto mixdown = take_member(members, "mixdown");
    if (members.contains("audio_preferences")) return;
    if (!encoder && !bitrate && !mixdown) return;

    const std::string encoder_text = text_or(encoder, "copy");
    const std::string bitrate_text = text_or(bitrate, "160");
    const int limit = channel_limit(mixdown);
    const AudioPreferences preferences{
        .surround_7_1 = legacy_audio_choice(encoder_text, limit, bitrate_text, 8),
        .surround_5_1 = legacy_audio_choice(encoder_text, limit, bitrate_text, 6),
        .stereo = legacy_audio_choice(encoder_text, limit, bitrate_text, 2),
        .mono = legacy_audio_choice(encoder_text, limit, bitrate_text, 1),
    };
    members.emplace("audio_preferences", audio_preferences_to_value(preferences));
}

void apply_anamorphic_fix(nlohmann::json& settings) {
    if (!settings.is_object()) return;
    auto found = settings.find("anamorphic");
    // The type is tested first, because get_ref throws when the value isn't a string.
    if (found != settings.end() && found->is_string() && found->get_ref<const std::string&>() == "loose") {
        *found = "auto";
    }
}

}  // namespace qb::encode
