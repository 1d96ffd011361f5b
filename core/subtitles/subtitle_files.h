#pragma once
// Subtitle files that lie beside a video.

#include <filesystem>
#include <optional>

namespace qb::subtitles {

// Both halves of a VobSub subtitle: the index text and the picture data.
struct VobSubPairPaths {
    std::filesystem::path idx{};
    std::filesystem::path sub{};

    bool operator==(const VobSubPairPaths&) const = default;
};

// For a path whose extension is "idx" or "sub" (any letter case): the paths
// with the extension replaced by "idx" and by "sub", when both name regular
// files (links followed). Nothing for any other path or an incomplete pair.
std::optional<VobSubPairPaths> find_vobsub_pair(const std::filesystem::path& path);

// Whether an attached subtitle holds pictures: a ".sup" name (any case), or
// one half of a complete VobSub pair (a lone ".sub" is a text format).
bool is_picture_subtitle_file(const std::filesystem::path& path);

}  // namespace qb::subtitles
