#include "desktop/native/commands/finish_commands.h"

#include "desktop/native/finish/finish_countdown.h"

namespace qb::commands {

dispatch::CommandResult get_queue_finish(dispatch::CommandContext& context) {
    return finish::pending_finish_payload(context.finish);
}

dispatch::CommandResult cancel_queue_finish(dispatch::CommandContext& context) {
    finish::cancel_pending_finish_action(context.finish);
    return nlohmann::json(nullptr);
}

dispatch::CommandResult run_queue_finish_now(dispatch::CommandContext& context) {
    finish::run_pending_finish_action_now(context.finish);
    return nlohmann::json(nullptr);
}

}  // namespace qb::commands
