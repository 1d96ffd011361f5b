/*
 * Guards changes to session files with locks that travel in the return value. hold_unqueued yields
 * the held queue lock, changeable_file adds the files lock and the entry, and the caller makes its
 * change before letting them go. On a refusal the locks are released on return.
 */
#include "desktop/native/state/track_command_checks.h"

#include "core/naming/app_preset.h"
#include "core/session/track_choices.h"

namespace qb::state {

std::expected<QueueLock, std::string> hold_unqueued(AppState& state, const std::string& path) {
    auto queue = state.queue.lock();
    if (queue->jobs.contains(path)) return std::unexpected(std::string(queued_file_text));
    return queue;
}

std::expected<void, std::string> ensure_not_queued(AppState& state, const std::string& path) {
    // `held` lives only as long as the if statement, so the queue is unlocked on return and the
    // path may be queued right after.
    if (auto held = hold_unqueued(state, path); !held) return std::unexpected(std::move(held.error()));
    return {};
}

std::expected<void, std::string> ensure_known_file(AppState& state, const std::string& path) {
    auto files = state.files.lock();
    if (session::find_session_file(*files, path) == nullptr) return std::unexpected(std::string(unknown_file_text));
    return {};
}

std::expected<ChangeableFile, std::string> changeable_file(AppState& state, const std::string& path,
                                                           const FileRefusals& refusals) {
    auto queue = hold_unqueued(state, path);
    if (!queue) return std::unexpected(std::move(queue.error()));
    return changeable_file(state, std::move(*queue), path, refusals);
}

std::expected<ChangeableFile, std::string> changeable_file(AppState& state, QueueLock queue, const std::string& path,
                                                           const FileRefusals& refusals) {
    // The lock passed in says nothing about this path, so the path is looked up here too.
    if (queue->jobs.contains(path)) return std::unexpected(std::string(queued_file_text));
    auto files = state.files.lock();
    session::SessionFile* entry = session::find_session_file(*files, path);
    if (entry == nullptr) return std::unexpected(std::string(refusals.unknown));
    if (refusals.scanning && entry->still_scanning) return std::unexpected(std::string(*refusals.scanning));
    // `entry` points into the locked table and is good only while `files` is held. Members are
    // destroyed in reverse order, which frees the files lock before the queue lock.
    return ChangeableFile{.queue = std::move(queue), .files = std::move(files), .entry = entry};
}

PlanSettings plan_settings(AppState& state) {
    PlanSettings snapshot;
    auto settings = state.settings.lock();
    snapshot.preferred_language = settings->preferred_language;
    snapshot.settings = *settings;
    {
        // Taken inside the settings lock, so the settings can't change between the two reads.
        auto preset = state.active_preset.lock();
        snapshot.options = naming::track_plan_options(*preset);
    }
    return snapshot;
}

}  // namespace qb::state
