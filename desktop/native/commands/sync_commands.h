#pragma once
// The subtitle sync view's commands: what it shows of a track (its cues, the
// stretch to preview, its offset), the preview stream itself, and the
// pictures of a picture track within a stretch.

#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

struct GetSyncSessionArgs {
    std::string path;
    std::int64_t track_index = 0;
    std::optional<std::uint64_t> section;
};

// get_sync_session(path, trackIndex, section?): the track's cues, the
// stretch of the film centred on one of seven points ("section" mod 7), the
// offset and its bound, whether the pictures can be shown, the preview's
// audio and the media type it is played under. Reads only.
dispatch::CommandResult get_sync_session(dispatch::CommandContext& context, const GetSyncSessionArgs& args);

struct GetSyncImagesArgs {
    std::string path;
    std::int64_t track_index = 0;
    std::int64_t start_ms = 0;
    std::int64_t len_ms = 0;
};

// get_sync_images(path, trackIndex, startMs, lenMs): the track's pictures in
// the stretch, each with its frame size, a Base64 RGBA palette and Base64
// bitmaps of palette indices.
dispatch::CommandResult get_sync_images(dispatch::CommandContext& context, const GetSyncImagesArgs& args);

struct StartSyncPreviewArgs {
    std::string path;
    std::int64_t start_ms = 0;
    std::int64_t len_ms = 0;
    std::string token;
    std::shared_ptr<shell::Channel> channel;
};

// start_sync_preview(path, startMs, lenMs, token, channel): streams the
// stretch as fragmented MP4, one binary channel message per read of
// ffmpeg's output, and answers null once the stream has ended. It ends early
// when stop_sync_preview names its token, when another preview starts, when
// the file leaves the session or when the page can no longer take messages;
// ffmpeg is killed then. A stop that overtook its start makes the start
// answer null at once.
dispatch::Answered<void> start_sync_preview(dispatch::CommandContext& context, const StartSyncPreviewArgs& args);

struct StopSyncPreviewArgs {
    std::string token;
};

// stop_sync_preview(token): stops the preview with this token, or remembers
// the token for a start still on its way. Answers null.
dispatch::Answered<void> stop_sync_preview(dispatch::CommandContext& context, const StopSyncPreviewArgs& args);

}  // namespace qb::commands
