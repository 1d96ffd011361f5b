#pragma once
// Probed subtitle tracks as extraction reads them (number, codec,
// pictures), and the cancel flag of a run nobody cancels.

#include <cstdint>
#include <string>

#include "core/media/media_model.h"
#include "core/support/cancel.h"

namespace qb::subtitles {

inline const support::Cancel never;

inline media::SubtitleTrack track(std::int64_t track_index, std::string codec, bool is_image_based) {
    return {.codec = std::move(codec), .track_index = track_index, .is_image_based = is_image_based};
}

}  // namespace qb::subtitles
