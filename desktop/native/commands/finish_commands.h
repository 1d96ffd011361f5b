#pragma once
// The page's commands about the pending finish action (the countdown to
// sleep or shutdown after a queue run). None takes an argument.

#include "desktop/native/dispatch/command.h"

namespace qb::commands {

// {action, deadline_ms} of the pending countdown, or null.
dispatch::CommandResult get_queue_finish(dispatch::CommandContext& context);
// Null; drops the pending countdown, if any.
dispatch::CommandResult cancel_queue_finish(dispatch::CommandContext& context);
// Null, once the pending action, if any, has been carried out.
dispatch::CommandResult run_queue_finish_now(dispatch::CommandContext& context);

}  // namespace qb::commands
