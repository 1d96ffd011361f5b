#pragma once
// Repeating the user's track changes of one file on the other scanned files
// with the same track layout. Both commands run on the thread that delivers
// the page's call.

#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

// matching_files(path): {"to_change", "with_own_changes"}: the other scanned,
// unqueued files whose tracks pair with the source's and that a copy would
// change, and those of them where it would replace the user's own changes;
// both sorted by path bytes. An unknown or still-scanning source, or one
// without own changes, gives two empty lists.
dispatch::CommandResult matching_files(dispatch::CommandContext& context, const dispatch::PathArgs& args);

struct CopyTrackChoicesArgs {
    std::string path;
    std::vector<std::string> targets;
};

// copy_track_choices(path, targets): copies the source's own changes onto
// each target in turn and answers {target path: {"tracks",
// "destination_path", "library_note"}}. Targets that can't take the copy
// (the source itself, queued, unknown, still scanning, no paired track) are
// skipped silently. Refuses an unknown or still-scanning source with
// "this file is still being read".
dispatch::CommandResult copy_track_choices(dispatch::CommandContext& context, const CopyTrackChoicesArgs& args);

}  // namespace qb::commands
