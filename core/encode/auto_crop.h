#pragma once
// Automatic crop: the black bars of a picture, found with ffmpeg's cropdetect
// over a few short stretches of the video, once per file.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/media/media_model.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"

namespace qb::encode {

// Path text (exactly as the page sends it) to the crop found for it: a crop
// text "W:H:X:Y", or none when no believable crop was found.
using CropCache = std::unordered_map<std::string, std::optional<std::string>>;

// The rounding asked of cropdetect: even sizes and offsets, which 4:2:0
// pictures need, without trimming picture rows off (ffmpeg's default of 16
// cuts a 1920x804 picture to 800 rows).
inline constexpr int auto_crop_rounding = 2;

// Where the measuring runs start, in seconds: 0 for a video of at most 8 s,
// else at 10, 25, 40, 55, 70 and 85 percent of its length.
std::vector<double> auto_crop_positions(std::int64_t duration_ms);

// The next piece of `pieces` (split at ":") that parses as a signed 64-bit
// integer, skipping those that don't; none at the end. `next` is the index
// of the next piece to look at and moves past the piece returned.
std::optional<std::int64_t> next_int_field(const std::vector<std::string_view>& pieces, std::size_t& next);

// The crop of the largest area among every "crop=W:H:X:Y" of the given
// cropdetect outputs (the first of equal areas), or none without a match.
std::optional<std::string> largest_reported_crop(const std::vector<std::string>& outputs);

// Whether a crop text is one to apply to a picture of this size: four valid
// numbers, W and H at least 1, and, for a known size, at least half of each
// side kept inside the picture.
bool crop_is_believable(std::string_view crop, std::int64_t width, std::int64_t height);

// What one crop detection found: a crop text or none, and whether the
// finding is one to remember (a file without a known length is not: a later
// call measures again).
struct AutoCropFinding {
    std::optional<std::string> crop{};
    bool keep = true;
};

// Runs the crop detection of the file, touching no cache. Never fails: every
// problem gives none (an implausible crop is logged at WARN). It runs ffmpeg
// several times, so no lock should be held across it. `cancel` kills the
// running ffmpeg and starts no other; a cancelled detection finds none and
// is not one to keep.
AutoCropFinding measure_auto_crop(const tools::ToolPaths& tools, const media::ProbedFile& probe,
                                  const support::Cancel& cancel = {});

// The file's automatic crop through a cache: a cached entry (a none
// included) is the answer; otherwise measure_auto_crop runs and its finding
// is cached when it is one to keep.
std::optional<std::string> detect_auto_crop(CropCache& cache, const tools::ToolPaths& tools, const std::string& path,
                                            const media::ProbedFile& probe);

}  // namespace qb::encode
