/*
 * Finds which unqueued files a rule change would file elsewhere, by working out each destination
 * under the old and the new rules and comparing the two. The queue lock is released before the
 * files lock is taken, and the comparison runs on copied proposals with neither of them held.
 */
#include "desktop/native/commands/session_destinations.h"

#include <algorithm>
#include <unordered_set>

#include "desktop/native/shell/events.h"

namespace qb::commands {

nlohmann::json changed_destinations(state::AppState& state, const scan::DestinationRules& before) {
    nlohmann::json entries = nlohmann::json::array();
    const scan::DestinationRules now = scan::live_destination_rules(state);
    if (now == before) return entries;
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
    // Sorting by path keeps the order of the entries independent of how the session stores its
    // files.
    std::ranges::sort(files_now, {}, &std::pair<std::string, media::RenameProposal>::first);
    for (const auto& [path, proposal] : files_now) {
        auto entry = scan::destination_fields(nlohmann::json{{"path", path}}, path, proposal,
                                              scan::rules_destination(now, proposal));
        // Built from the same path and proposal as `entry`, so the two can differ only through the
        // rules.
        const auto was = scan::destination_fields(nlohmann::json{{"path", path}}, path, proposal,
                                                  scan::rules_destination(before, proposal));
        if (entry != was) entries.push_back(std::move(entry));
    }
    return entries;
}

void emit_session_destinations(state::AppState& state, const scan::DestinationRules& before) {
    (void)shell::emit_json_event("session:destinations", changed_destinations(state, before));
}

}  // namespace qb::commands
