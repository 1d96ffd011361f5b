#pragma once
// The three command lines that write one file's track edits: an mkvpropedit
// header edit, an mkvmerge remux and an ffmpeg stream copy. Each list starts
// with the tool and holds one argument per entry; nothing is ever joined
// into a shell line.
//
// Terms: a dropped track is marked for removal and not pending; every other
// track is kept; an edited track is neither marked nor pending, and gets its
// planned name, flags and language written. A kept track still waiting for
// Keep or Remove stays as it is, except for the fields the user set on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/media_model.h"
#include "core/media/track_plan.h"

namespace qb::edits {

// A subtitle file to be written into the video, with its track entry's
// planned name, language, flags and timing offset.
struct ExternalSubtitleInput {
    // The file the tools read; for a VobSub pair its .idx.
    std::string path{};
    // The file the user attached, when `path` is a clean copy of it; empty
    // otherwise.
    std::string attached_path{};
    std::string name{};
    // "und" (or empty) writes no particular language.
    std::string language{};
    media::TrackFlags flags{};
    // The attached track's own (negative) index.
    std::int64_t track_index = -1;
    std::int64_t sync_offset_ms = 0;
    // The attached files this one is an edited copy of: their cues reach the
    // output through it, edited and re-timed, so none of them is carried
    // beside the output as a second version.
    std::vector<std::string> made_from{};

    bool operator==(const ExternalSubtitleInput&) const = default;
};

// What the three builders read about a track.
bool is_dropped(const media::TrackAnalysis& track);
bool is_kept(const media::TrackAnalysis& track);
bool is_edited(const media::TrackAnalysis& track);
// 0 for an audio track.
std::int64_t subtitle_sync_offset(const media::TrackAnalysis& track);

// What the three builders write into each track's headers.
using media::written_fields;
using media::WrittenFields;

// mkvpropedit on `target`: an --edit group per edited track (name, the six
// flags, a language when one is planned), the names of `cleared_video_tracks`
// deleted, and the container title when there is one.
std::vector<std::string> mkvpropedit_args(std::string_view mkvpropedit, std::string_view target,
                                          const std::vector<media::TrackAnalysis>& tracks,
                                          const std::vector<media::VideoTrack>& cleared_video_tracks,
                                          const std::optional<std::string>& title);

// mkvmerge writing `output` from `source`: the kept tracks with the edited
// ones' names, flags and languages, re-timed subtitles, then each external
// subtitle as a track of its own.
std::vector<std::string> mkvmerge_remux_args(std::string_view mkvmerge, std::string_view output,
                                             std::string_view source, const std::vector<media::TrackAnalysis>& tracks,
                                             const std::vector<media::VideoTrack>& cleared_video_tracks,
                                             const std::vector<ExternalSubtitleInput>& external_subtitles,
                                             const std::optional<std::string>& title);

// ffmpeg copying every video track, the kept audio and subtitle tracks and
// the external subtitles into `output`, quietly (only errors on stderr). An
// unedited track is written with its own name, where it has one.
// Text subtitles go into MP4, M4V and MOV outputs as mov_text.
std::vector<std::string> ffmpeg_remux_args(std::string_view ffmpeg, std::string_view source,
                                           const std::vector<media::VideoTrack>& video_tracks,
                                           const std::vector<media::TrackAnalysis>& tracks,
                                           const std::vector<ExternalSubtitleInput>& external_subtitles,
                                           std::string_view output, const std::optional<std::string>& title);

// Milliseconds as ffmpeg seconds with three decimals: -250 gives "-0.250".
std::string offset_seconds_text(std::int64_t milliseconds);

}  // namespace qb::edits
