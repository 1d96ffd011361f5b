#include "desktop/native/scan/scan_pipeline.h"

#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "core/edits/file_edits.h"
#include "core/edits/video_files.h"
#include "core/log/diagnostics_log.h"
#include "core/naming/chapter_durations.h"
#include "core/platform/system_info.h"
#include "core/support/file_display_name.h"
#include "core/support/stage_runner.h"
#include "desktop/native/scan/classify_stage.h"
#include "desktop/native/scan/disc_rip_step.h"
#include "desktop/native/scan/session_table.h"
#include "desktop/native/scan/title_stage.h"

namespace qb::scan {

struct ProbeSlots {
    std::mutex mutex;
    std::vector<std::optional<ScanBatchEntry>> entries;
};

namespace {

// Ends every file whose stage work faulted with its error result.
void end_faulted_files(const ScanContext& context, const support::StageOutcome& outcome,
                       const std::function<const std::string&(std::size_t)>& path_of) {
    for (const auto& fault : outcome.faults) {
        const auto& path = path_of(fault.index);
        log::log_line(log::Level::Error,
                      "scan: " + support::file_display_name(path) + " stopped on a fault: " + fault.message);
        publish_file_error(context, path, unfinished_scan_text(fault.message), FailedEntry::Keep);
    }
}

// Label passes here, analyses on the workers. Each entry's probed file moves
// on into its pass: the session holds its own copy, and a large scan would
// otherwise hold two of every file until its end.
void classify_batch(const ScanContext& context, std::span<ScanBatchEntry> batch, RenameSlots& rename_slots) {
    if (batch.empty()) return;
    ClassifyContext shared{context, batch, rename_slots};
    ClassifyChannel channel(1);
    std::vector<std::thread> workers;
    const std::size_t wanted = std::min<std::size_t>(batch.size(), context.workers());
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            workers.emplace_back([&channel, &shared] { classify_scan_worker(channel, shared); });
        } catch (const std::system_error&) {
            break;
        }
    }
    for (std::size_t index = 0; index < batch.size(); ++index) {
        auto& entry = batch[index];
        bool has_proposal = false;
        {
            std::lock_guard lock(rename_slots.mutex);
            has_proposal = rename_slots.proposals.at(index).has_value();
        }
        if (!has_proposal || !context.owns(entry.path)) continue;
        ClassifyMessage message{index, std::string()};
        try {
            message.content = run_label_pass(context, std::move(entry.probed), context.cancel_check(entry.path));
        } catch (...) {
            const auto fault = fault_message(std::current_exception());
            log::log_line(log::Level::Error, "scan: reading " + support::file_display_name(entry.path) +
                                                 ": panicked while processing untrusted input: " + fault);
            message.content = malformed_file_text(fault);
        }
        if (workers.empty()) {
            // No worker could be started: analyse here rather than wait forever.
            handle_classify_message(shared, std::move(message));
        } else if (!channel.send(std::move(message))) {
            break;
        }
    }
    channel.close();
    for (auto& worker : workers) worker.join();
}

void run_stages(const ScanContext& context, const std::vector<std::string>& videos) {
    // Stage 1: probe.
    ProbeSlots probe_slots;
    probe_slots.entries.resize(videos.size());
    auto probed = support::run_stage(videos.size(), context.workers(), [&](std::size_t index) {
        probe_scan_file(context, index, videos[index], probe_slots);
    });
    end_faulted_files(context, probed, [&](std::size_t index) -> const std::string& { return videos[index]; });
    std::vector<ScanBatchEntry> batch;
    for (auto& slot : probe_slots.entries) {
        if (slot) batch.push_back(std::move(*slot));
    }
    // A stopped scan stores nothing more: its end takes its files out.
    if (context.stopped()) return;
    const auto batch_path = [&](std::size_t index) -> const std::string& { return batch[index].path; };

    // Stage 2: chapters of disc-rip titles, then the disc-rip analysis.
    naming::ChapterProbes chapters;
    for (const auto& entry : batch) chapters.records.push_back({.duration_ms = entry.probed.duration_ms});
    auto measured = support::run_stage(batch.size(), context.workers(), [&](std::size_t index) {
        naming::probe_chapter_durations(chapters, index, batch[index].path, context.snapshot().tools,
                                        context.cancel_check(batch[index].path));
    });
    end_faulted_files(context, measured, batch_path);
    if (context.stopped()) return;
    const auto disc_rips = analyse_scan_disc_rips(context.state(), videos, batch, chapters.records);

    // Stage 3: title and rename proposal.
    RenameSlots rename_slots;
    rename_slots.proposals.resize(batch.size());
    auto proposed = support::run_stage(batch.size(), context.workers(), [&](std::size_t index) {
        propose_scan_rename(context, index, batch[index], disc_rips, rename_slots);
    });
    end_faulted_files(context, proposed, batch_path);

    // Stage 4: classification.
    classify_batch(context, batch, rename_slots);
}

}  // namespace

ScanSnapshot take_scan_snapshot(state::AppState& state, const ScanServices& services) {
    ScanSnapshot snapshot;
    {
        auto settings = state.settings.lock();
        snapshot.preferred_language = settings->preferred_language;
        snapshot.inspect_subtitles_on_scan = settings->inspect_subtitles_on_scan;
        snapshot.provider = metadata::active_provider(*settings);
    }
    {
        auto preset = state.active_preset.lock();
        snapshot.track_options = naming::track_plan_options(*preset);
        snapshot.rename_options = naming::naming_options(*preset);
    }
    snapshot.tools = services.tools ? *services.tools : tools::tool_paths();
    snapshot.generation = session::next_scan_generation();
    return snapshot;
}

void probe_scan_file(const ScanContext& context, std::size_t index, const std::string& path, ProbeSlots& slots) {
    if (!context.owns(path)) return;
    // Taken before the probe: a file that changes while it is read differs
    // from it when it is written, and is refused then.
    const auto scanned = edits::take_snapshot(path);
    auto probed = context.probe(path);
    // A probe stopped with its scan is no failure of the file: the scan's end
    // takes the file out of the session.
    if (!probed && context.stopped()) return;
    if (probed) probed->scanned = scanned;
    if (!probed) {
        log::log_line(log::Level::Error,
                      "scan: probing " + support::file_display_name(path) + " failed: " + probed.error());
        publish_file_error(context, path, probed.error(), FailedEntry::Keep);
        return;
    }
    if (!store_session_file_if_current(context.state(), path, context.generation(), session::new_session_file(*probed)))
        return;
    auto result = probed_file_result(path, *probed);
    result["rename"] = nullptr;
    result["destination_path"] = nullptr;
    emit_scan_event("scan:file-result", result);
    std::lock_guard lock(slots.mutex);
    slots.entries.at(index) = ScanBatchEntry{path, std::move(*probed)};
}

void run_scan(state::AppState& state, std::span<const std::string> paths, const ScanServices& services) {
    auto collected = edits::collect_video_files(paths, {.stop = services.stop});
    std::optional<ScanContext> context;
    // Freed after "scan:done": with a large stopped scan that takes a while.
    EndedFiles ended;
    try {
        context.emplace(state, take_scan_snapshot(state, services), services);
        {
            auto generations = state.scan_generations.lock();
            for (const auto& path : collected.videos) (*generations)[path] = context->generation();
        }
        std::size_t announced = 0;
        for (const auto& path : collected.videos) {
            if (context->stopped()) break;
            ++announced;
            if (store_session_file_if_current(state, path, context->generation(),
                                              session::placeholder_session_file(path))) {
                auto announced = file_result(path);
                announced["analyzing"] = true;
                emit_scan_event("scan:file-result", announced);
            }
        }
        run_stages(*context, collected.videos);
        // A file the stages left owned without a result would stay scanning
        // for ever; none should, but none may. A stopped scan's files leave
        // the session: nobody asked for them any more.
        if (context->stopped()) {
            ended = end_owned_files(*context, collected.videos, announced, stopped_scan_text(), FailedEntry::Remove);
        } else {
            ended = end_owned_files(*context, collected.videos, announced,
                                    unfinished_scan_text("its scan ended without a result"), FailedEntry::Keep);
        }
    } catch (...) {
        const auto fault = fault_message(std::current_exception());
        log::log_line(log::Level::Error, "scan: an internal fault stopped the scan: " + fault);
        // Every file this scan still owns gets its end; none stays scanning.
        if (context) {
            (void)end_owned_files(*context, collected.videos, collected.videos.size(), unfinished_scan_text(fault),
                                  FailedEntry::Keep);
        }
    }
    nlohmann::json skipped = nlohmann::json::array();
    nlohmann::json reasons = nlohmann::json::array();
    for (const auto& input : collected.skipped) {
        log::log_line(log::Level::Info, "scan: skipped " + input.path + " \xE2\x80\x94 " + input.reason);
        skipped.push_back(input.path);
        reasons.push_back({{"path", input.path}, {"reason", input.reason}});
    }
    emit_scan_event("scan:done",
                    nlohmann::json{{"skipped", std::move(skipped)}, {"skipped_reasons", std::move(reasons)}});
    // The entries this scan replaced and the stages' own copies are gone by
    // now; the pages they held go back, or every rescan would keep them.
    ended = {};
    platform::give_back_free_memory();
}

}  // namespace qb::scan
