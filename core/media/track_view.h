#pragma once
// The JSON the page sees for tracks: a planned track, a track still being
// classified, and a file whose probe failed. Every view is a generic JSON
// object (its keys reach the page in ascending byte order); every key is
// always present, absent values are null, and a float that is not finite is
// null.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/media/track_plan.h"

namespace qb::media {

// The evidence sentence of a subtitle track that classification did not read
// because the plan removes it for its language.
inline constexpr std::string_view not_scanned_for_removal_evidence =
    "Not scanned \u2014 this track is set to be removed because it is not in your preferred "
    "language. Scan it if you want a verdict.";

// A float as a JSON number, or null when it is not finite.
nlohmann::json json_float(double value);

// One planned track: action, codec, confidence, evidence, the six flags,
// language (the planned one when set), name, pending, selector, verdict and
// the subtitle findings (duplicate, wording differences, split, suggested
// language, reading state). Reads only.
nlohmann::json track_view(const TrackAnalysis& analysis);

// A probed track whose classification has not finished. The scan passes the
// channel count and layout for audio tracks and neither for subtitles; a
// missing one is null.
nlohmann::json scanning_track_view(std::string_view track_type, std::int64_t track_index, std::string_view language,
                                   std::string_view codec, std::string_view name, std::optional<std::int64_t> channels,
                                   std::optional<std::string_view> channel_layout);

// The placeholder view of a probed track, taken from the track itself.
nlohmann::json scanning_track_view(const AudioTrack& track);
nlohmann::json scanning_track_view(const SubtitleTrack& track);

// The whole result of a file whose probe failed; the error text unchanged.
nlohmann::json file_error_view(std::string_view path, std::string_view error);

}  // namespace qb::media
