/*
 * Tells picture subtitles from other files by name, and for VobSub also by whether both halves
 * exist on disk.
 */
#include "core/subtitles/subtitle_files.h"

#include <string>
#include <system_error>

#include "core/subtitles/file_checks.h"
#include "core/support/unicode_case.h"

namespace qb::subtitles {

std::optional<VobSubPairPaths> find_vobsub_pair(const std::filesystem::path& path) {
    const std::string extension = support::to_ascii_lower(path.extension().string());
    // extension() includes the dot, while replace_extension() below adds it itself.
    if (extension != ".idx" && extension != ".sub") return std::nullopt;
    VobSubPairPaths pair{.idx = path, .sub = path};
    pair.idx.replace_extension("idx");
    pair.sub.replace_extension("sub");
    if (!names_regular_file(pair.idx) || !names_regular_file(pair.sub)) return std::nullopt;
    return pair;
}

bool is_picture_subtitle_file(const std::filesystem::path& path) {
    // The whole path is tested, as extension() is empty for a file named just ".sup".
    if (support::to_ascii_lower(path.string()).ends_with(".sup")) return true;
    return find_vobsub_pair(path).has_value();
}

}  // namespace qb::subtitles
