#pragma once
// Which subtitle tracks an encode writes, which one it burns into the
// picture, which output subtitle stream is the default, and whether an MP4
// output has to become MKV to carry picture-based subtitles.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encode/encode_settings.h"
#include "core/media/track_plan.h"

namespace qb::encode {

// A subtitle file attached to the video and written beside its tracks.
struct ExternalSubtitleFile {
    // For a VobSub pair, its .idx.
    std::string path;
    std::string title;
    std::string language;
    media::TrackFlags flags;
    std::int64_t sync_offset_ms = 0;

    bool operator==(const ExternalSubtitleFile&) const = default;
};

using TrackRef = std::reference_wrapper<const media::TrackAnalysis>;

struct SubtitlePlan {
    // Written as subtitle streams, in the file's order.
    std::vector<TrackRef> kept;
    // Burnt into the picture; never also in `kept`.
    std::optional<TrackRef> burn_in;
};

// The subtitle track of an analysis, or null for an audio one.
const media::SubtitleTrack* subtitle_of(const media::TrackAnalysis& analysis);
// Kept: pending, or not marked for removal.
bool is_kept(const media::TrackAnalysis& analysis);

SubtitlePlan plan_subtitles(const std::vector<media::TrackAnalysis>& tracks, const EncodeSettings& settings);
// "first" or "foreign" among the entries neither removed nor pending.
std::optional<TrackRef> pick_burn_in_track(const std::vector<TrackRef>& entries, std::string_view value);

// A ".sup" file or an ".idx"/".sub" pair.
bool is_picture_subtitle_file(std::string_view path);

struct ResolvedContainer {
    EncodeSettings settings;
    std::optional<std::string> note;
};
// MP4 turns into MKV when it would have to carry picture-based subtitles.
ResolvedContainer resolve_output_container(const EncodeSettings& settings,
                                           const std::vector<media::TrackAnalysis>& tracks,
                                           const std::vector<ExternalSubtitleFile>& external);

// The "default" disposition of each output subtitle stream that receives
// metadata: kept tracks that aren't pending, then the external files when
// they are written.
std::vector<bool> subtitle_default_flags(const std::vector<TrackRef>& kept,
                                         const std::vector<ExternalSubtitleFile>& external, bool include_external,
                                         std::string_view sub_default_track, std::string_view preferred_language);

// ffmpeg's disposition value of a flag set ("default+forced"), "0" when no
// flag is on so that a copied stream loses flags it had.
std::string disposition_flags(const media::TrackFlags& flags);

}  // namespace qb::encode
