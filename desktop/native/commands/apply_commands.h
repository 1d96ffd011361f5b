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
#include "desktop/native/dispatch/command_binding.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

inline constexpr std::string_view not_scanned_text = "file not scanned — scan it first";

// The whole command: every path in order, then "apply:done".
void apply_listed_files(state::AppState& state, const std::vector<std::string>& paths,
                        edits::KeepOriginal keep_original);

struct ApplyFilesArgs {
    std::vector<std::string> paths;
    bool keep_original = false;
};

// apply_files(paths, keepOriginal): answers null once every path is done.
dispatch::Answered<void> apply_files(dispatch::CommandContext& context, const ApplyFilesArgs& args);

}  // namespace qb::commands
