/*
 * Holds one replaceable callback that ends the window, behind a mutex, and a restart flag that
 * nothing here clears.
 */
#include "desktop/native/shell/window_services.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>

namespace qb::shell {

namespace {

std::mutex ender_mutex;
std::function<void()> window_ender;
std::atomic<bool> restart_flag{false};

}  // namespace

void set_window_ender(std::function<void()> ender) {
    std::lock_guard lock(ender_mutex);
    window_ender = std::move(ender);
}

bool end_window() {
    std::function<void()> ender;
    {
        std::lock_guard lock(ender_mutex);
        // Copied so the callback runs unlocked: if it called set_window_ender under the lock, it
        // would deadlock.
        ender = window_ender;
    }
    if (!ender) return false;
    ender();
    return true;
}

void request_restart() {
    // Set before the run is ended, so code that resumes afterwards already sees it.
    restart_flag = true;
    if (!end_window()) ::kill(::getpid(), SIGTERM);
}

bool restart_requested() { return restart_flag; }

}  // namespace qb::shell
