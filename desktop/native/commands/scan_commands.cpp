#include "desktop/native/commands/scan_commands.h"

#include <chrono>

#include "desktop/native/scan/scan_pipeline.h"
#include "desktop/native/scan/session_table.h"
#include "desktop/native/state/external_subtitles.h"
#include "desktop/native/state/files_being_written.h"
#include "desktop/native/state/stored_samples.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

dispatch::Answered<void> scan_files(dispatch::CommandContext& context, const ScanFilesArgs& args) {
    scan::run_scan(context.state, args.paths, {.stop = support::Cancel::when(context.caller_gone)});
    return {};
}

namespace {

// Why a file can't be forgotten now, if it can't: a job's own copy of it
// needs the session's subtitle files until it has run, and a write under
// way brings it back under its new name.
std::optional<std::string_view> removal_refusal(const state::QueueState& queue, const std::string& path) {
    if (queue.jobs.contains(path)) return state::queued_file_text;
    if (state::is_being_written(path)) return state::being_written_text;
    return std::nullopt;
}

}  // namespace

std::vector<RefusedRemoval> forget_files(state::AppState& state, const std::vector<std::string>& paths) {
    std::vector<RefusedRemoval> refused;
    std::vector<session::ExternalSubtitle> attached;
    {
        // The queue first, held to the end: a file is queued either before
        // (and stays) or after it has gone.
        auto queue = state.queue.lock();
        // files, then scan_generations, then compress, then samples.
        auto files = state.files.lock();
        auto generations = state.scan_generations.lock();
        auto compress = state.compress.lock();
        for (const auto& path : paths) {
            if (const auto refusal = removal_refusal(*queue, path)) {
                refused.push_back({path, std::string(*refusal)});
                continue;
            }
            if (auto removed = scan::remove_session_file(*files, path)) {
                const auto& gone = removed->second.external_subtitles;
                attached.insert(attached.end(), gone.begin(), gone.end());
            }
            generations->erase(path);
            state::forget_compress_file(*compress, path);
            // Its sample file goes with it.
            state::forget_sample(*state.samples.lock(), path);
        }
    }
    state::release_owned_subtitles(state, attached);
    return refused;
}

// How long a removal waits for the apply it stopped to let go of the file.
constexpr std::chrono::seconds write_stop_bound{10};

dispatch::Answered<void> remove_file(dispatch::CommandContext& context, const dispatch::PathArgs& args) {
    const std::string path = args.path;
    // The user who removes a file an apply is writing wants that write
    // stopped, not to wait for a tool that may never end. Done before any
    // lock is taken: the writer needs them to finish.
    (void)state::stop_writing(path, write_stop_bound);
    const auto refused = forget_files(context.state, {path});
    if (!refused.empty()) return std::unexpected(refused.front().reason);
    return {};
}

dispatch::Answered<void> clear_files(dispatch::CommandContext& context, const ClearFilesArgs& args) {
    // The page lists neither queued files nor files being written; any such
    // file stays.
    (void)forget_files(context.state, args.paths);
    return {};
}

}  // namespace qb::commands
