#pragma once
// The scan's links to the naming module: which dropped paths are video
// files, and the disc-rip analysis over the batch and the rest of the
// session.

#include <span>
#include <string>
#include <vector>

#include "desktop/native/scan/chapter_durations.h"
#include "desktop/native/scan/scan_context.h"
#include "desktop/native/scan/title_stage.h"

namespace qb::scan {

struct ScanFiles {
    // In collection order.
    std::vector<std::string> videos;
    // Dropped paths that are neither a walked folder nor a video file.
    std::vector<std::string> skipped;
};

ScanFiles collect_scan_files(std::span<const std::string> paths);

// Runs the disc-rip analysis over the batch (with each file's chapter
// record) and the other session files, holding `files` throughout; returns
// the record of every batch file that is a disc-rip title.
DiscRipResults analyse_scan_disc_rips(state::AppState& state, std::span<const std::string> collected,
                                      std::span<const ScanBatchEntry> batch,
                                      std::span<const ChapterProbe> chapters);

}  // namespace qb::scan
