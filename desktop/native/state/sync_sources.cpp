/*
 * Picks, from the scanned record passed in, the audio track a preview carries and the place a
 * picture subtitle's images are read from. Both functions only read that record and take no lock,
 * so the caller must keep it from changing during the call.
 */
#include "desktop/native/state/sync_sources.h"

#include <string>
#include <variant>

#include "core/support/unicode_case.h"

namespace qb::state {

std::optional<std::int64_t> choose_preview_audio(const session::SessionFile& file) {
    std::optional<std::int64_t> first_kept;
    for (const auto& analysis : file.tracks) {
        const auto* audio = std::get_if<media::AudioTrack>(&analysis.track);
        if (audio == nullptr || analysis.remove) continue;
        if (analysis.flags.is_default) return audio->track_index;
        // Remembered rather than returned, since a later kept track may be the default: with
        // tracks 1 and 2 kept and 2 the default, the answer is 2.
        if (!first_kept) first_kept = audio->track_index;
    }
    if (first_kept) return first_kept;
    if (!file.probed.audio_tracks.empty()) return file.probed.audio_tracks.front().track_index;
    return std::nullopt;
}

std::optional<subtitles::SubtitlePictureSource> subtitle_picture_source(const session::SessionFile& file,
                                                                        const media::SubtitleTrack& track) {
    if (!track.is_image_based) return std::nullopt;
    // A negative index belongs to an attached subtitle, found by that same index among the
    // external records; its path's ending then decides, in upper or lower case.
    if (track.track_index < 0) {
        for (const auto& record : file.external_subtitles) {
            if (record.track_index != track.track_index) continue;
            const std::string lower = support::to_unicode_lower(record.path);
            if (lower.ends_with(".sup")) return subtitles::SubtitlePictureSource{record.path, 0, false};
            if (lower.ends_with(".idx")) return subtitles::SubtitlePictureSource{record.path, 0, true};
            return std::nullopt;
        }
        return std::nullopt;
    }
    const std::string codec = support::to_unicode_lower(track.codec);
    if (codec.find("pgs") != std::string::npos) {
        return subtitles::SubtitlePictureSource{file.probed.path, track.track_index, false};
    }
    if (codec.find("vobsub") != std::string::npos || codec.find("dvd_sub") != std::string::npos) {
        return subtitles::SubtitlePictureSource{file.probed.path, track.track_index, true};
    }
    return std::nullopt;
}

}  // namespace qb::state
