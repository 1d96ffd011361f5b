#pragma once
// What the subtitle sync view reads from a scanned file: the audio its
// preview carries and where a picture track's pictures can be read.

#include <cstdint>
#include <optional>

#include "core/media/media_model.h"
#include "core/session/session_file.h"
#include "core/subtitles/sync_preview_images.h"

namespace qb::state {

// The track_index of the audio the preview carries: the planned default
// among the kept audio tracks, else the first kept one, else the file's
// first audio track (even one to be removed); none for a silent file.
std::optional<std::int64_t> choose_preview_audio(const session::SessionFile& file);

// Where the track's pictures can be read: an embedded PGS or VobSub stream,
// or an attached .sup or .idx file. None for a text track or anything else.
std::optional<subtitles::SubtitlePictureSource> subtitle_picture_source(const session::SessionFile& file,
                                                                        const media::SubtitleTrack& track);

}  // namespace qb::state
