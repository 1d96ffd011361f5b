#pragma once
// The scan: dropped paths turned into video files, each registered in the
// session table under a new scan generation and run through four stages
// (probe; chapter lengths and the disc-rip analysis; title and rename
// proposal; classification), its growing result streamed to the page as
// "scan:file-result" events, and "scan:done" at the end, always.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/native/scan/scan_context.h"

namespace qb::scan {

// Runs a whole scan on the calling thread (its worker threads are started
// and ended inside). Each file moves on through its steps as soon as what
// the step needs is in: its reading and classification right after its own
// probe; only the disc-rip analysis, and the rename proposals that follow
// from it, wait for every probe of the batch. A file's results still go out
// in their order: placeholder, probed, proposed, final. Returns after "scan:done" was sent. Never throws: a fault
// in any stage ends only the files it touched, each with an error result,
// and the scan still ends with "scan:done".
void run_scan(state::AppState& state, std::span<const std::string> paths, const ScanServices& services = {});

// The snapshot a scan takes at its start, with a new generation.
ScanSnapshot take_scan_snapshot(state::AppState& state, const ScanServices& services);

// The probe of one file: while the scan owns it, stores the probed entry,
// sends its result and returns the probe; a failed probe ends the file with
// an error result (and an ERROR log line) and returns none, as does a file
// the scan no longer owns.
std::optional<media::ProbedFile> probe_scan_file(const ScanContext& context, const std::string& path);

}  // namespace qb::scan
