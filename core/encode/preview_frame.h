#pragma once
// One still of a source as its encode will shape it, for the Compress
// stage's frame preview.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/encode/encode_settings.h"
#include "core/media/media_model.h"
#include "core/tools/tool_lookup.h"

namespace qb::encode {

// The frame at `seek_ms` (negative: the start) through the encode's video
// filters for `settings` and the crop (none without settings), converted
// for display as the video track needs and shrunk to at most 960 pixels
// wide: the bytes of one JPEG image. Fails with ffmpeg's own words.
std::expected<std::string, std::string> encode_preview_frame(const tools::ToolPaths& tools,
                                                             const std::string& source_path, std::int64_t seek_ms,
                                                             const std::optional<EncodeSettings>& settings,
                                                             const std::optional<std::string>& auto_crop,
                                                             const std::optional<media::VideoTrack>& video);

// The ffmpeg arguments of that frame, after the program.
std::vector<std::string> preview_frame_args(const std::string& source_path, std::int64_t seek_ms,
                                            const std::vector<std::string>& filters);

// The preview's seek for position `index` of ten spread over the file:
// duration × min((index + 0.5) / 10, 0.98), cut to whole milliseconds.
std::int64_t preview_seek_ms(std::int64_t duration_ms, std::uint64_t index);

}  // namespace qb::encode
