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
#include "core/edits/write_ending.h"
#include "core/write/kept_tracks.h"
#include "desktop/native/dispatch/command_binding.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

inline constexpr std::string_view not_scanned_text = "file not scanned — scan it first";

// The whole command: every path in order, then "apply:done".
void apply_listed_files(state::AppState& state, const std::vector<std::string>& paths,
                        edits::KeepOriginal keep_original);

// One file's result, the payload of "apply:file-result": whether it was
// written and placed (`ok`, and how the write ended), the reason it wasn't,
// and where the written file now is.
struct ApplyFileResult {
    std::string path;
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::string> final_path;
    edits::WriteEnding outcome = edits::WriteEnding::Failed;
    // Nothing was written: the file was as planned already (final_path is
    // where it is).
    bool unchanged = false;
    // What the user set that the write left out, one sentence each; only
    // where there is something.
    std::vector<write::UnwrittenEdit> not_written;
};

constexpr auto json_keys(std::type_identity<ApplyFileResult>) {
    using support::key;
    using support::key_if_set;
    using R = ApplyFileResult;
    return support::json_record<R>("ApplyFileResult", key("path", &R::path), key("ok", &R::ok), key("error", &R::error),
                                   key("final_path", &R::final_path), key("outcome", &R::outcome),
                                   key_if_set("unchanged", &R::unchanged), key_if_set("not_written", &R::not_written));
}

struct ApplyFilesArgs {
    std::vector<std::string> paths;
    bool keep_original = false;
};

// apply_files(paths, keepOriginal): answers null once every path is done.
dispatch::Answered<void> apply_files(dispatch::CommandContext& context, const ApplyFilesArgs& args);

}  // namespace qb::commands
