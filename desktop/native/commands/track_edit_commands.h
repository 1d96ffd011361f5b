#pragma once
// Changing and inspecting one track of a scanned file: one field of its
// planned edit or its verdict, a subtitle track's timing offset, and the
// sample of a subtitle track's cues the inspector shows. Tracks are named by
// their track_index (negative for attached tracks).

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "core/media/verdict_override.h"
#include "desktop/native/commands/track_replies.h"
#include "desktop/native/dispatch/command_binding.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

// The bound of a subtitle offset, ten minutes each way.
inline constexpr std::int64_t max_subtitle_offset_ms = 600'000;

// update_track_field(path, trackIndex, field, value): a verdict change
// ("verdict") re-plans the file and drops the track's name, action and flag
// choices; any other field changes the track's plan entry only and is kept
// as a choice. Answers the tracks, the side files carried and the
// destination. Refuses a queued file, an unknown one and one whose scan is
// still running (its final result would drop the change).
std::expected<TrackEditReply, std::string> apply_track_field(state::AppState& state, const std::string& path,
                                                             std::int64_t track_index, const std::string& field,
                                                             const nlohmann::json& value);

struct UpdateTrackFieldArgs {
    std::string path;
    std::int64_t track_index = 0;
    std::string field;
    nlohmann::json value;
};

dispatch::Answered<TrackEditReply> update_track_field(dispatch::CommandContext& context,
                                                      const UpdateTrackFieldArgs& args);

struct SetSubtitleOffsetArgs {
    std::string path;
    std::int64_t track_index = 0;
    std::int64_t offset_ms = 0;
};

// set_subtitle_offset(path, trackIndex, offsetMs): stores the offset,
// clamped to ±max_subtitle_offset_ms, on the subtitle track and its plan
// entry.
dispatch::Answered<TracksReply> set_subtitle_offset(dispatch::CommandContext& context,
                                                    const SetSubtitleOffsetArgs& args);

struct InspectSubtitleTrackArgs {
    std::string path;
    std::int64_t track_index = 0;
};

// inspect_subtitle_track(path, trackIndex): up to 100 cues of a picture
// track or 40 of a text track, evenly spread, with the track's kind and the
// kinds a user may choose. Changes nothing; a queued or still-scanning file
// may be inspected.
struct SubtitleInspection {
    std::vector<media::InspectorCue> cues;
    std::string current_kind;
    std::vector<std::string> kind_options;
};

constexpr auto json_keys(std::type_identity<SubtitleInspection>) {
    using support::key;
    using I = SubtitleInspection;
    return support::json_record<I>("SubtitleInspection", key("cues", &I::cues), key("current_kind", &I::current_kind),
                                   key("kind_options", &I::kind_options));
}

dispatch::Answered<SubtitleInspection> inspect_subtitle_track(dispatch::CommandContext& context,
                                                              const InspectSubtitleTrackArgs& args);

}  // namespace qb::commands
