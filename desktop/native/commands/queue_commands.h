#pragma once
// The queue's commands: starting or joining a run, its order, and pause,
// resume, cancel and stop.

#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

struct RunQueueArgs {
    std::vector<std::string> paths;
    bool keep_original = false;
};

// run_queue(paths, keepOriginal): answers null once the run has started (or
// the paths joined the run in progress); "queue:done" tells its end.
dispatch::CommandResult run_queue(dispatch::CommandContext& context, const RunQueueArgs& args);

struct EnqueueFilesArgs {
    std::vector<std::string> paths;
    bool apply_edits = false;
};

// enqueue_files(paths, applyEdits): one {path, ok, error} per path.
dispatch::CommandResult enqueue_files(dispatch::CommandContext& context, const EnqueueFilesArgs& args);

struct DequeueFilesArgs {
    std::vector<std::string> paths;
};

dispatch::CommandResult dequeue_files(dispatch::CommandContext& context, const DequeueFilesArgs& args);

struct ReorderQueueArgs {
    std::vector<std::string> new_order;
};

dispatch::CommandResult reorder_queue(dispatch::CommandContext& context, const ReorderQueueArgs& args);
dispatch::CommandResult get_queue_running(dispatch::CommandContext& context);
dispatch::CommandResult pause_queue(dispatch::CommandContext& context);
dispatch::CommandResult resume_queue(dispatch::CommandContext& context);
dispatch::CommandResult cancel_queue_file(dispatch::CommandContext& context, const dispatch::PathArgs& args);
dispatch::CommandResult stop_queue(dispatch::CommandContext& context);

}  // namespace qb::commands
