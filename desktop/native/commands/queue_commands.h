#pragma once
// The queue's commands: starting or joining a run, its order, and pause,
// resume, cancel and stop.

#include "desktop/native/dispatch/command_binding.h"
#include "desktop/native/queue/enqueue.h"

namespace qb::commands {

struct RunQueueArgs {
    std::vector<std::string> paths;
    bool keep_original = false;
};

// run_queue(paths, keepOriginal): answers null once the run has started (or
// the paths joined the run in progress); "queue:done" tells its end.
dispatch::Answered<void> run_queue(dispatch::CommandContext& context, const RunQueueArgs& args);

struct EnqueueFilesArgs {
    std::vector<std::string> paths;
    bool apply_edits = false;
};

// enqueue_files(paths, applyEdits): one {path, ok, error} per path.
dispatch::Answered<std::vector<queue::EnqueueEntry>> enqueue_files(dispatch::CommandContext& context,
                                                                   const EnqueueFilesArgs& args);

struct DequeueFilesArgs {
    std::vector<std::string> paths;
};

dispatch::Answered<void> dequeue_files(dispatch::CommandContext& context, const DequeueFilesArgs& args);

struct ReorderQueueArgs {
    std::vector<std::string> new_order;
};

dispatch::Answered<void> reorder_queue(dispatch::CommandContext& context, const ReorderQueueArgs& args);
dispatch::Answered<bool> get_queue_running(dispatch::CommandContext& context);
dispatch::Answered<bool> pause_queue(dispatch::CommandContext& context);
dispatch::Answered<void> resume_queue(dispatch::CommandContext& context);
dispatch::Answered<void> cancel_queue_file(dispatch::CommandContext& context, const dispatch::PathArgs& args);
dispatch::Answered<void> stop_queue(dispatch::CommandContext& context);

}  // namespace qb::commands
