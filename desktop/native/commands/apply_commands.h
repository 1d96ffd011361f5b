#pragma once
// apply_files: writing the decided track edits, new name and library place
// of each listed file, one after another, with one "apply:file-result" per
// file and "apply:done" at the end. The file's side files follow it, its
// per-file compress settings move to its new path, and every attempt leaves
// a history line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edits/apply_plan.h"
#include "desktop/native/dispatch/command.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

inline constexpr std::string_view not_scanned_text = "file not scanned — scan it first";

// The whole command: every path in order, then "apply:done".
void apply_listed_files(state::AppState& state, const std::vector<std::string>& paths,
                        edits::KeepOriginal keep_original);

// Moves the file's per-file compress state from `old_path` to `final_path`
// (none: the same path): its override and encode flag move, its per-track
// audio choices and cached crop go. Then "session:file-rewritten".
void rekey_rewritten_file(state::AppState& state, const std::string& old_path,
                          const std::optional<std::string>& final_path);

// apply_files(paths, keepOriginal): answers null once every path is done.
dispatch::CommandResult apply_files(dispatch::CommandContext& context);

}  // namespace qb::commands
