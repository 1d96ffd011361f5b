#pragma once
// The platform operations the shell runs itself for the page (its version,
// dialogs, the file manager, the window, restart, events), and where the
// page's calls come from. Which calls may run at all the grant decides
// before any of this (see call_routing.h).

#include "desktop/native/config/app_context.h"
#include "desktop/native/shell/call.h"

namespace qb::shell {

// Who may reach the bridge at all: the page we serve (the WebSocket
// refuses a wrong token, Host or Origin before the upgrade), shown in the
// one window "main" or, with --serve, in a browser standing in for it.
inline constexpr config::CallSource own_page_in_main{
    .window_label = "main", .webview_label = "main", .own_content = true};

// Runs a granted platform operation of the shell's own. False when the
// shell does not provide it: the call is left for the updater's
// operations, or answered "Command {name} not found".
bool run_platform_operation(const config::AppContext& context, Call& call);

}  // namespace qb::shell
