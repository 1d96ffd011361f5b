#include "desktop/native/commands/session_destinations.h"

#include <algorithm>
#include <unordered_set>

#include "desktop/native/shell/events.h"

namespace qb::commands {

nlohmann::json session_destinations(state::AppState& state) {
    // `queue` is never held together with another part.
    std::unordered_set<std::string> queued;
    {
        auto queue = state.queue.lock();
        queued.insert(queue->pending.begin(), queue->pending.end());
        if (queue->current) queued.insert(*queue->current);
    }
    std::vector<std::string> paths;
    {
        auto files = state.files.lock();
        for (const auto& [path, file] : *files) {
            if (!queued.contains(path)) paths.push_back(path);
        }
    }
    std::ranges::sort(paths);
    // Session files don't carry a library destination yet: every file stays
    // where the output settings put it, with no note.
    nlohmann::json entries = nlohmann::json::array();
    for (auto& path : paths) {
        entries.push_back({{"path", std::move(path)}, {"destination_path", nullptr}, {"library_note", nullptr}});
    }
    return entries;
}

void emit_session_destinations(state::AppState& state) {
    shell::emit_json_event("session:destinations", session_destinations(state));
}

}  // namespace qb::commands
