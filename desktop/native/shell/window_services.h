#pragma once
// Ending the window and restarting the application, as the page asks. The
// window installs how it ends itself; a restart ends the run cleanly and
// main then starts the same executable again with the same arguments.

#include <functional>

namespace qb::shell {

// Set by the open window (empty when it closes); called on any thread.
void set_window_ender(std::function<void()> ender);

// Ends the window. False when there is no window (--serve).
bool end_window();

// Marks the run for a restart and ends it: the window closes, or without a
// window the process is asked to stop as by SIGTERM.
void request_restart();
bool restart_requested();

}  // namespace qb::shell
