/*
 * Reads and changes the Compress state behind its one lock: the batch settings with the preset
 * they came from, and each file's override and encode switch. Updates arrive as partial JSON. In
 * batch scope they are merged and read back as typed settings before being stored, while in file
 * scope the raw JSON is kept and read when the effective settings are worked out. Commands that
 * change a single file first ask the state layer whether it may change. Where the queue must be
 * held as well, it is taken before the compress lock.
 */
#include "desktop/native/commands/compress_commands.h"

#include "core/encode/encode_settings_reader.h"
#include "core/encode/encode_settings_writer.h"
#include "core/encode/encoder_capabilities.h"
#include "desktop/native/state/compress_state.h"
#include "desktop/native/state/queued_job.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

namespace {

using nlohmann::json;

constexpr std::string_view file_scope_needs_path = "file scope requires a path";
constexpr std::string_view unknown_preset = "unknown preset";

// Copies out of the state, so the caller must hold the compress lock during the call; the reply no
// longer depends on it afterwards.
BatchSettingsReply settings_reply(const state::CompressState& compress) {
    return {.batch_settings = compress.batch_settings, .preset_dirty = compress.preset_dirty};
}

// Each member of `updates` replaces the member of the same name whole.
void merge_members(json& target, const json& updates) {
    // Nested objects are not merged: {"a": {"x": 1, "y": 2}} updated with {"a": {"x": 3}} becomes
    // {"a": {"x": 3}}, and y is gone. A null value is stored as null, it does not remove the
    // member.
    for (const auto& [key, value] : updates.items()) target[key] = value;
}

}  // namespace

dispatch::Answered<CompressStateView> get_compress_state(dispatch::CommandContext& context) {
    // May spend a while probing on the first call: before any lock.
    auto capabilities = encode::encoder_capabilities();
    auto compress = context.state.compress.lock();
    // All members are copied under the one lock, so the settings, the preset and its edited mark
    // belong to the same moment.
    return CompressStateView{.batch_settings = compress->batch_settings,
                             .active_preset_id = compress->active_preset_id,
                             .preset_name = state::encode_preset_name(compress->active_preset_id),
                             .preset_dirty = compress->preset_dirty,
                             .default_preset_id = state::default_encode_preset(),
                             .encoder_capabilities = std::move(capabilities)};
}

dispatch::Answered<BatchSettingsReply> update_compress_settings(dispatch::CommandContext& context,
                                                                const UpdateCompressSettingsArgs& args) {
    const bool file_scope = args.scope == CompressScope::File;
    const auto& path = args.path;
    // A copy of its own, because the arguments are const and the batch path takes a member out
    // before merging.
    json updates = args.updates.value;

    // A file's own settings change with the queue held, before `compress`.
    std::optional<state::QueueLock> unqueued;
    if (file_scope && path) {
        auto held = state::hold_unqueued(context.state, *path);
        if (!held) return std::unexpected(held.error());
        // Moved to the outer optional so that the queue stays held until the function returns; the
        // file cannot be queued between the check and the merge. Being declared before `compress`,
        // it is also released after it.
        unqueued.emplace(std::move(*held));
    }
    auto compress = context.state.compress.lock();
    if (file_scope) {
        // File scope without a path skipped the queue check above and must end here, before an
        // override is looked up.
        if (!path) return std::unexpected(std::string(file_scope_needs_path));
        // Stored as they come: a bad value shows when the file's settings
        // are next read, and belongs to that file alone.
        auto& override_object = compress->overrides[*path];
        // A path without an override gets a null entry from the lookup above; it becomes an object
        // here, so even empty updates leave {} behind.
        if (!override_object.is_object()) override_object = json::object();
        merge_members(override_object, updates);
        // The batch settings are the answer here too, although a file's override leaves them and
        // the edited mark unchanged.
        return settings_reply(*compress);
    }

    // The batch never takes per-track audio choices.
    updates.erase(state::audio_track_overrides_key);
    // Going through JSON lets an update name just the members it changes; the others keep their
    // current batch values.
    json merged = encode::encode_settings_to_value(compress->batch_settings);
    merge_members(merged, updates);
    auto settings = encode::encode_settings_from_value(std::move(merged));
    // Nothing is stored yet at this point, so refused updates leave the batch settings and the
    // edited mark as they were.
    if (!settings) return std::unexpected(settings.error());
    compress->batch_settings = std::move(*settings);
    // Set for any accepted update, even an empty one or one that brings back the preset's own
    // values: nothing is compared here.
    compress->preset_dirty = true;
    return settings_reply(*compress);
}

dispatch::Answered<BatchSettingsReply> revert_compress_settings(dispatch::CommandContext& context) {
    auto compress = context.state.compress.lock();
    std::optional<encode::EncodeSettings> preset;
    if (compress->active_preset_id) preset = state::encode_preset_settings(*compress->active_preset_id);
    // The defaults serve in two cases: no preset is active, or the active id yields no settings.
    // The active id itself stays as it is.
    compress->batch_settings = preset ? std::move(*preset) : encode::default_encode_settings();
    compress->preset_dirty = false;
    // The encode switches in `encode_enabled` are not part of this and keep their values.
    compress->overrides.clear();
    return settings_reply(*compress);
}

dispatch::Answered<AppliedCompressPreset> apply_compress_preset(dispatch::CommandContext& context,
                                                                const ApplyCompressPresetArgs& args) {
    const std::string& id = args.preset_id;
    auto settings = state::encode_preset_settings(id);
    // Checked before the lock is taken, so an unknown id changes nothing.
    if (!settings) return std::unexpected(std::string(unknown_preset));
    auto compress = context.state.compress.lock();
    compress->batch_settings = std::move(*settings);
    compress->active_preset_id = id;
    compress->preset_dirty = false;
    return AppliedCompressPreset{
        .batch_settings = compress->batch_settings, .active_preset_id = id, .preset_dirty = false};
}

dispatch::Answered<void> reset_compress_override(dispatch::CommandContext& context, const dispatch::PathArgs& args) {
    const std::string& path = args.path;
    auto file = state::changeable_file(context.state, path, state::compress_file_refusals);
    // A refusal leaves before the compress state is touched. `file` stays in scope until the
    // return, so whatever it holds lasts through the change below.
    if (!file) return std::unexpected(std::move(file.error()));
    // The lock is a temporary that lives to the end of the statement, so it covers the whole
    // removal.
    state::remove_file_override(context.state.compress.lock()->overrides, path);
    return {};
}

dispatch::Answered<void> toggle_compress_encode(dispatch::CommandContext& context,
                                                const ToggleCompressEncodeArgs& args) {
    const std::string& path = args.path;
    const bool enabled = args.encode_enabled;
    auto file = state::changeable_file(context.state, path, state::compress_file_refusals);
    if (!file) return std::unexpected(std::move(file.error()));
    // The choice is stored whether it is on or off, replacing an earlier one for the same path.
    context.state.compress.lock()->encode_enabled.insert_or_assign(path, enabled);
    return {};
}

dispatch::Answered<encode::EncodeSettings> get_compress_effective_settings(dispatch::CommandContext& context,
                                                                           const dispatch::PathArgs& args) {
    const std::string& path = args.path;
    // Asked first, so later edits to the batch settings do not show for a queued encode, and its
    // path needs no check against the scanned files.
    if (auto frozen = state::queued_job_settings(context.state, path)) return std::move(*frozen);
    if (auto known = state::ensure_known_file(context.state, path); !known) return std::unexpected(known.error());
    std::expected<encode::EncodeSettings, std::string> settings;
    {
        // The lock covers just the computation; the result is a value of its own and is examined
        // after the release.
        auto compress = context.state.compress.lock();
        settings = state::effective_encode_settings(*compress, path);
    }
    if (!settings) return std::unexpected(settings.error());
    return std::move(*settings);
}

}  // namespace qb::commands
