#pragma once
// Every call from the page is decided by the grant before anything runs:
// program commands go to the dispatcher, granted platform operations run
// here, anything else is refused with "Command {name} not allowed by ACL".

#include "desktop/native/config/app_context.h"
#include "desktop/native/dispatch/dispatcher.h"
#include "desktop/native/shell/call.h"

namespace qb::shell {

// Who may reach the bridge at all: the page we serve (the WebSocket
// refuses a wrong token, Host or Origin before the upgrade), shown in the
// one window "main" or, with --serve, in a browser standing in for it.
inline constexpr config::CallSource own_page_in_main{
    .window_label = "main", .webview_label = "main", .own_content = true};

// Decides and routes one call; it is answered exactly once.
void route_page_call(const config::AppContext& context, dispatch::Dispatcher& dispatcher, Call call,
                     const config::CallSource& source = own_page_in_main);

// Runs a granted platform operation. False when this shell does not
// provide it (the call is then answered "Command {name} not found").
bool run_platform_operation(const config::AppContext& context, Call& call);

}  // namespace qb::shell
