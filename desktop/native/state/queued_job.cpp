/*
 * Looks a path up in the queue's job map while the queue lock is held and hands back copies, so a
 * caller keeps nothing that points into the map afterwards.
 */
#include "desktop/native/state/queued_job.h"

namespace qb::state {

std::optional<write::WriteRequest> queued_job_for_path(AppState& state, const std::string& path) {
    auto queue = state.queue.lock();
    auto found = queue->jobs.find(path);
    if (found == queue->jobs.end()) return std::nullopt;
    return found->second;
}

std::optional<encode::EncodeSettings> queued_job_settings(AppState& state, const std::string& path) {
    auto queue = state.queue.lock();
    auto found = queue->jobs.find(path);
    if (found == queue->jobs.end()) return std::nullopt;
    return found->second.settings;
}

}  // namespace qb::state
