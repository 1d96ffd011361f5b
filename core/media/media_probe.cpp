/*
 * Picks the program that reads a file from the installed tools and the path's extension, then
 * hands the probe over to it. The choice opens no file, so a misnamed one goes by its name.
 */
#include "core/media/media_probe.h"

#include "core/media/ffprobe_probe.h"
#include "core/media/mkvmerge_probe.h"
#include "core/support/unicode_case.h"

namespace qb::media {

bool is_matroska_path(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // "film.MKV" gives "mkv" and true; ".mkv" is a name without an extension and gives false.
    if (dot == std::string::npos || dot == 0) return false;
    const std::string extension = support::to_ascii_lower(std::string_view(name).substr(dot + 1));
    return extension == "mkv" || extension == "mka" || extension == "webm";
}

Prober choose_prober(const tools::ToolPaths& tools, const std::string& path) {
    const bool mkvtoolnix = tools.mkvmerge && tools.mkvextract && tools.mkvpropedit;
    const bool ffmpeg = tools.ffmpeg && tools.ffprobe;
    // With both tool sets complete, "a.mp4" goes on to ffprobe; without a complete ffmpeg pair,
    // mkvmerge takes it too.
    if (mkvtoolnix && (is_matroska_path(path) || !ffmpeg)) return Prober::Mkvmerge;
    if (ffmpeg) return Prober::Ffprobe;
    return Prober::None;
}

std::expected<ProbedFile, std::string> probe_media_file(const std::string& path) {
    return probe_media_file(path, tools::tool_paths());
}

std::expected<ProbedFile, std::string> probe_media_file(const std::string& path, const tools::ToolPaths& tools,
                                                        const support::Cancel& cancel) {
    switch (choose_prober(tools, path)) {
    // Mkvmerge is chosen only when its path is set, so the dereference holds; ffprobe stays
    // optional here.
    case Prober::Mkvmerge: return probe_with_mkvmerge(path, *tools.mkvmerge, tools.ffprobe, cancel);
    case Prober::Ffprobe: return probe_with_ffprobe(path, *tools.ffprobe, cancel);
    case Prober::None: break;
    }
    return std::unexpected(std::string(no_prober_error));
}

}  // namespace qb::media
