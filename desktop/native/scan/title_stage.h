#pragma once
// Stage 3 of a scan, per file: what the file is and what it should be
// called. The title is guessed (from the disc-rip analysis when the file is
// a disc-rip title, else from its name), looked up into a rename proposal,
// the library destination worked out, and the grown result sent.

#include <optional>
#include <string>
#include <unordered_map>

#include "core/media/disc_rip_info.h"
#include "core/media/rename_proposal.h"
#include "desktop/native/scan/scan_context.h"

namespace qb::scan {

// The disc-rip analysis of the batch: batch path → its record.
using DiscRipResults = std::unordered_map<std::string, media::DiscRipInfo>;

// The proposal for one file. A disc-rip title is named from its record (show
// title, "tv", season and episode); a Play All title or an extra is neither
// renamed nor moved, and the record is kept in the proposal. Looks the title
// up with the scan's provider, without any lock held.
media::RenameProposal scan_rename_proposal(const std::string& file_name, const media::DiscRipInfo* disc_rip,
                                           const ScanContext& context);

// Stores the file's entry with its proposal and sends its result, both only
// while the scan owns the file; returns the proposal when it was stored (the
// classification falls back on it when the session entry is gone).
std::optional<media::RenameProposal> propose_scan_rename(const ScanContext& context, const std::string& path,
                                                         const media::ProbedFile& probed,
                                                         const DiscRipResults& disc_rips);

}  // namespace qb::scan
