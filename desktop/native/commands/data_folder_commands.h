#pragma once
// What the application keeps about itself in its data folder: where that
// folder is, the diagnostics log and the encode history. None of these
// commands touches the application state; reading never fails.

#include <cstddef>

#include "core/edits/history.h"
#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

inline constexpr std::size_t default_log_lines = 1000;

// The data folder as text (it need not exist), or null.
dispatch::Answered<std::optional<std::string>> get_data_dir(dispatch::CommandContext& context);

struct GetDiagnosticsLogArgs {
    std::optional<std::uint64_t> max_lines;
};

// The last `maxLines` lines of diagnostics.log, oldest first; an empty list
// when the log is missing, unreadable or not UTF-8.
dispatch::Answered<std::vector<std::string>> get_diagnostics_log(dispatch::CommandContext& context,
                                                                 const GetDiagnosticsLogArgs& args);
// Deletes diagnostics.log; a missing file is nothing to clear.
dispatch::Answered<void> clear_diagnostics_log(dispatch::CommandContext& context);
// Every readable history record, newest (last appended) first.
dispatch::Answered<std::vector<edits::HistoryEntry>> list_history(dispatch::CommandContext& context);
// Deletes history.jsonl; a missing file is nothing to clear.
dispatch::Answered<void> clear_history(dispatch::CommandContext& context);

}  // namespace qb::commands
