/*
 * Checks the videos of a folder on a stage's workers and tells the page about it through events.
 * run_health_check claims the one slot in the application state, collects the files, fills a
 * HealthRun and lends it to the workers, which share its counter and cancel handle.
 * cancel_health_check reaches the running check through the handle in that slot. The started event
 * goes out before the workers begin, and the done event after they have finished.
 */
#include "desktop/native/commands/health_commands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/edits/health_check.h"
#include "core/edits/video_files.h"
#include "core/log/diagnostics_log.h"
#include "core/support/file_display_name.h"
#include "core/support/stage_runner.h"
#include "core/support/text_fill.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/state/stored_samples.h"

namespace qb::commands {

namespace {

// What one run lends its workers.
struct HealthRun {
    std::vector<std::string> files;
    std::size_t total = 0;
    // Atomic because the workers count at the same time; the other plain fields are filled before
    // they start and only read afterwards.
    std::atomic<std::size_t> checked{0};
    support::Cancel cancel;
    std::string preferred_language;
    media::TrackPlanOptions options;
    tools::ToolPaths tools;
};

// Rethrowing is the way to reach the message inside an exception_ptr; a thrown value that is not a
// std::exception has none to give.
std::string fault_text(const std::exception_ptr& fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

void check_health_file(HealthRun& run, const std::string& path) {
    if (run.cancel.requested()) return;
    edits::HealthReport report;
    try {
        report = edits::check_file_health(path, run.preferred_language, run.options, run.tools, run.cancel);
    } catch (...) {
        // A file that breaks the reading still gets its line in the results.
        report = edits::HealthReport{.path = path,
                                     .error = "The file could not be read: " + fault_text(std::current_exception())};
    }
    // Waits for the pages to catch up first, so a cancel given meanwhile
    // still holds this file's event back.
    shell::pace_events();
    // A file whose check ends after a cancel is neither counted, logged nor sent.
    if (run.cancel.requested()) return;
    if (report.error) {
        log::log_line(log::Level::Warn,
                      "health check: reading " + support::file_display_name(path) + " failed: " + *report.error);
    }
    // fetch_add returns the count before this file, so with 4 already counted this one is number
    // 5. No two files get the same number.
    const std::size_t checked = run.checked.fetch_add(1) + 1;
    nlohmann::json payload = nlohmann::json::object();
    payload["checked"] = checked;
    // A file with neither an error nor findings sends null, which still moves the progress on.
    payload["report"] =
        report.error || !report.findings.empty() ? edits::health_report_json(report) : nlohmann::json(nullptr);
    payload["total"] = run.total;
    (void)shell::emit_json_event("health:file", payload);
}

// The refusal for a folder that gives nothing to check because it can't be
// walked at all; none for one that was walked, with or without videos.
std::optional<std::string> unwalked_folder_text(const std::string& folder, const edits::CollectedFiles& collected) {
    if (!collected.videos.empty()) return std::nullopt;
    // Only an entry for the folder itself matters here; skipped files inside it don't refuse the
    // run.
    const auto own = std::ranges::find(collected.skipped, folder, &edits::SkippedInput::path);
    if (own == collected.skipped.end()) return std::nullopt;
    const std::string_view reason = own->reason;
    // An empty folder or one without videos was walked, so the run goes on with a total of 0.
    if (reason == edits::skipped_empty_folder || reason == edits::skipped_no_videos) return std::nullopt;
    if (reason == edits::skipped_missing) return support::fill_values(health_folder_missing_text, folder);
    if (reason == edits::skipped_not_a_video) return support::fill_values(health_not_a_folder_text, folder);
    return support::fill_values(health_folder_unreadable_text, folder, reason);
}

}  // namespace

dispatch::Answered<HealthSummary> run_health_check(dispatch::CommandContext& context, const RunHealthCheckArgs& args) {
    auto& state = context.state;
    HealthRun run;
    {
        // Testing and filling the slot under one lock keeps two starts from both finding it empty.
        // The lock is let go before the walk, so a cancel can get at the slot meanwhile.
        auto slot = state.health_cancel.lock();
        if (slot->has_value()) return std::unexpected(std::string(health_check_running_text));
        run.cancel = support::Cancel::flag();
        *slot = run.cancel;
    }
    // The slot is emptied however the run ends, so a later check can start.
    struct ClearSlot {
        // Declared after the slot is claimed: a start refused above must not empty the slot of the
        // check that is running.
        state::AppState& state;
        ~ClearSlot() { state::clear_running_handle(state.health_cancel); }
    } clear_slot{state};
    // A caller that goes away cancels its check, the walk included.
    const dispatch::CallerWatch watch(context, [cancel = run.cancel] { cancel.request(); });
    const std::string folder(args.folder);
    const std::vector<std::string> dropped{folder};
    auto collected = edits::collect_video_files(dropped, {.stop = run.cancel});
    if (auto refused = unwalked_folder_text(folder, collected)) {
        log::log_line(log::Level::Warn, "health check: " + *refused);
        return std::unexpected(std::move(*refused));
    }
    run.files = std::move(collected.videos);
    run.total = run.files.size();
    // The language and track options are taken once, so a change of settings during the run
    // doesn't split its results.
    run.preferred_language = state.settings.lock()->preferred_language;
    run.options = naming::track_plan_options(*state.active_preset.lock());
    run.tools = tools::tool_paths();

    (void)shell::emit_json_event("health:started", {{"folder", folder}, {"total", run.total}});
    support::run_stage(run.total, support::stage_worker_count(),
                       [&run](std::size_t index) { check_health_file(run, run.files[index]); });

    // A run of 10 files cancelled after 4 were counted gives total 10, checked 4 and cancelled
    // true. A cancel after the last file still reads as cancelled.
    const HealthSummary summary{.total = run.total, .checked = run.checked.load(), .cancelled = run.cancel.requested()};
    (void)shell::emit_json_event("health:done", support::json_value(summary));
    return summary;
}

dispatch::Answered<void> cancel_health_check(dispatch::CommandContext& context) {
    auto slot = context.state.health_cancel.lock();
    // Only asks the run to stop. The run empties the slot itself when it ends, so a new check is
    // refused until then; without a running check nothing happens.
    if (slot->has_value()) (*slot)->request();
    return {};
}

}  // namespace qb::commands
