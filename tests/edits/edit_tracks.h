/*
 * Turns a few decisions about one track into the structures an edit request takes, so that a test
 * spells out only what it changes. An Edit is filled by named fields and handed to the audio or
 * subtitle builder, which copies it into a TrackAnalysis; a video track has no Edit and is
 * returned bare.
 */
#pragma once
// Planned track edits for the edit-writing tests.

#include <cstdint>
#include <optional>
#include <string>

#include "core/edits/edit_command_lines.h"
#include "core/media/track_plan.h"

namespace qb::edits::test_tracks {

struct Edit {
    std::string name{};
    std::optional<std::string> language{};
    media::TrackFlags flags{};
    bool remove = false;
    bool pending = false;
    // Used by subtitle() alone: audio() does not read it.
    std::int64_t sync_offset_ms = 0;
    // What of the above the user set themselves.
    media::OwnEdits own{};
};

inline media::TrackAnalysis audio(std::int64_t id, std::uint32_t number, Edit edit = {}) {
    media::AudioTrack track{.track_index = id, .audio_number = number};
    return {.track = track,
            .planned_name = edit.name,
            .planned_language = edit.language,
            .flags = edit.flags,
            .remove = edit.remove,
            .pending = edit.pending,
            .own_edits = edit.own};
}

inline media::TrackAnalysis subtitle(std::int64_t id, std::uint32_t number, Edit edit = {}) {
    // The offset goes into the track itself, the other decisions beside it in the analysis.
    media::SubtitleTrack track{.track_index = id, .subtitle_number = number, .sync_offset_ms = edit.sync_offset_ms};
    return {.track = track,
            .planned_name = edit.name,
            .planned_language = edit.language,
            .flags = edit.flags,
            .remove = edit.remove,
            .pending = edit.pending,
            .own_edits = edit.own};
}

inline media::VideoTrack video(std::int64_t id, std::uint32_t number) {
    return {.codec = "h264", .track_index = id, .video_number = number};
}

}  // namespace qb::edits::test_tracks
