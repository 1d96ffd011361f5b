#include "core/write/kept_tracks.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "core/session/track_choices.h"

namespace qb::write {

KeptTracks filter_kept_tracks(const std::vector<media::TrackAnalysis>& tracks,
                              const std::vector<session::ExternalSubtitle>& attached) {
    const auto entry_of = [&tracks](std::int64_t track_index) {
        return std::ranges::find_if(tracks, [&](const media::TrackAnalysis& track) {
            return session::planned_track_index(track) == track_index;
        });
    };
    const auto written = [&](std::int64_t track_index) {
        const auto entry = entry_of(track_index);
        return entry != tracks.end() && !entry->remove && !entry->pending;
    };
    // The tracks that stay because what replaces them is not written.
    std::set<std::int64_t> restored;
    for (const auto& file : attached) {
        if (file.replaces && !written(file.track_index)) restored.insert(*file.replaces);
    }

    // The attached files an attached file stands in for, nearest first.
    const auto made_from = [&attached](const session::ExternalSubtitle& copy) {
        std::vector<std::string> paths;
        std::optional<std::int64_t> next = copy.replaces;
        while (next && *next < 0 && paths.size() < attached.size()) {
            const auto original = std::ranges::find(attached, *next, &session::ExternalSubtitle::track_index);
            if (original == attached.end()) break;
            paths.push_back(original->path);
            next = original->replaces;
        }
        return paths;
    };

    KeptTracks kept;
    for (const auto& track : tracks) {
        if (session::planned_track_index(track) < 0) continue;
        kept.tracks.push_back(track);
        if (restored.contains(session::planned_track_index(track))) kept.tracks.back().remove = false;
    }
    for (const auto& file : attached) {
        if (!written(file.track_index) && !restored.contains(file.track_index)) continue;
        const auto entry = entry_of(file.track_index);
        if (entry == tracks.end()) continue;
        kept.external_subtitles.push_back({
            .path = file.clean_copy.value_or(file.path),
            .attached_path = file.clean_copy ? file.path : std::string(),
            .name = entry->planned_name,
            .language =
                entry->planned_language && !entry->planned_language->empty() ? *entry->planned_language : file.language,
            .flags = entry->flags,
            .track_index = file.track_index,
            .sync_offset_ms = edits::subtitle_sync_offset(*entry),
            .made_from = made_from(file),
        });
    }
    return kept;
}

}  // namespace qb::write
