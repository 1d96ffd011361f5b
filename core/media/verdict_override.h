#pragma once
// The user overruling the classifier: a new kind for one audio or subtitle
// track, with the first automatic verdict kept beside it and the file's track
// plan rebuilt; and the sample of a subtitle track's cues the inspector shows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/media_model.h"
#include "core/media/track_plan.h"

namespace qb::media {

// The kinds the user may choose for a subtitle track, in offering order;
// "unknown" is not offered.
std::array<std::string_view, 6> subtitle_kind_options();

// Gives the file's first audio track with `track_index` the kind `kind` with
// confidence 1.0, saves the automatic verdict on the first override only,
// records the override in the evidence, and returns the file's new plan.
// Error (nothing changed): "no audio track with index N".
std::expected<std::vector<TrackAnalysis>, std::string> set_audio_kind(ProbedFile& file, std::int64_t track_index,
                                                                      AudioKind kind,
                                                                      std::string_view preferred_language,
                                                                      const TrackPlanOptions& options);

// The same for a subtitle track; also clears the label conflict, and keeps
// the hearing-impaired reading of an SDH track made commentary.
// Error (nothing changed): "no subtitle track with index N".
std::expected<std::vector<TrackAnalysis>, std::string> set_subtitle_kind(ProbedFile& file, std::int64_t track_index,
                                                                         SubtitleKind kind,
                                                                         std::string_view preferred_language,
                                                                         const TrackPlanOptions& options);

// One cue as the subtitle inspector shows it.
struct InspectorCue {
    // clock_text of the start.
    std::string time{};
    // The cue's text, or a placeholder for an unread picture.
    std::string text{};
    // The start as stored (may be negative after an offset).
    std::int64_t time_ms = 0;

    bool operator==(const InspectorCue&) const = default;
};

constexpr auto json_keys(std::type_identity<InspectorCue>) {
    using support::key;
    return support::json_record<InspectorCue>("InspectorCue", key("time_ms", &InspectorCue::time_ms),
                                              key("time", &InspectorCue::time), key("text", &InspectorCue::text));
}

// The text shown for a picture cue that OCR did not read.
inline constexpr std::string_view unread_picture_cue_text = "(image-based track, no OCR text sampled)";

// At most `sample_size` cues of the track, evenly spread and in order.
std::vector<InspectorCue> inspector_cues(const SubtitleTrack& track, std::size_t sample_size);

}  // namespace qb::media
