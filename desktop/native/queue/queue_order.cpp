#include "desktop/native/queue/queue_order.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/support/text_fill.h"
#include "desktop/native/state/external_subtitles.h"

namespace qb::queue {

namespace {

struct Encoder {
    std::shared_ptr<tools::ChildGroup> group;
    std::uint32_t pid = 0;
};

std::optional<Encoder> running_encoder(state::AppState& state) {
    auto queue = state.queue.lock();
    if (!queue->child_pid || !queue->child_group) return std::nullopt;
    return Encoder{queue->child_group, *queue->child_pid};
}

std::string unreachable_text(std::uint32_t pid) {
    return support::fill_values("could not open process {} for suspend/resume", pid);
}

}  // namespace

std::vector<std::string> reordered(const std::vector<std::string>& pending, const std::vector<std::string>& new_order) {
    const std::unordered_set<std::string> waiting(pending.begin(), pending.end());
    std::unordered_set<std::string> placed;
    std::vector<std::string> result;
    for (const auto& path : new_order) {
        if (waiting.contains(path) && placed.insert(path).second) result.push_back(path);
    }
    for (const auto& path : pending) {
        if (!placed.contains(path)) result.push_back(path);
    }
    return result;
}

void dequeue(state::AppState& state, const std::vector<std::string>& paths) {
    const std::unordered_set<std::string> gone(paths.begin(), paths.end());
    std::vector<session::ExternalSubtitle> attached;
    {
        auto queue = state.queue.lock();
        for (const auto& path : gone) {
            if (auto job = queue->jobs.extract(path)) {
                const auto& files = job.mapped().external_subtitles;
                attached.insert(attached.end(), files.begin(), files.end());
            }
        }
        std::erase_if(queue->pending, [&gone](const std::string& path) { return gone.contains(path); });
    }
    // The session's own subtitle files go when no entry attaches them any more.
    state::release_owned_subtitles(state, attached);
}

void reorder(state::AppState& state, const std::vector<std::string>& new_order) {
    auto queue = state.queue.lock();
    queue->pending = reordered(queue->pending, new_order);
}

bool is_running(state::AppState& state) { return state.queue.lock()->running; }

std::expected<bool, std::string> pause(state::AppState& state) {
    const auto encoder = running_encoder(state);
    if (!encoder) return false;
    // Signalled outside the queue lock; the group is reached only while its
    // leader is not reaped, so a reused number is never hit.
    if (!encoder->group->suspend()) return std::unexpected(unreachable_text(encoder->pid));
    return true;
}

std::expected<bool, std::string> resume(state::AppState& state) {
    const auto encoder = running_encoder(state);
    if (!encoder) return false;
    if (!encoder->group->resume()) return std::unexpected(unreachable_text(encoder->pid));
    return true;
}

void cancel_file(state::AppState& state, const std::string& path) {
    std::shared_ptr<tools::ChildGroup> group;
    {
        auto queue = state.queue.lock();
        if (queue->current == path) queue->current_cancel.request();
        group = queue->child_group;
    }
    // A paused encoder must run again to see the mark.
    if (group) (void)group->resume();
}

void stop(state::AppState& state) {
    std::shared_ptr<tools::ChildGroup> group;
    {
        auto queue = state.queue.lock();
        queue->stop_requested = true;
        // The file being written ends too, whatever tool it is in: a stop
        // that waited for a hung tool would never come.
        if (queue->running && queue->current) queue->current_cancel.request();
        group = queue->child_group;
    }
    if (group) (void)group->resume();
}

}  // namespace qb::queue
