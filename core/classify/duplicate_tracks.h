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

// Whether two subtitle tracks may be one track stored twice, judged before
// anything of their cues is compared: the same language label (byte for
// byte), the same storage (pictures or text), and kinds that don't tell them
// apart. SDH is never a copy of dialogue without it, nor forced subtitles
// of full ones, nor commentary of either; a track without a verdict may be a
// copy of any. Organise asks it before it walks two tracks' cues, the health
// check before it compares their header counts, so that a file Organise has
// written, whose labels say the kinds it found, is judged the same way.
bool may_be_copies(const media::SubtitleTrack& a, const media::SubtitleTrack& b);

// Marks the later track of every matching pair of read tracks that may be
// copies as a copy of the earliest track it matches, with one "duplicate of
// track " evidence line and what differs.
void find_duplicate_tracks(std::vector<media::SubtitleTrack>& tracks);

}  // namespace qb::classify
