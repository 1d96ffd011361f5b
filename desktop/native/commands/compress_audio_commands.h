#pragma once
// The Compress stage's audio track table: what happens to each audio track
// of a file, and a file's own choice for one of its tracks. The choices live
// in the file's override under "audio_track_overrides", so the effective
// settings (and through them the queue, the preview and the sample) see them.

#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

// get_compress_audio_tracks(path): {encode_enabled, queued, tracks}, one row
// per probed audio track. A queued file shows its job.
dispatch::CommandResult get_compress_audio_tracks(dispatch::CommandContext& context, const dispatch::PathArgs& args);

struct SetCompressAudioOverrideArgs {
    std::string path;
    std::int64_t track_index = 0;
    std::optional<nlohmann::json> choice;
};

// set_compress_audio_override(path, trackIndex, choice): stores the choice
// for the track (null or no choice removes it); the member and then the
// file's override go when nothing is left in them. Answers null; a queued
// file and a path never scanned are refused.
dispatch::CommandResult set_compress_audio_override(dispatch::CommandContext& context,
                                                    const SetCompressAudioOverrideArgs& args);

}  // namespace qb::commands
