#pragma once
// Repeating the user's track changes of one file on the other scanned files
// with the same track layout. Both commands run on the thread that delivers
// the page's call.

#include <map>
#include <string>
#include <vector>

#include "desktop/native/commands/track_replies.h"
#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

// The other scanned, unqueued files whose tracks pair with the source's and
// that a copy would change, and those of them where it would replace the
// user's own changes; both sorted by path bytes.
struct MatchingFiles {
    std::vector<std::string> to_change;
    std::vector<std::string> with_own_changes;
};

constexpr auto json_keys(std::type_identity<MatchingFiles>) {
    return support::json_record<MatchingFiles>("MatchingFiles", support::key("to_change", &MatchingFiles::to_change),
                                               support::key("with_own_changes", &MatchingFiles::with_own_changes));
}

// matching_files(path): an unknown or still-scanning source, or one without
// own changes, gives two empty lists.
dispatch::Answered<MatchingFiles> matching_files(dispatch::CommandContext& context, const dispatch::PathArgs& args);

struct CopyTrackChoicesArgs {
    std::string path;
    std::vector<std::string> targets;
};

// copy_track_choices(path, targets): copies the source's own changes onto
// each target in turn and answers each changed target's tracks and
// destination by its path. Targets that can't take the copy
// (the source itself, queued, unknown, still scanning, no paired track) are
// skipped silently. Refuses an unknown or still-scanning source with
// "this file is still being read".
dispatch::Answered<std::map<std::string, TrackEditReply>> copy_track_choices(dispatch::CommandContext& context,
                                                                             const CopyTrackChoicesArgs& args);

}  // namespace qb::commands
