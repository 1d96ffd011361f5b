#pragma once
// What the Compress stage shows of one file before it is encoded: the
// command lines its encode will run with a rough output size, the facts of
// its row and the summary of its encode. A queued file is described by the
// settings frozen into its job.

#include "core/encode/compress_summary.h"
#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

// The command lines a file's encode runs, what to mind about them and a
// rough output size. The command is the text of the passes the queue will
// run (the container note first among the warnings when MP4 became MKV); the
// key is that of the settings after the container decision.
struct CompressCommandView {
    std::string command;
    std::vector<std::string> warnings;
    std::string estimated_size;
    std::string settings_key;
};

constexpr auto json_keys(std::type_identity<CompressCommandView>) {
    using support::key;
    using V = CompressCommandView;
    return support::json_record<V>("CompressCommandView", key("command", &V::command), key("warnings", &V::warnings),
                                   key("estimated_size", &V::estimated_size), key("settings_key", &V::settings_key));
}

// The facts of a file's row in the Compress stage: "H.265 · HDR10" (none
// without video), the container, whether it is encoded and has settings of
// its own, and whether its audio needs a look.
struct CompressFileMeta {
    std::optional<std::string> video_codec;
    std::string container;
    bool encode_enabled = true;
    bool has_override = false;
    bool audio_warning = false;
};

constexpr auto json_keys(std::type_identity<CompressFileMeta>) {
    using support::key;
    using M = CompressFileMeta;
    return support::json_record<M>("CompressFileMeta", key("video_codec", &M::video_codec),
                                   key("container", &M::container), key("encode_enabled", &M::encode_enabled),
                                   key("has_override", &M::has_override), key("audio_warning", &M::audio_warning));
}

dispatch::Answered<CompressCommandView> get_compress_command(dispatch::CommandContext& context,
                                                             const dispatch::PathArgs& args);

// get_compress_file_meta(path): "unknown file — scan it first" without a
// session entry.
dispatch::Answered<CompressFileMeta> get_compress_file_meta(dispatch::CommandContext& context,
                                                            const dispatch::PathArgs& args);

struct GetCompressPreviewFrameArgs {
    std::string path;
    std::uint64_t position_index = 0;
};

// get_compress_preview_frame(path, positionIndex): "data:image/jpeg;base64,…",
// the frame at position i of ten over the film through the file's encode
// filters (a queued file's frozen ones); a copied video is shown unfiltered.
dispatch::Answered<std::string> get_compress_preview_frame(dispatch::CommandContext& context,
                                                           const GetCompressPreviewFrameArgs& args);

// get_compress_summary(path): [[label, value], …] of the file's encode;
// "unknown file — scan it first" for a path neither queued nor scanned.
dispatch::Answered<std::vector<encode::CompressSummaryRow>> get_compress_summary(dispatch::CommandContext& context,
                                                                                 const dispatch::PathArgs& args);

}  // namespace qb::commands
