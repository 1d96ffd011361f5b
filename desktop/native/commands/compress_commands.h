#pragma once
// The Compress stage's settings commands: the batch settings and the encode
// preset they came from, a file's sparse override and compress switch, and
// a file's effective settings. A file with a job in the queue keeps the
// settings it was queued with: the commands that would change them refuse.

#include <optional>
#include <string>

#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

// get_compress_state(): {batch_settings, active_preset_id, preset_name,
// preset_dirty, default_preset_id, encoder_capabilities}. Probes the encoders
// (once per run) before taking any lock.
dispatch::CommandResult get_compress_state(dispatch::CommandContext& context);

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
// preset edited. Answers {batch_settings, preset_dirty}.
dispatch::CommandResult update_compress_settings(dispatch::CommandContext& context,
                                                 const UpdateCompressSettingsArgs& args);

// revert_compress_settings(): the active preset's settings (or the defaults)
// again, every file's override gone. Answers {batch_settings, preset_dirty}.
dispatch::CommandResult revert_compress_settings(dispatch::CommandContext& context);

struct ApplyCompressPresetArgs {
    std::string preset_id;
};

// apply_compress_preset(presetId): the preset's settings become the batch
// settings; overrides stay. Answers {batch_settings, active_preset_id, preset_dirty}.
dispatch::CommandResult apply_compress_preset(dispatch::CommandContext& context, const ApplyCompressPresetArgs& args);

// reset_compress_override(path) and toggle_compress_encode(path,
// encodeEnabled): answer null; a queued file and a path never scanned are
// refused.
dispatch::CommandResult reset_compress_override(dispatch::CommandContext& context, const dispatch::PathArgs& args);

struct ToggleCompressEncodeArgs {
    std::string path;
    bool encode_enabled = false;
};

dispatch::CommandResult toggle_compress_encode(dispatch::CommandContext& context, const ToggleCompressEncodeArgs& args);

// get_compress_effective_settings(path): a queued encode job's frozen
// settings, else the batch settings with the file's override laid over them;
// "unknown file — scan it first" for a path neither queued nor scanned.
dispatch::CommandResult get_compress_effective_settings(dispatch::CommandContext& context,
                                                        const dispatch::PathArgs& args);

}  // namespace qb::commands

template <>
struct qb::support::EnumNames<qb::commands::CompressScope> {
    static constexpr std::array<std::string_view, 2> names{"batch", "file"};
};
