#include "desktop/native/state/track_command_checks.h"

#include "core/naming/app_preset.h"

namespace qb::state {

std::expected<void, std::string> ensure_not_queued(AppState& state, const std::string& path) {
    if (state.queue.lock()->jobs.contains(path)) {
        return std::unexpected(
            "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.");
    }
    return {};
}

PlanSettings plan_settings(AppState& state) {
    PlanSettings snapshot;
    auto settings = state.settings.lock();
    snapshot.preferred_language = settings->preferred_language;
    snapshot.settings = *settings;
    {
        auto preset = state.active_preset.lock();
        snapshot.options = naming::track_plan_options(*preset);
    }
    return snapshot;
}

}  // namespace qb::state
