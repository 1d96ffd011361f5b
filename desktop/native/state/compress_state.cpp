/*
 * Works out the encode settings for a file by laying its override members over the batch settings,
 * which start from the default preset. Overrides, on/off choices and crop entries are separate
 * maps keyed by path, so a changed or dropped path must be handled in all of them, as the last two
 * functions do. No function here locks the state it is given.
 */
#include "desktop/native/state/compress_state.h"

#include "core/encode/encode_preset_store.h"
#include "core/encode/encode_settings_reader.h"
#include "core/encode/encode_settings_writer.h"
#include "core/encode/preset_catalogue.h"

namespace qb::state {

namespace {

constexpr const char* no_preset_name = "—";

}  // namespace

CompressState initial_compress_state() {
    CompressState state;
    const std::string id = default_encode_preset();
    // An id that matches no preset falls back to the default settings, yet is still stored as the
    // active id below.
    state.batch_settings = encode_preset_settings(id).value_or(encode::default_encode_settings());
    state.active_preset_id = id;
    return state;
}

std::string default_encode_preset() {
    return encode::stored_default_encode_preset_id().value_or(default_encode_preset_id);
}

std::optional<encode::EncodeSettings> encode_preset_settings(std::string_view id) {
    // A saved preset whose id equals a built-in one is never used.
    if (auto builtin = encode::find_builtin_encode_preset(id)) return std::move(builtin->settings);
    for (auto& preset : encode::load_stored_encode_presets()) {
        if (preset.id == id) return std::move(preset.settings);
    }
    return std::nullopt;
}

std::string encode_preset_name(const std::optional<std::string>& id) {
    if (!id) return no_preset_name;
    if (auto builtin = encode::find_builtin_encode_preset(*id)) return std::string(builtin->name);
    for (auto& preset : encode::load_stored_encode_presets()) {
        if (preset.id == *id) return std::move(preset.name);
    }
    return no_preset_name;
}

std::expected<encode::EncodeSettings, std::string> effective_encode_settings(const CompressState& state,
                                                                             const std::string& path) {
    nlohmann::json merged = encode::encode_settings_to_value(state.batch_settings);
    // With batch {a: 1, b: {x: 1, y: 2}} and override {b: {x: 5}}, the result is {a: 1, b: {x:
    // 5}}: y is not merged in. An override that isn't an object is ignored.
    if (auto found = state.overrides.find(path); found != state.overrides.end() && found->second.is_object()) {
        // A member stands for its whole field: it replaces the batch's.
        for (const auto& [key, value] : found->second.items()) merged[key] = value;
    }
    return encode::encode_settings_from_value(std::move(merged));
}

std::optional<AudioOverrides> take_audio_overrides_key(FileOverride& override_object) {
    if (!override_object.is_object()) return std::nullopt;
    auto found = override_object.find(audio_track_overrides_key);
    if (found == override_object.end()) return std::nullopt;
    // Moved out before the erase, which invalidates the iterator.
    AudioOverrides taken = std::move(*found);
    override_object.erase(found);
    return taken;
}

std::optional<FileOverride> remove_file_override(std::unordered_map<std::string, FileOverride>& overrides,
                                                 const std::string& path) {
    auto node = overrides.extract(path);
    if (!node) return std::nullopt;
    return std::move(node.mapped());
}

// An empty object counts as no override, since it would change nothing.
bool has_file_override(const CompressState& state, const std::string& path) {
    auto found = state.overrides.find(path);
    return found != state.overrides.end() && found->second.is_object() && !found->second.empty();
}

// A path without an entry is enabled; only a stored false turns encoding off.
bool is_encode_enabled(const CompressState& state, const std::string& path) {
    auto found = state.encode_enabled.find(path);
    return found == state.encode_enabled.end() || found->second;
}

// Crop entries are dropped, not moved to the new path. The override moves without its audio
// member, so one that held nothing else disappears, and any entry already at new_path then stays.
// Otherwise the moved values replace what new_path had.
void rekey_compress_state(CompressState& state, const std::string& old_path, const std::string& new_path) {
    state.crop_cache.erase(old_path);
    state.crop_measuring.erase(old_path);
    if (auto moved = remove_file_override(state.overrides, old_path)) {
        take_audio_overrides_key(*moved);
        if (moved->is_object() && !moved->empty()) state.overrides.insert_or_assign(new_path, std::move(*moved));
    }
    if (auto node = state.encode_enabled.extract(old_path)) {
        state.encode_enabled.insert_or_assign(new_path, node.mapped());
    }
}

void forget_compress_file(CompressState& state, const std::string& path) {
    state.overrides.erase(path);
    state.encode_enabled.erase(path);
    state.crop_cache.erase(path);
    state.crop_measuring.erase(path);
}

}  // namespace qb::state
