#pragma once
// The command dispatcher: finds a call's command by its exact name, reads
// its arguments, runs it and sends its one answer. Two commands run on the
// thread that delivers the call; every other one runs as a task on a thread
// pool, so calls overlap and are answered in the order they finish. The
// dispatcher knows nothing of the transport (see shell/call.h).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "desktop/native/dispatch/command.h"
#include "desktop/native/shell/call.h"
#include "desktop/native/state/app_state.h"

namespace qb::dispatch {

class Dispatcher {
public:
    // `threads` is the size of the task pool; 0 picks default_pool_threads().
    Dispatcher(state::AppState& state, state::FinishCountdown& finish, std::vector<CommandEntry> table,
               std::size_t threads = 0);
    // Stops the pool: tasks not started are dropped, running ones are waited for.
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Starts a known command and returns true (the answer comes when it ends);
    // returns false for any other name without answering.
    bool dispatch_command(shell::Call call);

    // What the shell installs: dispatch_command, and for an unknown name the
    // answer "Command {name} not found".
    void handle_call(shell::Call call);

    // Waits until no task is queued or running; false on time-out.
    bool wait_idle(std::chrono::milliseconds timeout);

    // Long commands (a scan, a queue run) hold a pool thread from start to
    // end, so the pool is generous: twice the processors, at least 16.
    static std::size_t default_pool_threads();

private:
    void run_command(const CommandEntry& entry, shell::Call& call) noexcept;

    state::AppState& m_state;
    state::FinishCountdown& m_finish;
    std::vector<CommandEntry> m_table;
    std::unordered_map<std::string_view, std::size_t> m_by_name;
    boost::asio::thread_pool m_pool;
    std::mutex m_busy_mutex;
    std::condition_variable m_idle;
    std::size_t m_busy = 0;
};

}  // namespace qb::dispatch
