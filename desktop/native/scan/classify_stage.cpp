#include "desktop/native/scan/classify_stage.h"

#include <exception>

#include "core/classify/track_analysis.h"
#include "core/log/diagnostics_log.h"
#include "core/media/rename_view.h"
#include "core/media/track_view.h"
#include "core/metadata/credits.h"
#include "core/support/file_display_name.h"
#include "core/write/side_files.h"
#include "desktop/native/scan/library_destination.h"
#include "desktop/native/scan/session_table.h"
#include "desktop/native/state/external_subtitles.h"

namespace qb::scan {

ScanJob run_label_pass(const ScanContext& context, media::ProbedFile probed, const support::Cancel& cancel) {
    const auto& snapshot = context.snapshot();
    return ScanJob{classify::classify_subtitle_labels(std::move(probed), snapshot.preferred_language,
                                                      snapshot.track_options.remove_other_languages, cancel,
                                                      snapshot.inspect_subtitles_on_scan, snapshot.tools)};
}

std::pair<media::ProbedFile, std::vector<media::TrackAnalysis>> analyze_scan_job(
    const ScanContext& context, ScanJob job, const support::Cancel& cancel,
    const std::optional<media::RenameProposal>& proposal) {
    const auto& snapshot = context.snapshot();
    // Cast and crew names of the chosen title help tell commentary apart.
    auto credits = metadata::make_credits_lookup(proposal, snapshot.provider);
    auto analysed = classify::analyze_tracks(std::move(job.job), snapshot.preferred_language, snapshot.track_options,
                                             snapshot.tools, cancel, credits);
    return {std::move(analysed.probed), std::move(analysed.plan)};
}

bool ClassifyChannel::send(ClassifyMessage message) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_closed || m_waiting.size() < m_capacity; });
    if (m_closed) return false;
    m_waiting.push_back(std::move(message));
    m_changed.notify_all();
    return true;
}

std::optional<ClassifyMessage> ClassifyChannel::receive() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_closed || !m_waiting.empty(); });
    if (m_waiting.empty()) return std::nullopt;
    auto message = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_changed.notify_all();
    return message;
}

void ClassifyChannel::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

namespace {

// Publishes the final entry and result of a classified file.
void publish_final(const ClassifyContext& context, std::size_t index, const std::string& path, media::ProbedFile probed,
                   std::vector<media::TrackAnalysis> plan) {
    auto& state = context.scan.state();
    // Read with the table free; a scanned entry has nothing attached yet.
    auto side_files = write::side_files_view(edits::find_subtitle_sidecars(path));
    nlohmann::json payload;
    std::optional<session::SessionFile> replaced;
    {
        auto files = state.files.lock();
        if (!finish_scan_entry(state, path, context.scan.generation())) return;
        // The entry's own proposal wins: it may have been changed since stage 3.
        media::RenameProposal proposal;
        std::uint64_t revision = 0;
        if (auto found = files->find(path); found != files->end()) {
            proposal = found->second.rename;
            revision = found->second.revision;
        } else {
            {
                std::lock_guard slots(context.rename_slots.mutex);
                if (const auto& slot = context.rename_slots.proposals.at(index)) proposal = *slot;
            }
            revision = session::next_revision();
        }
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
        replaced = insert_session_file(*files, path, std::move(file));
    }
    if (replaced) state::release_owned_subtitles(state, replaced->external_subtitles);
    emit_scan_event("scan:file-result", payload);
}

}  // namespace

void handle_classify_message(const ClassifyContext& context, ClassifyMessage message) {
    const std::string path = context.batch[message.index].path;
    try {
        std::optional<media::RenameProposal> proposal;
        {
            auto files = context.scan.state().files.lock();
            if (auto found = files->find(path); found != files->end()) proposal = found->second.rename;
        }
        if (auto* error = std::get_if<std::string>(&message.content)) {
            publish_file_error(context.scan, path, *error, FailedEntry::Remove);
            return;
        }
        std::pair<media::ProbedFile, std::vector<media::TrackAnalysis>> result;
        try {
            result = analyze_scan_job(context.scan, std::move(std::get<ScanJob>(message.content)),
                                      context.scan.cancel_check(path), proposal);
        } catch (...) {
            const auto fault = fault_message(std::current_exception());
            log::log_line(log::Level::Error, "scan: classifying " + support::file_display_name(path) +
                                                 ": panicked while processing untrusted input: " + fault);
            publish_file_error(context.scan, path, malformed_file_text(fault), FailedEntry::Remove);
            return;
        }
        publish_final(context, message.index, path, std::move(result.first), std::move(result.second));
    } catch (...) {
        // A fault outside the analysis (building the result): the file still
        // gets its end, and the worker goes on with the next one.
        const auto fault = fault_message(std::current_exception());
        log::log_line(log::Level::Error, "scan: publishing " + support::file_display_name(path) + " failed: " + fault);
        publish_file_error(context.scan, path, unfinished_scan_text(fault), FailedEntry::Keep);
    }
}

void classify_scan_worker(ClassifyChannel& channel, const ClassifyContext& context) {
    while (auto message = channel.receive()) handle_classify_message(context, std::move(*message));
}

}  // namespace qb::scan
