#include "desktop/native/commands/session_destinations.h"

#include <algorithm>
#include <unordered_set>

#include "desktop/native/scan/library_destination.h"
#include "desktop/native/shell/events.h"

namespace qb::commands {

nlohmann::json session_destinations(state::AppState& state) {
    // Every file with a job keeps the destination its job was frozen with,
    // whether or not a run has reached it. `queue` is never held together
    // with another part.
    std::unordered_set<std::string> queued;
    {
        auto queue = state.queue.lock();
        for (const auto& [path, job] : queue->jobs) queued.insert(path);
    }
    std::vector<std::pair<std::string, media::RenameProposal>> files_now;
    {
        auto files = state.files.lock();
        for (const auto& [path, file] : *files) {
            if (!queued.contains(path)) files_now.emplace_back(path, file.rename);
        }
    }
    std::ranges::sort(files_now, {}, &std::pair<std::string, media::RenameProposal>::first);
    // Worked out from the settings and the active preset as they now stand;
    // library_destination_fields takes those locks itself.
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& [path, proposal] : files_now) {
        entries.push_back(scan::library_destination_fields(nlohmann::json{{"path", path}}, state, path, proposal));
    }
    return entries;
}

void emit_session_destinations(state::AppState& state) {
    shell::emit_json_event("session:destinations", session_destinations(state));
}

}  // namespace qb::commands
