#pragma once
// Every call from the page is decided by the grant before anything runs:
// program commands go to the dispatcher, granted platform operations run in
// the shell or the updater, anything else is refused with "Command {name}
// not allowed by ACL". The one place that knows all three.

#include "desktop/native/config/app_context.h"
#include "desktop/native/dispatch/dispatcher.h"
#include "desktop/native/shell/call.h"
#include "desktop/native/shell/page_calls.h"

namespace qb::app {

// Decides and routes one call; it is answered exactly once.
void route_page_call(const config::AppContext& context, dispatch::Dispatcher& dispatcher, shell::Call call,
                     const config::CallSource& source = shell::own_page_in_main);

}  // namespace qb::app
