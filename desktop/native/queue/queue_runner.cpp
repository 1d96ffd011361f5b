#include "desktop/native/queue/queue_runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/edits/apply_plan.h"
#include "core/edits/bookkeeping_batch.h"
#include "core/edits/encode_output.h"
#include "core/edits/file_edits.h"
#include "core/edits/history.h"
#include "core/edits/safe_move.h"
#include "core/edits/subtitle_sidecars.h"
#include "core/encode/auto_crop.h"
#include "core/encode/encode_job.h"
#include "core/encode/encode_run_helpers.h"
#include "core/encode/encoder_progress.h"
#include "core/encode/pass_args.h"
#include "core/encode/subtitle_plan.h"
#include "core/log/diagnostics_log.h"
#include "core/session/track_choices.h"
#include "core/subtitles/track_extraction.h"
#include "core/support/text_fill.h"
#include "core/tools/run_log.h"
#include "core/tools/tool_paths_override.h"
#include "core/tools/tool_runner.h"
#include "core/utf8/utf8.h"
#include "core/write/compress_inputs.h"
#include "core/write/file_write.h"
#include "core/write/kept_tracks.h"
#include "desktop/native/finish/desktop_notification.h"
#include "desktop/native/finish/finish_countdown.h"
#include "desktop/native/finish/taskbar_progress.h"
#include "desktop/native/queue/queue_notices.h"
#include "desktop/native/queue/sleep_inhibitor.h"
#include "desktop/native/scan/session_table.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/state/external_subtitles.h"
#include "desktop/native/state/files_being_written.h"
#include "desktop/native/state/measured_crop.h"

namespace qb::queue {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- the run's thread and the tool table ----

struct RunThread {
    std::mutex mutex;
    std::thread thread;
    // At process exit a run may still be going: it ends with the process.
    ~RunThread() {
        if (thread.joinable()) thread.detach();
    }
};

RunThread& run_thread() {
    static RunThread holder;
    return holder;
}

tools::ToolPathsOverride& run_tools() {
    static tools::ToolPathsOverride tools;
    return tools;
}

// ---- one run ----

// How one file's turn ended.
struct FileEnd {
    edits::WriteEnding ending = edits::WriteEnding::Failed;
    std::optional<std::string> error{};
    std::optional<std::string> final_path{};
    edits::WriteMode mode = edits::WriteMode::Unknown;
    std::optional<encode::EncodeSettings> settings{};
    // The write replaced the source (or took its place under a new name):
    // the session hears of it once the file is out of the queue.
    bool rewritten = false;
};

FileEnd failed(std::string error, edits::WriteMode mode,
               std::optional<encode::EncodeSettings> settings = std::nullopt) {
    return {.error = std::move(error), .mode = mode, .settings = std::move(settings)};
}

bool notify_queue_on(state::AppState& state) { return state.settings.lock()->notify_queue; }

void finish_queue_file(state::AppState& state, const std::string& path, const FileEnd& end, Clock::time_point start) {
    finish::set_taskbar_progress(finish::TaskbarProgress::Clear, 0);
    bool notice_due = false;
    {
        auto queue = state.queue.lock();
        // A cancelled file stays queued for a later run.
        if (end.ending != edits::WriteEnding::Cancelled) queue->jobs.erase(path);
        switch (end.ending) {
        case edits::WriteEnding::Written: ++queue->written; break;
        case edits::WriteEnding::Cancelled: ++queue->stopped; break;
        case edits::WriteEnding::Failed:
            ++queue->failed;
            ++queue->failure_notices;
            notice_due = queue->failure_notices <= most_failure_notices;
            break;
        }
    }
    if (notice_due && notify_queue_on(state)) {
        finish::notify_desktop(file_failed_title, failure_notice_body(path, end.error));
    }
    const nlohmann::json done = {
        {"path", path},
        {"ok", end.ending == edits::WriteEnding::Written},
        {"cancelled", end.ending == edits::WriteEnding::Cancelled},
        {"error", end.error ? nlohmann::json(*end.error) : nlohmann::json(nullptr)},
        {"final_path", end.final_path ? nlohmann::json(*end.final_path) : nlohmann::json(nullptr)},
    };
    (void)shell::emit_json_event("queue:file-done", done);
    edits::append_history_entry({
        .source = "queue",
        .path = path,
        .ending = end.ending,
        .final_path = end.final_path,
        .error = end.error,
        .mode = end.mode,
        .encode_settings = end.settings,
        .started = start,
    });
}

// Ends every run, however it ends: the file whose turn was open is reported
// as failed, the state is reset, the computer may sleep again, and the page
// hears that the run is over. A run abandoned by a fault must not leave
// `running` set: the window's close guard would then hold back every close.
class RunGuard {
public:
    RunGuard(state::AppState& state, state::FinishCountdown& finish) : m_state(state), m_finish(finish) {}
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    void keep_awake(SleepInhibitor inhibitor) { m_inhibitor.emplace(std::move(inhibitor)); }
    void open_turn(const std::string& path, Clock::time_point start) { m_turn = Turn{path, start}; }
    void finish_turn(const FileEnd& end) {
        if (!m_turn) return;
        const Turn turn = *m_turn;
        m_turn.reset();
        finish_queue_file(m_state, turn.path, end, turn.start);
    }
    void note_fault(std::string what) { m_fault = std::move(what); }

    ~RunGuard() {
        try {
            if (m_turn) {
                finish_turn(failed(support::fill_values(internal_fault_text, m_fault.value_or("unknown fault")),
                                   edits::WriteMode::Unknown));
            }
        } catch (...) {
            // The end of the run below must happen whatever this costs.
        }
        // The run's record of temporary files and its history lines are on
        // disk before the page hears of its end.
        m_bookkeeping.reset();
        RunCounts counts;
        {
            auto queue = m_state.queue.lock();
            queue->running = false;
            queue->current.reset();
            queue->child_pid.reset();
            queue->child_group.reset();
            counts = {queue->written, queue->failed, queue->stopped, queue->stop_requested};
        }
        if (m_inhibitor) m_inhibitor->release();
        try {
            finish::set_taskbar_progress(finish::TaskbarProgress::Clear, 0);
            (void)shell::emit_json_event("queue:done", nlohmann::json::object());
            announce_end(counts);
        } catch (...) {
        }
    }

private:
    struct Turn {
        std::string path;
        Clock::time_point start;
    };
    struct RunCounts {
        std::uint32_t written = 0;
        std::uint32_t failed = 0;
        std::uint32_t stopped = 0;
        bool stop_requested = false;
    };

    // The "Queue finished" notification and the finish action's countdown,
    // both left out after a stop or a run that ended no file.
    void announce_end(const RunCounts& counts) {
        std::string action_name;
        bool notify = false;
        {
            auto settings = m_state.settings.lock();
            action_name = settings->queue_finish_action;
            notify = settings->notify_queue;
        }
        if (counts.stop_requested || counts.written + counts.failed + counts.stopped == 0) return;
        auto action = finish::finish_action_from_name(action_name).value_or(finish::FinishAction::Nothing);
        action = finish::offered_finish_action(action);
        if (notify) {
            finish::notify_desktop(queue_finished_title,
                                   queue_finished_body(counts.written, counts.failed, counts.stopped, action,
                                                       finish::finish_countdown_seconds()));
        }
        if (action != finish::FinishAction::Nothing) finish::start_finish_countdown(m_finish, action);
    }

    state::AppState& m_state;
    // The files' bookkeeping is flushed once for the run, not per file.
    std::optional<edits::BookkeepingBatch> m_bookkeeping{std::in_place};
    state::FinishCountdown& m_finish;
    std::optional<SleepInhibitor> m_inhibitor;
    std::optional<Turn> m_turn;
    std::optional<std::string> m_fault;
};

// Both roads hand the file's cancel to every tool they start, so a cancel or
// a stop ends whichever of them runs.
FileEnd encode_road(state::AppState& state, const std::string& path, const write::WriteRequest& job,
                    const write::CompressInputs& inputs, edits::KeepOriginal keep, const tools::ToolPaths& tools,
                    const support::Cancel& cancel) {
    if (!tools.ffmpeg || !tools.ffprobe)
        return failed(std::string(encode::ffmpeg_not_found_text), edits::WriteMode::Encode);

    // Measured once per file and kept in the compress state's cache.
    const std::optional<std::string> crop = state::auto_crop_for(state, path, inputs, tools, cancel);

    encode::EncoderHooks hooks;
    hooks.on_progress = [&path](const encode::EncodeProgress& progress) {
        if (progress.percent && progress.overall_percent) {
            finish::set_taskbar_progress(finish::TaskbarProgress::Percent, *progress.overall_percent);
        }
        const auto number = [](const std::optional<double>& value) {
            return value && std::isfinite(*value) ? nlohmann::json(*value) : nlohmann::json(nullptr);
        };
        (void)shell::emit_json_event("queue:progress", {{"path", path},
                                                        {"pass_index", progress.pass_index},
                                                        {"pass_count", progress.pass_count},
                                                        {"percent", number(progress.percent)},
                                                        {"overall_percent", number(progress.overall_percent)},
                                                        {"fps", number(progress.fps)},
                                                        {"speed", number(progress.speed)},
                                                        {"eta_seconds", number(progress.eta_seconds)}});
    };
    hooks.cancel = cancel;
    hooks.on_child_started = [&state](const std::shared_ptr<tools::ChildGroup>& child) {
        auto queue = state.queue.lock();
        queue->child_pid = static_cast<std::uint32_t>(child->pid());
        queue->child_group = child;
    };
    const write::EncodeOutcome outcome = write::write_encode(inputs, crop, tools, hooks);
    {
        auto queue = state.queue.lock();
        queue->child_pid.reset();
        queue->child_group.reset();
    }
    // The history records the settings the file was written with.
    const encode::EncodeSettings& settings = outcome.settings;
    if (outcome.ending == edits::WriteEnding::Cancelled) {
        return {.ending = edits::WriteEnding::Cancelled, .mode = edits::WriteMode::Encode, .settings = settings};
    }
    if (outcome.ending == edits::WriteEnding::Failed) {
        return failed(outcome.error.value_or(""), edits::WriteMode::Encode, settings);
    }
    const bool rewritten = keep == edits::KeepOriginal::No;
    if (rewritten && job.apply_edits) state::reset_written_entry(state, path);
    return {.ending = edits::WriteEnding::Written,
            .final_path = outcome.final_path,
            .mode = edits::WriteMode::Encode,
            .settings = settings,
            .rewritten = rewritten};
}

FileEnd remux_road(state::AppState& state, const std::string& path, const write::WriteRequest& job,
                   const write::CompressInputs& inputs, edits::KeepOriginal keep, const tools::ToolPaths& tools,
                   const support::Cancel& cancel) {
    const auto outcome = write::write_edits(write::edit_request(inputs, keep), tools, cancel);
    // A write that was whole before the cancel came stays written.
    if (outcome.ending == edits::WriteEnding::Cancelled) {
        return {.ending = edits::WriteEnding::Cancelled, .mode = edits::WriteMode::Remux};
    }
    if (outcome.ending == edits::WriteEnding::Failed)
        return {.error = outcome.message, .final_path = outcome.final_path, .mode = edits::WriteMode::Remux};
    const bool rewritten = keep == edits::KeepOriginal::No;
    if (rewritten && job.apply_edits) state::reset_written_entry(state, path);
    return {.ending = edits::WriteEnding::Written,
            .final_path = outcome.final_path,
            .mode = edits::WriteMode::Remux,
            .rewritten = rewritten};
}

void run_files(state::AppState& state, edits::KeepOriginal keep, const tools::ToolPaths& tools, RunGuard& guard) {
    while (true) {
        std::string path;
        support::Cancel cancel = support::Cancel::flag();
        {
            // Taken off the list and made current under one hold, so a run
            // request in between can't list it again, and a stop either ends
            // the loop here or reaches the new file's flag.
            auto queue = state.queue.lock();
            if (queue->stop_requested || queue->pending.empty()) return;
            path = queue->pending.front();
            queue->pending.erase(queue->pending.begin());
            queue->current_cancel = cancel;
            queue->current = path;
        }
        guard.open_turn(path, Clock::now());
        finish::set_taskbar_progress(finish::TaskbarProgress::Indeterminate, 0);

        std::optional<write::WriteRequest> job;
        {
            auto queue = state.queue.lock();
            if (auto found = queue->jobs.find(path); found != queue->jobs.end()) job = found->second;
        }
        if (!job) {
            guard.finish_turn(failed(std::string(no_longer_queued_text), edits::WriteMode::Unknown));
            continue;
        }
        const edits::WriteMode mode = job->settings ? edits::WriteMode::Encode : edits::WriteMode::Remux;
        FileEnd end;
        {
            // Never two writers on one file: the apply command may hold it.
            const auto claim = state::claim_for_writing(job->probed_file.path);
            if (!claim) {
                guard.finish_turn(failed(claim.error(), mode, job->settings));
                continue;
            }
            const write::CompressInputs inputs = write::compress_inputs_from_request(*job);
            end = job->settings ? encode_road(state, path, *job, inputs, keep, tools, cancel)
                                : remux_road(state, path, *job, inputs, keep, tools, cancel);
        }
        guard.finish_turn(end);
        // Out of the queue and no longer being written, the file may be
        // forgotten under its old name, and its job's subtitle files with it.
        if (end.ending == edits::WriteEnding::Written && end.rewritten) {
            scan::rekey_rewritten_file(state, path, end.final_path);
        }
        if (end.ending != edits::WriteEnding::Cancelled) state::release_owned_subtitles(state, job->external_subtitles);
    }
}

std::atomic<bool> sleep_notice_shown{false};

void run_body(state::AppState& state, state::FinishCountdown& finish, edits::KeepOriginal keep,
              tools::ToolPaths tools) {
    RunGuard guard(state, finish);
    // Every tool the run starts is logged with its arguments and its end.
    const tools::ToolRunLog run_log("queue");
    try {
        auto awake = SleepInhibitor::take("Writing the files in the queue");
        // Told once in a run of the application, as its log line is.
        if (!awake.held() && !sleep_notice_shown.exchange(true)) {
            (void)shell::emit_json_event("queue:notice", {{"message", std::string(may_sleep_text)}});
        }
        guard.keep_awake(std::move(awake));
        run_files(state, keep, tools, guard);
    } catch (const std::exception& error) {
        log::log_line(log::Level::Error, std::string("queue: the run stopped on an internal fault: ") + error.what());
        guard.note_fault(error.what());
    } catch (...) {
        log::log_line(log::Level::Error, "queue: the run stopped on an internal fault");
        guard.note_fault("unknown fault");
    }
}

}  // namespace

void run_queue_jobs(state::AppState& state, state::FinishCountdown& finish, const std::vector<std::string>& paths,
                    bool keep_original) {
    {
        auto queue = state.queue.lock();
        if (queue->running) {
            for (const auto& path : paths) {
                const bool pending = std::ranges::find(queue->pending, path) != queue->pending.end();
                if (pending || queue->current == path) continue;
                queue->pending.push_back(path);
            }
            return;
        }
        queue->running = true;
        queue->stop_requested = false;
        queue->pending = paths;
        queue->written = 0;
        queue->failed = 0;
        queue->stopped = 0;
        queue->failure_notices = 0;
    }
    // A countdown left over from an earlier run does not outlive this start.
    finish::cancel_pending_finish_action(finish);
    const tools::ToolPaths tools = run_tools().current();
    const auto keep = keep_original ? edits::KeepOriginal::Yes : edits::KeepOriginal::No;
    auto& holder = run_thread();
    std::lock_guard lock(holder.mutex);
    // The previous run's thread has ended its run already; it is let go here.
    if (holder.thread.joinable()) holder.thread.join();
    try {
        holder.thread = std::thread([&state, &finish, keep, tools] { run_body(state, finish, keep, tools); });
    } catch (const std::system_error& error) {
        log::log_line(log::Level::Error, std::string("queue: could not start the run: ") + error.what());
        {
            auto queue = state.queue.lock();
            queue->running = false;
            queue->current.reset();
        }
        (void)shell::emit_json_event("queue:done", nlohmann::json::object());
    }
}

void wait_for_queue_run() {
    auto& holder = run_thread();
    std::lock_guard lock(holder.mutex);
    if (holder.thread.joinable()) holder.thread.join();
}

void use_tools_for_runs(std::optional<tools::ToolPaths> tools) { run_tools().set(std::move(tools)); }

}  // namespace qb::queue
