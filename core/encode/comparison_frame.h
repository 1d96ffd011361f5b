#pragma once
// One still of a video as a PNG, for the before-and-after comparison of a
// sample encode: "after" straight from the encoded sample, "before" from the
// source shaped like the encode (its crop, size and padding) but not encoded.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/media/media_model.h"
#include "core/tools/tool_lookup.h"

namespace qb::encode {

using FrameSize = std::pair<std::int64_t, std::int64_t>;

// The ffmpeg arguments (after the program) of the frame at `offset_ms`
// (negative: the start) through the extra filters, scaled to `size` when one
// is given and converted for display as the video track needs.
// `libplacebo` says whether the graphics card can map a Dolby Vision picture
// without a compatible base layer; without it such a picture is taken as it is.
std::vector<std::string> comparison_frame_args(const std::string& path, std::int64_t offset_ms,
                                               const std::optional<media::VideoTrack>& video,
                                               const std::vector<std::string>& extra_filters,
                                               const std::optional<FrameSize>& size, bool libplacebo);

// Runs that command: the bytes of one PNG image, or the reason in the
// comparison's own words.
std::expected<std::string, std::string> comparison_frame_png(const tools::ToolPaths& tools, const std::string& path,
                                                             std::int64_t offset_ms,
                                                             const std::optional<media::VideoTrack>& video,
                                                             const std::vector<std::string>& extra_filters,
                                                             const std::optional<FrameSize>& size);

}  // namespace qb::encode
