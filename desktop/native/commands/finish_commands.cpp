/*
 * Passes the page's finish commands on to the countdown held in the command context. Cancelling
 * and running now answer with success whether or not a countdown was pending.
 */
#include "desktop/native/commands/finish_commands.h"

#include "desktop/native/finish/finish_countdown.h"

namespace qb::commands {

dispatch::Answered<std::optional<finish::PendingFinish>> get_queue_finish(dispatch::CommandContext& context) {
    return finish::pending_finish(context.finish);
}

dispatch::Answered<void> cancel_queue_finish(dispatch::CommandContext& context) {
    finish::cancel_pending_finish_action(context.finish);
    return {};
}

dispatch::Answered<void> run_queue_finish_now(dispatch::CommandContext& context) {
    finish::run_pending_finish_action_now(context.finish);
    return {};
}

}  // namespace qb::commands
