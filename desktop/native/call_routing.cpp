/*
 * Asks the grant for a call's route, then answers with its refusal, moves the call to the
 * dispatcher, or offers it to the platform operations.
 */
#include "desktop/native/call_routing.h"

#include "desktop/native/update/update_calls.h"

namespace qb::app {

void route_page_call(const config::AppContext& context, dispatch::Dispatcher& dispatcher, shell::Call call,
                     const config::CallSource& source) {
    auto route = config::decide_call(context.grant, call.cmd, source);
    if (!route) return call.reply->err(route.error());
    if (*route == config::CallRoute::ProgramCommand) return dispatcher.handle_call(std::move(call));
    // The updater is tried only when the shell returns false; if both do, the call is answered
    // below as not found.
    if (shell::run_platform_operation(context, call) || update::run_update_operation(context, call)) return;
    call.reply->err(config::not_found_text(call.cmd));
}

}  // namespace qb::app
