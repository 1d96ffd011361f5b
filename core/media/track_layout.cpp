/*
 * Reduces each track to a comparable key and pairs the tracks of two files whose keys are equal.
 * Each file becomes a sorted map from key to track indices; the pairing walks the source's map and
 * looks each key up in the target's. Titles and flags are not part of a key, so tracks that differ
 * only in these still pair.
 */
#include "core/media/track_layout.h"

#include <algorithm>

#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"

namespace qb::media {

namespace {

std::string layout_language(std::string_view language) {
    return support::to_ascii_lower(support::trim_unicode(language));
}

LayoutKey audio_key(const AudioTrack& track) {
    const AudioKind kind = track.first_verdict ? track.first_verdict->kind : track.kind;
    return LayoutKey{
        .track_type = "audio",
        .language = layout_language(track.language),
        .codec = support::to_ascii_lower(track.codec),
        .channels = track.channels,
        .kind = std::string(audio_kind_text(kind)),
        .is_duplicate = false,
    };
}

// A repeated track gets a key apart from the track it repeats, so it doesn't change the count or
// the order under that one's key.
LayoutKey subtitle_key(const SubtitleTrack& track) {
    const SubtitleKind kind = track.first_verdict ? track.first_verdict->kind : track.kind;
    return LayoutKey{
        .track_type = "subtitle",
        .language = layout_language(track.language),
        .codec = support::to_ascii_lower(track.codec),
        .channels = 0,
        .kind = std::string(subtitle_kind_text(kind)),
        .is_duplicate = track.duplicate_of.has_value(),
    };
}

}  // namespace

TrackLayout track_layout_signature(const ProbedFile& file) {
    // Appending in file order keeps each list in file order without a
    // separate stable sort.
    TrackLayout layout;
    for (const AudioTrack& track : file.audio_tracks) {
        layout[audio_key(track)].push_back(track.track_index);
    }
    for (const SubtitleTrack& track : file.subtitle_tracks) {
        if (track.is_external) continue;
        layout[subtitle_key(track)].push_back(track.track_index);
    }
    return layout;
}

TrackPairing match_track_layouts(const ProbedFile& source, const ProbedFile& target) {
    const TrackLayout target_layout = track_layout_signature(target);
    const TrackLayout source_layout = track_layout_signature(source);
    TrackPairing pairs;
    for (const auto& [key, source_tracks] : source_layout) {
        const auto found = target_layout.find(key);
        // The size check also keeps found->second[i] in range below. Source tracks 1 and 2 against
        // target tracks 2 and 3 give (1, 2) and (2, 3); against a single target track the key is
        // skipped, as nothing tells which of the two it matches.
        if (found == target_layout.end() || found->second.size() != source_tracks.size()) continue;
        for (std::size_t i = 0; i < source_tracks.size(); ++i) {
            pairs.emplace_back(source_tracks[i], found->second[i]);
        }
    }
    return pairs;
}

}  // namespace qb::media
