#pragma once
// The library health check over a folder: every video file under it checked
// on a few worker threads, each result sent to the page as "health:file"
// when it is ready, between "health:started" and "health:done". Only one
// check runs at a time; nothing on disk and nothing in the session changes.

#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

inline constexpr std::string_view health_check_running_text = "A health check is already running.";

struct RunHealthCheckArgs {
    std::string folder;
};

// run_health_check(folder): answers {"cancelled", "checked", "total"}, the
// payload of "health:done".
dispatch::CommandResult run_health_check(dispatch::CommandContext& context, const RunHealthCheckArgs& args);

// cancel_health_check(): stops the running check, if any. Answers null.
dispatch::CommandResult cancel_health_check(dispatch::CommandContext& context);

}  // namespace qb::commands
