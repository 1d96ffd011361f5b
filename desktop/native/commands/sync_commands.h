#pragma once
// The subtitle sync view's commands: what it shows of a track (its cues, the
// stretch to preview, its offset), the preview stream itself, and the
// pictures of a picture track within a stretch.

#include "desktop/native/dispatch/command.h"

namespace qb::commands {

// get_sync_session(path, trackIndex, section?): the track's cues, the
// stretch of the film centred on one of seven points ("section" mod 7), the
// offset and its bound, whether the pictures can be shown, the preview's
// audio and the media type it is played under. Reads only.
dispatch::CommandResult get_sync_session(dispatch::CommandContext& context);

// get_sync_images(path, trackIndex, startMs, lenMs): the track's pictures in
// the stretch, each with its frame size, a Base64 RGBA palette and Base64
// bitmaps of palette indices.
dispatch::CommandResult get_sync_images(dispatch::CommandContext& context);

// start_sync_preview(path, startMs, lenMs, token, channel): streams the
// stretch as fragmented MP4, one binary channel message per read of
// ffmpeg's output, and answers null once the stream has ended. It ends early
// when stop_sync_preview names its token, when another preview starts, when
// the file leaves the session or when the page can no longer take messages;
// ffmpeg is killed then. A stop that overtook its start makes the start
// answer null at once.
dispatch::CommandResult start_sync_preview(dispatch::CommandContext& context);

// stop_sync_preview(token): stops the preview with this token, or remembers
// the token for a start still on its way. Answers null.
dispatch::CommandResult stop_sync_preview(dispatch::CommandContext& context);

}  // namespace qb::commands
