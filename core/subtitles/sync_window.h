#pragma once
// The minute of video the sync view shows: 60 seconds placed near a
// requested point of the video and moved to where cues are, so that the user
// never gets an empty minute when the track has cues nearby.

#include <array>
#include <cstdint>
#include <vector>

#include "core/media/subtitle_cue.h"

namespace qb::subtitles {

struct SyncWindow {
    std::int64_t start_ms = 0;
    std::int64_t len_ms = 0;

    bool operator==(const SyncWindow&) const = default;
};

inline constexpr std::int64_t sync_window_ms = 60'000;

// The seven sections the sync view offers, as fractions of the duration;
// section k asks for entry k mod 7, no section for the first.
inline constexpr std::array<double, 7> sync_section_fractions = {0.2, 0.45, 0.7, 0.33, 0.58, 0.85, 0.1};

// The window for a track's cues (only their starts count), the video's
// duration (0 or less when unknown) and a fraction of it (clamped to 0..1,
// NaN as 0). Never fails.
SyncWindow sync_window(const std::vector<media::SubtitleCue>& cues, std::int64_t duration_ms, double fraction);

// How many cues start inside the window (start included, end excluded).
std::size_t cues_in_window(const std::vector<media::SubtitleCue>& cues, const SyncWindow& window);

}  // namespace qb::subtitles
