#pragma once
// The scan: dropped paths turned into video files, each registered in the
// session table under a new scan generation and run through four stages
// (probe; chapter lengths and the disc-rip analysis; title and rename
// proposal; classification), its growing result streamed to the page as
// "scan:file-result" events, and "scan:done" at the end, always.

#include <span>
#include <string>
#include <vector>

#include "desktop/native/scan/scan_context.h"

namespace qb::scan {

// Runs a whole scan on the calling thread (stage threads are started and
// ended inside). Returns after "scan:done" was sent. Never throws: a fault
// in any stage ends only the files it touched, each with an error result,
// and the scan still ends with "scan:done".
void run_scan(state::AppState& state, std::span<const std::string> paths, const ScanServices& services = {});

// The snapshot a scan takes at its start, with a new generation.
ScanSnapshot take_scan_snapshot(state::AppState& state, const ScanServices& services);

// Stage 1 for one file: probes it and, while the scan owns it, stores the
// probed entry, sends its result and fills its slot; a failed probe ends the
// file with an error result (and an ERROR log line).
struct ProbeSlots;
void probe_scan_file(const ScanContext& context, std::size_t index, const std::string& path, ProbeSlots& slots);

}  // namespace qb::scan
