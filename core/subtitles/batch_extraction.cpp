/*
 * Turns a list of subtitle tracks into a map from track index to temporary file. The single-run
 * route reserves a path per track, runs the tool once, then either keeps or deletes each path.
 * Other sources, and a run that returned an error, go through the per-track loop. Both routes
 * store results through one helper, so the map owns one file per index until it is cleared.
 */
#include "core/subtitles/batch_extraction.h"

#include <string>
#include <vector>

#include "core/log/diagnostics_log.h"
#include "core/media/media_probe.h"
#include "core/subtitles/file_checks.h"
#include "core/support/temp_file.h"
#include "core/tools/tool_runner.h"

namespace qb::subtitles {

namespace {

namespace fs = std::filesystem;

std::string temp_suffix(const media::SubtitleTrack& track) {
    return track.is_image_based ? ".sup" : "." + std::string(subtitle_file_extension(track.codec));
}

bool non_empty_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A missing file sets `ec` and gives false; the type check is needed because the size of
    // something like a folder is implementation-defined.
    return !ec && size > 0 && fs::is_regular_file(path, ec);
}

// A list naming one track twice keeps the later file.
void keep_file(ExtractedFiles& files, std::int64_t track_index, const fs::path& path) {
    auto [slot, fresh] = files.try_emplace(track_index, path);
    if (!fresh) {
        // The map holds the only record of the older file, so it must go before its path is
        // overwritten.
        remove_quietly(slot->second);
        slot->second = path;
    }
}

}  // namespace

ExtractedFiles extract_subtitle_batch(const fs::path& source, std::span<const media::SubtitleTrack> tracks,
                                      const support::Cancel& cancel, const tools::ToolPaths& tools) {
    ExtractedFiles files;
    if (tracks.empty()) return files;

    if (media::is_matroska_path(source) && has_mkvtoolnix(tools)) {
        std::vector<fs::path> reserved;
        tools::ToolCommand command{.program = *tools.mkvextract, .args = {tool_source_path(source).string(), "tracks"}};
        for (const auto& track : tracks) {
            // `reserved[i]` belongs to `tracks[i]`; the loop after the run relies on this order.
            reserved.push_back(support::secure_temp_path(temp_suffix(track)));
            // Track 3 becomes the argument "3:" followed by its reserved path.
            command.args.push_back(std::to_string(track.track_index) + ":" + reserved.back().string());
        }
        const auto output = tools::run_tool_cancellable(command, cancel);
        if (output) {
            // Whatever the exit code: a track whose file came out is kept.
            for (std::size_t i = 0; i < tracks.size(); ++i) {
                if (non_empty_file(reserved[i])) {
                    keep_file(files, tracks[i].track_index, reserved[i]);
                } else {
                    remove_quietly(reserved[i]);
                }
            }
            return files;
        }
        log::log_line(log::Level::Warn, "batched subtitle extraction failed (" + output.error() +
                                            ") — falling back to one call per track");
        for (const auto& path : reserved) remove_quietly(path);
    }

    for (const auto& track : tracks) {
        // Tracks already extracted stay in the returned map, so a cancelled caller still has files
        // to clear.
        if (cancel.requested()) break;
        if (auto path = extract_track_to_temp(source, track, cancel, tools)) {
            keep_file(files, track.track_index, *path);
        }
    }
    return files;
}

void clear_extracted_files(ExtractedFiles& files) {
    // Deletion comes first, as clearing drops the paths.
    for (const auto& [index, path] : files) remove_quietly(path);
    files.clear();
}

}  // namespace qb::subtitles
