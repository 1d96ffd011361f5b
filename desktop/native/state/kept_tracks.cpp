/*
 * Splits the planned tracks in two: those with an index of zero or above are kept as they are,
 * even when marked for removal, while attached files go into a list of their own with their
 * planned name, language, flags and offset.
 */
#include "desktop/native/state/kept_tracks.h"

#include <algorithm>

#include "core/session/track_choices.h"

namespace qb::state {

KeptTracks filter_kept_tracks(const std::vector<media::TrackAnalysis>& tracks,
                              const std::vector<session::ExternalSubtitle>& attached) {
    KeptTracks kept;
    for (const auto& track : tracks) {
        if (session::planned_track_index(track) >= 0) kept.tracks.push_back(track);
    }
    for (const auto& file : attached) {
        const auto entry = std::ranges::find_if(tracks, [&](const media::TrackAnalysis& track) {
            return session::planned_track_index(track) == file.track_index && !track.remove && !track.pending;
        });
        // An attachment is left out when its track is removed, pending or absent from the plan.
        if (entry == tracks.end()) continue;
        kept.external_subtitles.push_back({
            .path = file.path,
            .name = entry->planned_name,
            .language =
                entry->planned_language && !entry->planned_language->empty() ? *entry->planned_language : file.language,
            .flags = entry->flags,
            .track_index = file.track_index,
            .sync_offset_ms = edits::subtitle_sync_offset(*entry),
        });
    }
    return kept;
}

}  // namespace qb::state
