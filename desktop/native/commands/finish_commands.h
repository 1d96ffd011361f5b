#pragma once
// The page's commands about the pending finish action (the countdown to
// sleep or shutdown after a queue run). None takes an argument.

#include "desktop/native/dispatch/command_binding.h"
#include "desktop/native/finish/finish_countdown.h"

namespace qb::commands {

// {action, deadline_ms} of the pending countdown, or null.
dispatch::Answered<std::optional<finish::PendingFinish>> get_queue_finish(dispatch::CommandContext& context);
// Null; drops the pending countdown, if any.
dispatch::Answered<void> cancel_queue_finish(dispatch::CommandContext& context);
// Null, once the pending action, if any, has been carried out.
dispatch::Answered<void> run_queue_finish_now(dispatch::CommandContext& context);

}  // namespace qb::commands
