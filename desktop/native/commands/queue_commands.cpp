#include "desktop/native/commands/queue_commands.h"

#include "desktop/native/finish/taskbar_progress.h"
#include "desktop/native/queue/enqueue.h"
#include "desktop/native/queue/queue_order.h"
#include "desktop/native/queue/queue_runner.h"

namespace qb::commands {

dispatch::CommandResult run_queue(dispatch::CommandContext& context) {
    queue::run_queue_jobs(context.state, context.finish, context.args.text_list("paths"),
                          context.args.boolean("keepOriginal"));
    return nlohmann::json(nullptr);
}

dispatch::CommandResult enqueue_files(dispatch::CommandContext& context) {
    return queue::enqueue_files(context.state, context.args.text_list("paths"), context.args.boolean("applyEdits"));
}

dispatch::CommandResult dequeue_files(dispatch::CommandContext& context) {
    queue::dequeue(context.state, context.args.text_list("paths"));
    return nlohmann::json(nullptr);
}

dispatch::CommandResult reorder_queue(dispatch::CommandContext& context) {
    queue::reorder(context.state, context.args.text_list("newOrder"));
    return nlohmann::json(nullptr);
}

dispatch::CommandResult get_queue_running(dispatch::CommandContext& context) {
    return nlohmann::json(queue::is_running(context.state));
}

dispatch::CommandResult pause_queue(dispatch::CommandContext& context) {
    auto paused = queue::pause(context.state);
    if (!paused) return std::unexpected(paused.error());
    if (*paused) finish::set_taskbar_progress(finish::TaskbarProgress::paused, 0);
    return nlohmann::json(*paused);
}

dispatch::CommandResult resume_queue(dispatch::CommandContext& context) {
    auto resumed = queue::resume(context.state);
    if (!resumed) return std::unexpected(resumed.error());
    if (*resumed) finish::set_taskbar_progress(finish::TaskbarProgress::resumed, 0);
    return nlohmann::json(nullptr);
}

dispatch::CommandResult cancel_queue_file(dispatch::CommandContext& context) {
    queue::cancel_file(context.state, context.args.text("path"));
    return nlohmann::json(nullptr);
}

dispatch::CommandResult stop_queue(dispatch::CommandContext& context) {
    queue::stop(context.state);
    return nlohmann::json(nullptr);
}

}  // namespace qb::commands
