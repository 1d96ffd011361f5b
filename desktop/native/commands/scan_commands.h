#pragma once
// Scanning dropped files, and forgetting files the user took off the page.

#include <string>
#include <vector>

#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

struct ScanFilesArgs {
    std::vector<std::string> paths;
};

// scan_files(paths): the whole scan, answered with null after "scan:done".
dispatch::Answered<void> scan_files(dispatch::CommandContext& context, const ScanFilesArgs& args);

// remove_file(path) and clear_files(paths): forget the files everywhere in
// the session outside the queue (entry, scan ownership, compress state,
// stored sample), so a scan still running for them stops their tools and
// drops their results; the session's own subtitle files they attached are
// deleted once nothing else uses them (files the user attached are left
// alone). A file with a queued job, or one being written, stays: remove_file
// refuses it, clear_files passes over it. Answer null; a path never scanned
// is no error.
dispatch::Answered<void> remove_file(dispatch::CommandContext& context, const dispatch::PathArgs& args);

struct ClearFilesArgs {
    std::vector<std::string> paths;
};

dispatch::Answered<void> clear_files(dispatch::CommandContext& context, const ClearFilesArgs& args);

// A path forget_files left in place, and why.
struct RefusedRemoval {
    std::string path;
    std::string reason;
};

// What both commands do for their paths; the paths it left, in order.
std::vector<RefusedRemoval> forget_files(state::AppState& state, const std::vector<std::string>& paths);

}  // namespace qb::commands
