#pragma once
// The disc-rip analysis of a scan: the batch's disc-rip titles, measured in
// stage 2, looked at together with the other files of the session (a season
// split across several drops is analysed as a whole).

#include <span>
#include <string>
#include <vector>

#include "core/naming/chapter_durations.h"
#include "desktop/native/scan/scan_context.h"
#include "desktop/native/scan/title_stage.h"

namespace qb::scan {

// Holds `files` throughout. `collected` is every path the scan collected
// (failed probes included): those are not "other" session files. `batch` is
// the paths of the probed files in collection order, `chapters` their
// measures in the same order. Returns the record of every batch file that
// is a disc-rip title.
DiscRipResults analyse_scan_disc_rips(state::AppState& state, std::span<const std::string> collected,
                                      std::span<const std::string> batch,
                                      std::span<const naming::ChapterProbe> chapters);

}  // namespace qb::scan
