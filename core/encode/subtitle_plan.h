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

#include "core/encode/encode_options.h"
#include "core/encode/encode_settings.h"
#include "core/media/track_plan.h"
#include "core/subtitles/subtitle_files.h"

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

// `options` is the settings' typed reading.
SubtitlePlan plan_subtitles(const std::vector<media::TrackAnalysis>& tracks, const EncodeSettings& settings,
                            const EncodeOptions& options);
// "first" or "foreign" among the entries neither removed nor pending.
std::optional<TrackRef> pick_burn_in_track(const std::vector<TrackRef>& entries, BurnIn choice);

// A ".sup" file or one half of an ".idx"/".sub" pair that is really there.
using subtitles::is_picture_subtitle_file;

inline constexpr std::string_view picture_burn_in_text =
    "Picture-based subtitles (PGS or VobSub) can't be burnt in. Burn in a text subtitle, or keep this one as a "
    "track.";
inline constexpr std::string_view retimed_picture_burn_in_text =
    "A re-timed picture-based subtitle can't be burnt in. Burn in a text subtitle, or keep this one as a track.";

// Why the burn-in these settings choose among the tracks can't be done (the
// chosen track holds pictures, which the subtitles filter can't draw), or
// none: no burn-in, a passthrough encode, or a text track.
std::optional<std::string> burn_in_refusal(const std::vector<media::TrackAnalysis>& tracks,
                                           const EncodeSettings& settings);

struct ResolvedContainer {
    EncodeSettings settings;
    std::optional<std::string> note;
};
// MP4 turns into MKV when it would have to carry picture-based subtitles.
ResolvedContainer resolve_output_container(const EncodeSettings& settings,
                                           const std::vector<media::TrackAnalysis>& tracks,
                                           const std::vector<ExternalSubtitleFile>& external);

// The "default" disposition of each output subtitle stream that receives
// metadata: kept tracks that aren't pending, then the external files
// written (none when they aren't).
std::vector<bool> subtitle_default_flags(const std::vector<TrackRef>& kept,
                                         const std::vector<ExternalSubtitleFile>& written_external,
                                         DefaultSubtitle choice, std::string_view preferred_language);

}  // namespace qb::encode
