/*
 * Finds which other session files would change if one file's track choices were repeated on them,
 * and repeats them on the targets it is given. Both commands first take a snapshot that keeps the
 * queue locked, then lock the file table, pass each candidate through the same test and pair its
 * track layout with the source's. The first command only asks what a copy would do, while the
 * second writes into the table entries and answers with their new tracks and destinations.
 */
#include "desktop/native/commands/track_copy_commands.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/media/track_layout.h"
#include "core/session/track_choices.h"
#include "core/session/track_copy.h"
#include "desktop/native/scan/library_destination.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

namespace {

using session::SessionFile;

// What both commands take before they lock `files`, in the order of the
// track commands: the queue, held until the copy is made (so no target is
// queued between the check and the change), then settings and the active
// preset.
struct CopySnapshot {
    state::QueueLock queue;
    // Holds the path of every job in the queue, whatever state the job is in, so a file is barred
    // for as long as its job is listed.
    std::unordered_set<std::string> queued{};
    state::PlanSettings plan{};
};

// The lock leaves with the returned snapshot, so the queue stays held until the caller's own
// snapshot goes out of scope.
CopySnapshot take_snapshot(state::AppState& state) {
    CopySnapshot snapshot{.queue = state.queue.lock()};
    for (const auto& [path, job] : snapshot.queue->jobs) snapshot.queued.insert(path);
    snapshot.plan = state::plan_settings(state);
    return snapshot;
}

// A target the copy may reach: another file, out of the queue, fully scanned.
bool can_take_copy(const std::string& source_path, const std::string& target_path, const SessionFile& target,
                   const CopySnapshot& snapshot) {
    // Tested afresh by each command, because the queue is free between the two calls and a file
    // listed by the first may be queued before the second.
    return target_path != source_path && !target.still_scanning && !snapshot.queued.contains(target_path);
}

}  // namespace

dispatch::Answered<MatchingFiles> matching_files(dispatch::CommandContext& context, const dispatch::PathArgs& args) {
    const std::string& path = args.path;
    const CopySnapshot snapshot = take_snapshot(context.state);

    std::vector<std::string> to_change;
    std::vector<std::string> with_own_changes;
    {
        auto files = context.state.files.lock();
        const SessionFile* source = session::find_session_file(*files, path);
        if (source != nullptr && !source->still_scanning && !session::collect_verdict_choices(*source).empty()) {
            for (const auto& [target_path, target] : *files) {
                if (!can_take_copy(path, target_path, target, snapshot)) continue;
                const auto pairs = media::match_track_layouts(source->probed, target.probed);
                if (pairs.empty()) continue;
                const auto outcome = session::choices_would_change(
                    *source, target, pairs, snapshot.plan.preferred_language, snapshot.plan.options);
                if (!outcome.would_change) continue;
                to_change.push_back(target_path);
                // Always a subset of to_change: if a.mkv and b.mkv would both change and only
                // b.mkv would lose own changes, the lists are {a, b} and {b}.
                if (outcome.would_replace_own_changes) with_own_changes.push_back(target_path);
            }
        }
    }
    // Byte order puts "B.mkv" before "a.mkv".
    std::ranges::sort(to_change);
    std::ranges::sort(with_own_changes);
    return MatchingFiles{.to_change = std::move(to_change), .with_own_changes = std::move(with_own_changes)};
}

dispatch::Answered<std::map<std::string, TrackEditReply>> copy_track_choices(dispatch::CommandContext& context,
                                                                             const CopyTrackChoicesArgs& args) {
    const std::string& path = args.path;
    const CopySnapshot snapshot = take_snapshot(context.state);

    // Declared after the snapshot, so it is released before the queue; all targets are changed
    // under one hold of the table.
    auto files = context.state.files.lock();
    const SessionFile* found = session::find_session_file(*files, path);
    if (found == nullptr || found->still_scanning)
        return std::unexpected(std::string(state::copy_source_not_ready_text));
    // The choices are read from a copy, so the source stays as it is
    // whatever happens to the targets.
    const SessionFile source = *found;

    std::map<std::string, TrackEditReply> reply;
    for (const auto& target_path : args.targets) {
        SessionFile* target = session::find_session_file(*files, target_path);
        // The null test must come first, since the next one dereferences the target.
        if (target == nullptr || !can_take_copy(path, target_path, *target, snapshot)) continue;
        const auto pairs = media::match_track_layouts(source.probed, target->probed);
        if (pairs.empty()) continue;
        (void)session::copy_choices_onto(source, *target, pairs, snapshot.plan.preferred_language,
                                         snapshot.plan.options);
        // Built after the copy, so it shows the new state. A path named twice in the targets keeps
        // one entry, the later one. side_files stays unset, which leaves its key out of the JSON.
        reply[target_path] = TrackEditReply{
            .tracks = {.tracks = session::session_tracks_view(*target)},
            .destination = scan::library_destination_view(context.state, target->probed.path, target->rename)};
    }
    // Empty when every target was skipped, which is not an error.
    return reply;
}

}  // namespace qb::commands
