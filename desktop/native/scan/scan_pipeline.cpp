#include "desktop/native/scan/scan_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/edits/file_edits.h"
#include "core/edits/video_files.h"
#include "core/log/diagnostics_log.h"
#include "core/metadata/credits.h"
#include "core/naming/chapter_durations.h"
#include "core/platform/system_info.h"
#include "core/support/file_display_name.h"
#include "core/support/task_pool.h"
#include "desktop/native/scan/classify_stage.h"
#include "desktop/native/scan/disc_rip_step.h"
#include "desktop/native/scan/session_table.h"
#include "desktop/native/scan/title_stage.h"

namespace qb::scan {

namespace {

// One scan's files moving through their steps as tasks of one pool. Every
// probe goes first (with the chapter lengths of a disc-rip title); each
// probed file's reading and classification is queued the moment its probe
// is in. The last probe in runs the disc-rip analysis of the whole batch
// and queues every file's rename proposal, which go before any reading
// still waiting. A file's last result goes out when both its
// classification and its proposal are in, whichever comes second, so its
// results keep their order; nothing waits for another file but the
// disc-rip analysis.
class ScanPipeline {
public:
    ScanPipeline(const ScanContext& context, const std::vector<std::string>& videos)
        : m_context(context), m_videos(videos), m_files(videos.size()), m_unprobed(videos.size()) {
        m_chapters.records.resize(videos.size());
    }

    void run() {
        if (m_videos.empty()) return;
        for (std::size_t index = 0; index < m_videos.size(); ++index)
            m_pool.post(Probing, [this, index] { probe_file(index); });
        const auto threads = static_cast<unsigned>(std::min<std::size_t>(m_videos.size(), m_context.workers()));
        auto faults = m_pool.run(threads);
        // Every step catches its own faults; one that escaped, or a failed
        // disc-rip analysis, stops the whole scan.
        if (m_batch_fault) throw std::runtime_error(*m_batch_fault);
        if (!faults.empty()) throw std::runtime_error(faults.front());
    }

private:
    // The pool's priorities, most urgent first.
    enum Step : std::size_t { Probing, Renaming, Classifying, StepCount };

    enum class Naming { Waiting, Running, Done };

    struct File {
        // The probe, shared by the proposal and the reading until both have
        // taken what they need of it.
        std::shared_ptr<const media::ProbedFile> probed{};
        bool in_batch = false;
        bool reading_took_probe = false;
        Naming naming = Naming::Waiting;
        std::optional<media::RenameProposal> proposal{};
        // A classification that came in before the proposal.
        std::optional<ClassifiedFile> classified{};
    };

    const std::string& path_of(std::size_t index) const { return m_videos[index]; }

    void end_on_fault(std::size_t index, const std::exception_ptr& fault) {
        const auto message = fault_message(fault);
        log::log_line(log::Level::Error,
                      "scan: " + support::file_display_name(path_of(index)) + " stopped on a fault: " + message);
        publish_file_error(m_context, path_of(index), unfinished_scan_text(message), FailedEntry::Keep);
    }

    void probe_file(std::size_t index) {
        bool probed = false;
        try {
            if (auto found = probe_scan_file(m_context, path_of(index))) {
                {
                    std::lock_guard lock(m_chapters.mutex);
                    m_chapters.records[index].duration_ms = found->duration_ms;
                }
                {
                    std::lock_guard lock(m_mutex);
                    m_files[index].probed = std::make_shared<const media::ProbedFile>(std::move(*found));
                    m_files[index].in_batch = true;
                }
                probed = true;
                naming::probe_chapter_durations(m_chapters, index, path_of(index), m_context.snapshot().tools,
                                                m_context.cancel_check(path_of(index)));
            }
        } catch (...) {
            end_on_fault(index, std::current_exception());
        }
        if (probed && m_context.owns(path_of(index))) m_pool.post(Classifying, [this, index] { classify_file(index); });
        probe_arrived();
    }

    // The last probe in makes the batch whole: the disc-rip analysis, then
    // the proposals.
    void probe_arrived() {
        std::vector<std::string> batch;
        std::vector<std::size_t> batch_indices;
        {
            std::lock_guard lock(m_mutex);
            if (--m_unprobed != 0) return;
            for (std::size_t index = 0; index < m_files.size(); ++index) {
                if (!m_files[index].in_batch) continue;
                batch.push_back(path_of(index));
                batch_indices.push_back(index);
            }
        }
        DiscRipResults found;
        std::optional<std::string> fault;
        if (!m_context.stopped() && !batch.empty()) {
            try {
                std::vector<naming::ChapterProbe> measured;
                {
                    std::lock_guard lock(m_chapters.mutex);
                    for (const auto index : batch_indices) measured.push_back(m_chapters.records[index]);
                }
                found = analyse_scan_disc_rips(m_context.state(), m_videos, batch, measured);
            } catch (...) {
                fault = fault_message(std::current_exception());
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_disc_rips = std::move(found);
            m_batch_fault = std::move(fault);
            m_batch_ready = true;
        }
        m_changed.notify_all();
        if (m_batch_fault || m_context.stopped()) return;
        for (const auto index : batch_indices) m_pool.post(Renaming, [this, index] { name_file(index); });
    }

    void name_file(std::size_t index) {
        std::shared_ptr<const media::ProbedFile> probed;
        {
            std::lock_guard lock(m_mutex);
            if (m_files[index].naming != Naming::Waiting) return;
            probed = claim_naming(m_files[index]);
        }
        run_naming(index, std::move(probed));
    }

    // Claims the file's naming, under m_mutex, taking the naming's share of
    // the probe with the claim: the reading lets go of the file's own share
    // once the naming is claimed, so the share can't be taken any later.
    static std::shared_ptr<const media::ProbedFile> claim_naming(File& file) {
        file.naming = Naming::Running;
        auto probed = file.probed;
        // Each of the two holds its own share from here.
        if (file.reading_took_probe) file.probed.reset();
        return probed;
    }

    // The file's proposal, once claimed; then its last result when its
    // classification is already in.
    void run_naming(std::size_t index, std::shared_ptr<const media::ProbedFile> probed) {
        std::optional<media::RenameProposal> proposal;
        try {
            if (probed) proposal = propose_scan_rename(m_context, path_of(index), *probed, m_disc_rips);
        } catch (...) {
            end_on_fault(index, std::current_exception());
        }
        probed.reset();
        std::optional<ClassifiedFile> classified;
        {
            std::lock_guard lock(m_mutex);
            auto& file = m_files[index];
            file.naming = Naming::Done;
            file.proposal = proposal;
            classified.swap(file.classified);
        }
        m_changed.notify_all();
        if (classified) publish_classified(m_context, path_of(index), proposal, std::move(*classified));
    }

    // Waits until the file's proposal is in, making it here when nobody has
    // started it yet; false when it never comes (the batch failed).
    bool await_proposal(std::size_t index) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_batch_ready; });
        if (m_batch_fault || m_context.stopped()) return false;
        auto& file = m_files[index];
        if (file.naming == Naming::Waiting) {
            auto probed = claim_naming(file);
            lock.unlock();
            run_naming(index, std::move(probed));
            return true;
        }
        m_changed.wait(lock, [&file] { return file.naming == Naming::Done; });
        return true;
    }

    // Cast and crew names of the chosen title help tell commentary apart;
    // asked for only when the comparison wants them, and then only once the
    // file's proposal (which picks the title) is in.
    media::CreditsSource credits_for(std::size_t index) {
        const auto& provider = m_context.snapshot().provider;
        if (!provider) return media::CreditsSource();
        return media::CreditsSource([this, index, provider = *provider]() -> std::optional<media::Credits> {
            if (!await_proposal(index)) return std::nullopt;
            std::optional<media::RenameProposal> proposal;
            {
                auto files = m_context.state().files.lock();
                if (auto found = files->find(path_of(index)); found != files->end()) proposal = found->second.rename;
            }
            return metadata::lookup_credits_cached(proposal ? &*proposal : nullptr, provider);
        });
    }

    void classify_file(std::size_t index) {
        const auto& path = path_of(index);
        std::optional<media::ProbedFile> probed;
        {
            std::lock_guard lock(m_mutex);
            auto& file = m_files[index];
            if (file.probed) probed = *file.probed;
            file.reading_took_probe = true;
            if (file.naming != Naming::Waiting) file.probed.reset();
        }
        if (!probed || !m_context.owns(path)) return;
        auto credits = credits_for(index);
        auto classified = classify_scan_file(m_context, path, std::move(*probed), credits);
        std::optional<media::RenameProposal> proposal;
        {
            std::lock_guard lock(m_mutex);
            auto& file = m_files[index];
            if (file.naming != Naming::Done) {
                file.classified = std::move(classified);
                return;
            }
            proposal = file.proposal;
        }
        publish_classified(m_context, path, proposal, std::move(classified));
    }

    const ScanContext& m_context;
    const std::vector<std::string>& m_videos;
    support::TaskPool m_pool{StepCount};
    naming::ChapterProbes m_chapters;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<File> m_files;
    std::size_t m_unprobed;
    bool m_batch_ready = false;
    std::optional<std::string> m_batch_fault;
    // Written once, before the proposals are queued; read-only after.
    DiscRipResults m_disc_rips;
};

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

std::optional<media::ProbedFile> probe_scan_file(const ScanContext& context, const std::string& path) {
    if (!context.owns(path)) return std::nullopt;
    // Taken before the probe: a file that changes while it is read differs
    // from it when it is written, and is refused then.
    const auto scanned = edits::take_snapshot(path);
    auto probed = context.probe(path);
    // A probe stopped with its scan is no failure of the file: the scan's end
    // takes the file out of the session.
    if (!probed && context.stopped()) return std::nullopt;
    if (!probed) {
        log::log_line(log::Level::Error,
                      "scan: probing " + support::file_display_name(path) + " failed: " + probed.error());
        publish_file_error(context, path, probed.error(), FailedEntry::Keep);
        return std::nullopt;
    }
    probed->scanned = scanned;
    if (!store_session_file_if_current(context.state(), path, context.generation(), session::new_session_file(*probed)))
        return std::nullopt;
    auto result = probed_file_result(path, *probed);
    result["rename"] = nullptr;
    result["destination_path"] = nullptr;
    emit_scan_event("scan:file-result", result);
    return std::move(*probed);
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
        ScanPipeline(*context, collected.videos).run();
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
