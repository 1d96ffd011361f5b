#pragma once
// What the Compress stage shows of one file before it is encoded: the
// command lines its encode will run with a rough output size, the facts of
// its row and the summary of its encode. A queued file is described by the
// settings frozen into its job.

#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

// get_compress_command(path): {command, warnings, estimated_size,
// settings_key}. The command is the text of the passes the queue will run
// (the container note first among the warnings when MP4 became MKV); the key
// is that of the settings after the container decision.
dispatch::CommandResult get_compress_command(dispatch::CommandContext& context, const dispatch::PathArgs& args);

// get_compress_file_meta(path): {video_codec, container, encode_enabled,
// has_override, audio_warning}; "unknown file — scan it first" without a
// session entry.
dispatch::CommandResult get_compress_file_meta(dispatch::CommandContext& context, const dispatch::PathArgs& args);

struct GetCompressPreviewFrameArgs {
    std::string path;
    std::uint64_t position_index = 0;
};

// get_compress_preview_frame(path, positionIndex): "data:image/jpeg;base64,…",
// the frame at position i of ten over the film through the file's encode
// filters (a queued file's frozen ones); a copied video is shown unfiltered.
dispatch::CommandResult get_compress_preview_frame(dispatch::CommandContext& context,
                                                   const GetCompressPreviewFrameArgs& args);

// get_compress_summary(path): [[label, value], …] of the file's encode;
// "unknown file — scan it first" for a path neither queued nor scanned.
dispatch::CommandResult get_compress_summary(dispatch::CommandContext& context, const dispatch::PathArgs& args);

}  // namespace qb::commands
