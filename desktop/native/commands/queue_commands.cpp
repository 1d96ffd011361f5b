/*
 * Passes the page's queue requests on to the queue functions, which work on the shared application
 * state; the handlers keep nothing themselves. Starting a run also hands over the finish context.
 * Pause and resume do one thing more: when the queue reports a real change, they show it on the
 * taskbar.
 */
#include "desktop/native/commands/queue_commands.h"

#include "desktop/native/finish/taskbar_progress.h"
#include "desktop/native/queue/enqueue.h"
#include "desktop/native/queue/queue_order.h"
#include "desktop/native/queue/queue_runner.h"

namespace qb::commands {

dispatch::Answered<void> run_queue(dispatch::CommandContext& context, const RunQueueArgs& args) {
    // No result comes back from this call, so the null answer says nothing about how the jobs
    // went.
    queue::run_queue_jobs(context.state, context.finish, args.paths, args.keep_original);
    return {};
}

dispatch::Answered<std::vector<queue::EnqueueEntry>> enqueue_files(dispatch::CommandContext& context,
                                                                   const EnqueueFilesArgs& args) {
    // A refused path is told in its own entry; the command as a whole still succeeds.
    return queue::enqueue_files(context.state, args.paths, args.apply_edits);
}

dispatch::Answered<void> dequeue_files(dispatch::CommandContext& context, const DequeueFilesArgs& args) {
    queue::dequeue(context.state, args.paths);
    return {};
}

dispatch::Answered<void> reorder_queue(dispatch::CommandContext& context, const ReorderQueueArgs& args) {
    queue::reorder(context.state, args.new_order);
    return {};
}

dispatch::Answered<bool> get_queue_running(dispatch::CommandContext& context) {
    return queue::is_running(context.state);
}

dispatch::Answered<bool> pause_queue(dispatch::CommandContext& context) {
    auto paused = queue::pause(context.state);
    if (!paused) return std::unexpected(paused.error());
    // Left alone when nothing was paused, so the taskbar doesn't show a pause that didn't happen.
    // That false is a normal answer, not an error.
    if (*paused) finish::set_taskbar_progress(finish::TaskbarProgress::Paused, 0);
    return *paused;
}

dispatch::Answered<void> resume_queue(dispatch::CommandContext& context) {
    auto resumed = queue::resume(context.state);
    if (!resumed) return std::unexpected(resumed.error());
    // The same rule as for pausing, but the page gets null whether or not something was resumed.
    if (*resumed) finish::set_taskbar_progress(finish::TaskbarProgress::Resumed, 0);
    return {};
}

dispatch::Answered<void> cancel_queue_file(dispatch::CommandContext& context, const dispatch::PathArgs& args) {
    queue::cancel_file(context.state, args.path);
    return {};
}

dispatch::Answered<void> stop_queue(dispatch::CommandContext& context) {
    queue::stop(context.state);
    return {};
}

}  // namespace qb::commands
