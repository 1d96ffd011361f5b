#pragma once
// One timed piece of subtitle text: the cue type every subtitle reader,
// the classifier and the media model share.

#include <cstdint>
#include <string>

#include "core/support/json_binding.h"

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

// A cue as the page edits and lines it up: its times and text.
constexpr auto json_keys(std::type_identity<SubtitleCue>) {
    using support::key;
    return support::json_record<SubtitleCue>("SubtitleCue", key("start_ms", &SubtitleCue::start_ms),
                                             key("end_ms", &SubtitleCue::end_ms), key("text", &SubtitleCue::text));
}

}  // namespace qb::media
