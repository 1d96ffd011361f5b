#pragma once
// The queue's commands: starting or joining a run, its order, and pause,
// resume, cancel and stop.

#include "desktop/native/dispatch/command.h"

namespace qb::commands {

// run_queue(paths, keepOriginal): answers null once the run has started (or
// the paths joined the run in progress); "queue:done" tells its end.
dispatch::CommandResult run_queue(dispatch::CommandContext& context);
// enqueue_files(paths, applyEdits): one {path, ok, error} per path.
dispatch::CommandResult enqueue_files(dispatch::CommandContext& context);
dispatch::CommandResult dequeue_files(dispatch::CommandContext& context);
dispatch::CommandResult reorder_queue(dispatch::CommandContext& context);
dispatch::CommandResult get_queue_running(dispatch::CommandContext& context);
dispatch::CommandResult pause_queue(dispatch::CommandContext& context);
dispatch::CommandResult resume_queue(dispatch::CommandContext& context);
dispatch::CommandResult cancel_queue_file(dispatch::CommandContext& context);
dispatch::CommandResult stop_queue(dispatch::CommandContext& context);

}  // namespace qb::commands
