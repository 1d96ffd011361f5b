/*
 * Takes a probed file through its label pass and track analysis, then publishes the outcome.
 * classify_scan_file chains the two passes and turns an exception into text, so its variant holds
 * either the probe with its plan or the reason for failing. publish_classified sends that text out
 * as an error, or hands the pair to publish_final, which swaps the finished entry into the session
 * under the files lock and sends the event afterwards. Settings and tools come from the context's
 * snapshot.
 */
#include "desktop/native/scan/classify_stage.h"

#include <exception>

#include "core/classify/track_analysis.h"
#include "core/log/diagnostics_log.h"
#include "core/media/rename_view.h"
#include "core/media/track_view.h"
#include "core/support/file_display_name.h"
#include "core/write/side_files.h"
#include "desktop/native/scan/library_destination.h"
#include "desktop/native/scan/session_table.h"
#include "desktop/native/state/external_subtitles.h"

namespace qb::scan {

// The probe is moved into the returned job, so the caller must go on with the job alone.
ScanJob run_label_pass(const ScanContext& context, media::ProbedFile probed, const support::Cancel& cancel) {
    const auto& snapshot = context.snapshot();
    return ScanJob{classify::classify_subtitle_labels(std::move(probed), snapshot.preferred_language,
                                                      snapshot.track_options.remove_other_languages, cancel,
                                                      snapshot.inspect_subtitles_on_scan, snapshot.tools)};
}

// Uses the job up. The pair it returns, probe first and plan second, is the first alternative of
// ClassifiedFile, so classify_scan_file can return it as it is.
std::pair<media::ProbedFile, std::vector<media::TrackAnalysis>> analyze_scan_job(const ScanContext& context,
                                                                                 ScanJob job,
                                                                                 const support::Cancel& cancel,
                                                                                 media::CreditsSource& credits) {
    const auto& snapshot = context.snapshot();
    auto analysed = classify::analyze_tracks(std::move(job.job), snapshot.preferred_language, snapshot.track_options,
                                             snapshot.tools, cancel, credits);
    return {std::move(analysed.probed), std::move(analysed.plan)};
}

ClassifiedFile classify_scan_file(const ScanContext& context, const std::string& path, media::ProbedFile probed,
                                  media::CreditsSource& credits) {
    // One check serves both passes. Its state isn't looked at here: whether a result still counts
    // is settled in publish_final.
    const auto cancel = context.cancel_check(path);
    // Declared outside the first try, because the second one needs it. The passes have a try each
    // so that the log tells which of them failed.
    ScanJob job;
    try {
        job = run_label_pass(context, std::move(probed), cancel);
    } catch (...) {
        const auto fault = fault_message(std::current_exception());
        log::log_line(log::Level::Error, "scan: reading " + support::file_display_name(path) +
                                             ": panicked while processing untrusted input: " + fault);
        // A plain string selects the variant's error alternative, which publish_classified looks
        // for first.
        return malformed_file_text(fault);
    }
    try {
        return analyze_scan_job(context, std::move(job), cancel, credits);
    } catch (...) {
        const auto fault = fault_message(std::current_exception());
        log::log_line(log::Level::Error, "scan: classifying " + support::file_display_name(path) +
                                             ": panicked while processing untrusted input: " + fault);
        return malformed_file_text(fault);
    }
}

namespace {

// Publishes the final entry and result of a classified file.
void publish_final(const ScanContext& context, const std::string& path,
                   const std::optional<media::RenameProposal>& proposed, media::ProbedFile probed,
                   std::vector<media::TrackAnalysis> plan) {
    auto& state = context.state();
    // Read with the table free; a scanned entry has nothing attached yet.
    auto side_files = write::side_files_view(edits::find_subtitle_sidecars(path));
    // Both outlive the locked block below, so that releasing subtitles and sending the event
    // happen with the table free.
    nlohmann::json payload;
    std::optional<session::SessionFile> replaced;
    {
        // Locked before the scan entry is finished, so nobody using the table sees the scan over
        // but the old entry still there. If the scan no longer owns the file, nothing is stored or
        // sent.
        auto files = state.files.lock();
        if (!finish_scan_entry(state, path, context.generation())) return;
        // The entry's own proposal wins: it may have been changed since stage 3.
        media::RenameProposal proposal;
        // An entry still in the table keeps its revision, so finishing the scan doesn't pass for a
        // change. Only a missing entry gets a new number.
        std::uint64_t revision = 0;
        if (auto found = files->find(path); found != files->end()) {
            proposal = found->second.rename;
            revision = found->second.revision;
        } else {
            if (proposed) proposal = *proposed;
            revision = session::next_revision();
        }
        // The payload is built in full before the session file, since the probe, plan and proposal
        // it reads are moved away after it.
        payload = file_result(path);
        payload["container"] = probed.container;
        payload["duration_ms"] = probed.duration_ms;
        auto tracks = nlohmann::json::array();
        for (const auto& analysis : plan) tracks.push_back(media::track_view(analysis));
        payload["tracks"] = std::move(tracks);
        payload["side_files"] = std::move(side_files);
        payload["rename"] = media::rename_view(proposal);
        payload["analyzing"] = false;
        payload = library_destination_fields(std::move(payload), state, probed.path, proposal);

        session::SessionFile file;
        file.probed = std::move(probed);
        file.tracks = std::move(plan);
        file.rename = std::move(proposal);
        file.revision = revision;
        file.still_scanning = false;
        // Hands back the entry it displaced, if any, whose external subtitles still have to be
        // released.
        replaced = insert_session_file(*files, path, std::move(file));
    }
    if (replaced) state::release_owned_subtitles(state, replaced->external_subtitles);
    // Sent last, so a page that reacts by asking for the file finds the finished entry already in
    // place.
    emit_scan_event("scan:file-result", payload);
}

}  // namespace

void publish_classified(const ScanContext& context, const std::string& path,
                        const std::optional<media::RenameProposal>& proposed, ClassifiedFile classified) {
    try {
        // A file that couldn't be classified leaves the session, while a fault in publishing,
        // caught below, keeps its entry.
        if (auto* error = std::get_if<std::string>(&classified)) {
            publish_file_error(context, path, *error, FailedEntry::Remove);
            return;
        }
        // The names refer into the variant, which this function owns, so moving from them copies
        // neither probe nor plan.
        auto& [probed, plan] = std::get<0>(classified);
        publish_final(context, path, proposed, std::move(probed), std::move(plan));
    } catch (...) {
        // A fault while building the result: the file still gets its end.
        const auto fault = fault_message(std::current_exception());
        log::log_line(log::Level::Error, "scan: publishing " + support::file_display_name(path) + " failed: " + fault);
        publish_file_error(context, path, unfinished_scan_text(fault), FailedEntry::Keep);
    }
}

}  // namespace qb::scan
