/*
 * Picks ffmpeg's extra output arguments by the target container first, and by the codec only for
 * mkv.
 */
#include "core/media/dolby_vision_mux.h"

#include "core/support/unicode_case.h"

namespace qb::media {

std::vector<std::string> dolby_vision_mux_args(bool has_configuration, std::string_view codec,
                                               std::string_view extension) {
    if (!has_configuration || extension.empty()) return {};
    const std::string container = support::to_ascii_lower(extension);
    if (container == "mp4" || container == "m4v" || container == "mov") return {"-strict", "unofficial"};
    const std::string lower_codec = support::to_ascii_lower(codec);
    // The codec is matched by substring, so a longer text such as "H.265 / HEVC" counts as well as
    // "hevc".
    if (container == "mkv" &&
        (lower_codec.find("hevc") != std::string::npos || lower_codec.find("h.265") != std::string::npos)) {
        return {"-tag:v:0", "hvc1"};
    }
    return {};
}

}  // namespace qb::media
