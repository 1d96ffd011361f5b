#pragma once
// What a stream copy of a Dolby Vision video needs from ffmpeg to keep the
// configuration record readable in the new container.

#include <string>
#include <string_view>
#include <vector>

namespace qb::media {

// Nothing without a configuration record or without an extension; "-strict",
// "unofficial" for mp4, m4v and mov; "-tag:v:0", "hvc1" for an HEVC video
// ("hevc" or "h.265" in its codec text) going into mkv; nothing otherwise.
// The extension is given without its dot; case does not matter.
std::vector<std::string> dolby_vision_mux_args(bool has_configuration, std::string_view codec,
                                               std::string_view extension);

}  // namespace qb::media
