/*
 * Applies a user's choice of kind to one track and samples cues for the inspector. Both setters
 * take the same path: find the track, save its automatic verdict once, overwrite the kind and
 * confidence, add an evidence line, and then plan the whole file again. They change the ProbedFile
 * in place, so plan_tracks has to come last to see the new kind. inspector_cues only reads its
 * track.
 */
#include "core/media/verdict_override.h"

#include <algorithm>

#include "core/media/clock_text.h"
#include "core/media/ocr_sampling.h"

namespace qb::media {

namespace {

// Returns a pointer into the vector, valid only until the vector reallocates or the element is
// removed. With duplicate indexes the first track wins; null means no match.
template <class Track>
Track* find_track(std::vector<Track>& tracks, std::int64_t track_index) {
    const auto found = std::ranges::find(tracks, track_index, &Track::track_index);
    return found == tracks.end() ? nullptr : &*found;
}

}  // namespace

// The array size is part of the return type, so offering another kind means changing it here and
// in the header.
std::array<std::string_view, 6> subtitle_kind_options() {
    return {subtitle_kind_text(SubtitleKind::Full),
            subtitle_kind_text(SubtitleKind::Sdh),
            subtitle_kind_text(SubtitleKind::ForeignLanguage),
            subtitle_kind_text(SubtitleKind::OnScreenText),
            subtitle_kind_text(SubtitleKind::OnScreenSdhText),
            subtitle_kind_text(SubtitleKind::Commentary)};
}

std::expected<std::vector<TrackAnalysis>, std::string> set_audio_kind(ProbedFile& file, std::int64_t track_index,
                                                                      AudioKind kind,
                                                                      std::string_view preferred_language,
                                                                      const TrackPlanOptions& options) {
    AudioTrack* track = find_track(file.audio_tracks, track_index);
    if (track == nullptr) {
        return std::unexpected("no audio track with index " + std::to_string(track_index));
    }
    // Later overrides keep the automatic verdict the first one saved.
    if (!track->first_verdict) {
        // This must run before the fields below are overwritten. evidence_count is taken before
        // the override line is added, so it marks where the automatic evidence ends: with 3
        // sentences it stays 3, even when two overrides have made the list 5 long.
        track->first_verdict = AudioFirstVerdict{
            .confidence = track->confidence,
            .evidence_count = track->evidence.size(),
            .kind = track->kind,
        };
    }
    track->kind = kind;
    track->confidence = 1.0;
    track->evidence.push_back("manually overridden to " + std::string(audio_kind_text(kind)) + " by user");
    return plan_tracks(file, preferred_language, options);
}

std::expected<std::vector<TrackAnalysis>, std::string> set_subtitle_kind(ProbedFile& file, std::int64_t track_index,
                                                                         SubtitleKind kind,
                                                                         std::string_view preferred_language,
                                                                         const TrackPlanOptions& options) {
    SubtitleTrack* track = find_track(file.subtitle_tracks, track_index);
    if (track == nullptr) {
        return std::unexpected("no subtitle track with index " + std::to_string(track_index));
    }
    if (!track->first_verdict) {
        // label_conflict and sdh_text are saved too, because the steps below can change both.
        track->first_verdict = SubtitleFirstVerdict{
            .confidence = track->confidence,
            .evidence_count = track->evidence.size(),
            .kind = track->kind,
            .label_conflict = track->label_conflict,
            .sdh_text = track->sdh_text,
        };
    }
    // An SDH track made commentary keeps its hearing-impaired flag in the
    // plan through sdh_text.
    if (kind == SubtitleKind::Commentary &&
        (track->kind == SubtitleKind::Sdh || track->kind == SubtitleKind::OnScreenSdhText)) {
        // The condition looks at the old kind, so this has to happen before kind is assigned.
        track->sdh_text = true;
    }
    track->kind = kind;
    track->confidence = 1.0;
    track->label_conflict = false;
    track->evidence.push_back("manually reclassified to " + std::string(subtitle_kind_text(kind)) +
                              " via Inspect subtitles");
    return plan_tracks(file, preferred_language, options);
}

std::vector<InspectorCue> inspector_cues(const SubtitleTrack& track, std::size_t sample_size) {
    std::vector<InspectorCue> sample;
    // The positions index the cues without a bounds check, so each must be below
    // track.cues.size().
    for (std::size_t position : media::ocr_sample_indices(track.cues.size(), sample_size)) {
        const media::SubtitleCue& cue = track.cues[position];
        std::string text = cue.text;
        // An empty cue of a text track stays empty; only image-based tracks get the placeholder.
        if (text.empty() && track.is_image_based) text = unread_picture_cue_text;
        sample.push_back(
            InspectorCue{.time = clock_text(cue.start_ms), .text = std::move(text), .time_ms = cue.start_ms});
    }
    return sample;
}

}  // namespace qb::media
