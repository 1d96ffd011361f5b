/*
 * Polls a copy of the context's caller_gone on a jthread, whose destructor requests a stop and
 * joins, so destroying the watch waits for an on_gone that is still running.
 */
#include "desktop/native/dispatch/command.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qb::dispatch {

CallerWatch::CallerWatch(const CommandContext& context, std::function<void()> on_gone) {
    if (!context.caller_gone) return;
    m_thread = std::jthread([gone = context.caller_gone, on_gone = std::move(on_gone)](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested()) {
            if (gone()) return on_gone();
            // The predicate stays false, so only the timeout or a stop request ends this wait.
            wake.wait_for(lock, stop, std::chrono::milliseconds(50), [] { return false; });
        }
    });
}

}  // namespace qb::dispatch
