#include "desktop/native/scan/disc_rip_step.h"

#include <algorithm>
#include <filesystem>

namespace qb::scan {

namespace {

bool has_video_extension(const std::filesystem::path& path) {
    auto extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == ".mkv" || extension == ".mp4" || extension == ".m4v" || extension == ".avi" ||
           extension == ".mov" || extension == ".ts" || extension == ".webm";
}

}  // namespace

ScanFiles collect_scan_files(std::span<const std::string> paths) {
    ScanFiles files;
    for (const auto& path : paths) {
        std::error_code error;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
            std::vector<std::string> found;
            for (auto it = std::filesystem::recursive_directory_iterator(
                     path, std::filesystem::directory_options::skip_permission_denied, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                if (it->is_regular_file(error) && !it->is_symlink(error) && has_video_extension(it->path()))
                    found.push_back(it->path().string());
            }
            std::ranges::sort(found);
            files.videos.insert(files.videos.end(), found.begin(), found.end());
        } else if (has_video_extension(path)) {
            files.videos.push_back(path);
        } else {
            files.skipped.push_back(path);
        }
    }
    return files;
}

bool looks_like_disc_rip_title(const std::string&) { return false; }

DiscRipResults analyse_scan_disc_rips(state::AppState&, std::span<const std::string>, std::span<const ScanBatchEntry>,
                                      std::span<const ChapterProbe>) {
    return {};
}

}  // namespace qb::scan
