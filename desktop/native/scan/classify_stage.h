#pragma once
// The last step of a file's scan: the subtitle label pass, then the full
// analysis of its tracks, on whichever scan thread is free; and the file's
// last result ("analyzing" false) with its finished entry, sent once the
// file's rename proposal is in too.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/classify/label_pass.h"
#include "core/media/credits.h"
#include "core/media/rename_proposal.h"
#include "core/media/track_plan.h"
#include "core/support/cancel.h"
#include "desktop/native/scan/scan_context.h"

namespace qb::scan {

// A probed file after the label pass, ready for the analysis.
struct ScanJob {
    classify::ClassifyJob job;
};

// The label pass of one file. May throw on a file it can't read.
ScanJob run_label_pass(const ScanContext& context, media::ProbedFile probed, const support::Cancel& cancel);

// The analysis of one job: the classified probe and its track plan. May
// throw likewise. `credits` is read only when the comparison wants names.
std::pair<media::ProbedFile, std::vector<media::TrackAnalysis>> analyze_scan_job(const ScanContext& context,
                                                                                 ScanJob job,
                                                                                 const support::Cancel& cancel,
                                                                                 media::CreditsSource& credits);

// What classifying a file came to: its classified probe with the plan, or
// the error text the file ends with.
using ClassifiedFile = std::variant<std::pair<media::ProbedFile, std::vector<media::TrackAnalysis>>, std::string>;

// The label pass and the analysis of one file, stopped early through the
// file's cancel check once the scan no longer owns it. Never throws: a
// fault in either is logged ("scan: reading …" or "scan: classifying …")
// and becomes the malformed-file text.
ClassifiedFile classify_scan_file(const ScanContext& context, const std::string& path, media::ProbedFile probed,
                                  media::CreditsSource& credits);

// Publishes a classified file while the scan owns it (its ownership ends
// here): the finished entry and the last result, or the error result with
// the file taken out of the session. The entry's own proposal wins (it may
// have changed since the title step); `proposed` is the fallback when the
// entry is gone. Never throws.
void publish_classified(const ScanContext& context, const std::string& path,
                        const std::optional<media::RenameProposal>& proposed, ClassifiedFile classified);

}  // namespace qb::scan
