#pragma once
// Subtitle tracks that repeat another track of the file: the same lines at
// the same times, perhaps with a few words changed or a line broken into
// cues differently.

#include <cstdint>
#include <vector>

#include "core/media/media_model.h"

namespace qb::classify {

// Start and end times of two copies of a line may differ by this much.
inline constexpr std::int64_t duplicate_slack_ms = 50;

// Marks the later track of every matching pair of read tracks with the same
// language and kind of storage as a copy of the earliest track it matches,
// with one "duplicate of track " evidence line and what differs.
void find_duplicate_tracks(std::vector<media::SubtitleTrack>& tracks);

}  // namespace qb::classify
