#pragma once
// The Compress stage's settings commands: the batch settings and the encode
// preset they came from, a file's sparse override and compress switch, and
// a file's effective settings. A file with a job in the queue keeps the
// settings it was queued with: the commands that would change them refuse.

#include <optional>
#include <string>

#include "core/encode/encode_settings.h"
#include "core/encode/encoder_capabilities.h"
#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

// The Compress stage's state: the batch settings, the encode preset they
// came from (none for settings of no preset) and whether they were edited
// since, the default preset, and which encoder families work here.
struct CompressStateView {
    encode::EncodeSettings batch_settings;
    std::optional<std::string> active_preset_id;
    std::string preset_name;
    bool preset_dirty = false;
    std::string default_preset_id;
    encode::EncoderCapabilities encoder_capabilities;
};

constexpr auto json_keys(std::type_identity<CompressStateView>) {
    using support::key;
    using V = CompressStateView;
    return support::json_record<V>(
        "CompressStateView", key("batch_settings", &V::batch_settings), key("active_preset_id", &V::active_preset_id),
        key("preset_name", &V::preset_name), key("preset_dirty", &V::preset_dirty),
        key("default_preset_id", &V::default_preset_id), key("encoder_capabilities", &V::encoder_capabilities));
}

// The batch settings after a change, and whether they differ from their
// preset's.
struct BatchSettingsReply {
    encode::EncodeSettings batch_settings;
    bool preset_dirty = false;
};

constexpr auto json_keys(std::type_identity<BatchSettingsReply>) {
    using support::key;
    return support::json_record<BatchSettingsReply>("BatchSettingsReply",
                                                    key("batch_settings", &BatchSettingsReply::batch_settings),
                                                    key("preset_dirty", &BatchSettingsReply::preset_dirty));
}

// The batch settings a preset gave, with the preset now active.
struct AppliedCompressPreset {
    encode::EncodeSettings batch_settings;
    std::string active_preset_id;
    bool preset_dirty = false;
};

constexpr auto json_keys(std::type_identity<AppliedCompressPreset>) {
    using support::key;
    using A = AppliedCompressPreset;
    return support::json_record<A>("AppliedCompressPreset", key("batch_settings", &A::batch_settings),
                                   key("active_preset_id", &A::active_preset_id),
                                   key("preset_dirty", &A::preset_dirty));
}

// get_compress_state(): probes the encoders (once per run) before taking any
// lock.
dispatch::Answered<CompressStateView> get_compress_state(dispatch::CommandContext& context);

// Which settings an update changes: every file's (the batch settings) or
// one file's override.
enum class CompressScope { Batch, File };

struct UpdateCompressSettingsArgs {
    CompressScope scope = CompressScope::Batch;
    std::optional<std::string> path;
    dispatch::JsonObject updates;
};

// update_compress_settings(scope, path?, updates): scope "file" merges
// `updates` into the path's override as they come; scope "batch" merges them
// into the batch settings (without per-track audio choices) and marks the
// preset edited.
dispatch::Answered<BatchSettingsReply> update_compress_settings(dispatch::CommandContext& context,
                                                                const UpdateCompressSettingsArgs& args);

// revert_compress_settings(): the active preset's settings (or the defaults)
// again, every file's override gone.
dispatch::Answered<BatchSettingsReply> revert_compress_settings(dispatch::CommandContext& context);

struct ApplyCompressPresetArgs {
    std::string preset_id;
};

// apply_compress_preset(presetId): the preset's settings become the batch
// settings; overrides stay.
dispatch::Answered<AppliedCompressPreset> apply_compress_preset(dispatch::CommandContext& context,
                                                                const ApplyCompressPresetArgs& args);

// reset_compress_override(path) and toggle_compress_encode(path,
// encodeEnabled): answer null; a queued file and a path never scanned are
// refused.
dispatch::Answered<void> reset_compress_override(dispatch::CommandContext& context, const dispatch::PathArgs& args);

struct ToggleCompressEncodeArgs {
    std::string path;
    bool encode_enabled = false;
};

dispatch::Answered<void> toggle_compress_encode(dispatch::CommandContext& context,
                                                const ToggleCompressEncodeArgs& args);

// get_compress_effective_settings(path): a queued encode job's frozen
// settings, else the batch settings with the file's override laid over them;
// "unknown file — scan it first" for a path neither queued nor scanned.
dispatch::Answered<encode::EncodeSettings> get_compress_effective_settings(dispatch::CommandContext& context,
                                                                           const dispatch::PathArgs& args);

}  // namespace qb::commands

template <>
struct qb::support::EnumNames<qb::commands::CompressScope> {
    static constexpr std::array<std::string_view, 2> names{"batch", "file"};
};
