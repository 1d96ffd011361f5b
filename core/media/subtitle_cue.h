#pragma once
// One timed piece of subtitle text: the cue type every subtitle reader,
// the classifier and the media model share.

#include <cstdint>
#include <string>

namespace qb::media {

struct SubtitleCue {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    // Lines separated by a single "\n".
    std::string text{};
    // Carried along for cues decoded from PGS pictures; 0 for every other cue.
    std::uint32_t max_object_height = 0;
    std::uint32_t object_area = 0;

    bool operator==(const SubtitleCue&) const = default;
};

}  // namespace qb::media
