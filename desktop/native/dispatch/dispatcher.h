#pragma once
// The command dispatcher: finds a call's command by its exact name, reads
// its arguments, runs it and sends its one answer. Two commands run on the
// thread that delivers the call; every other one runs as a task on a thread
// pool, so calls overlap and are answered in the order they finish. The
// dispatcher knows nothing of the transport (see shell/call.h).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "desktop/native/dispatch/command_args.h"
#include "desktop/native/shell/call.h"
#include "desktop/native/state/app_state.h"

namespace qb::dispatch {

enum class RunOn { calling_thread, task };

// A command's successful answer: JSON, or raw bytes (a PNG picture).
struct CommandReply {
    CommandReply(nlohmann::json value) : value(std::move(value)) {}  // NOLINT: implicit on purpose
    explicit CommandReply(shell::Bytes bytes) : value(std::move(bytes)) {}
    std::variant<nlohmann::json, shell::Bytes> value;
};

// A command's outcome: its answer, or the error text the page shows unchanged.
using CommandResult = std::expected<CommandReply, std::string>;

struct CommandContext {
    std::string_view command;
    const CommandArgs& args;
    state::AppState& state;
    state::FinishCountdown& finish;
    // True once the caller can no longer be answered; a long command stops
    // its work then. Empty: the caller stays.
    std::function<bool()> caller_gone{};

    bool is_caller_gone() const { return caller_gone && caller_gone(); }
};

// For a command whose work can't ask is_caller_gone itself (it waits on a
// flag): calls `on_gone` once, from a thread of its own, when the caller
// goes away while the watch lives. Asks every 50 ms.
class CallerWatch {
public:
    CallerWatch(const CommandContext& context, std::function<void()> on_gone);

private:
    std::jthread m_thread;
};

using CommandHandler = std::function<CommandResult(CommandContext&)>;

struct CommandEntry {
    std::string_view name;
    RunOn run;
    std::vector<Param> params;
    CommandHandler handler;
};

// The error text of a command whose subsystem is not built yet.
std::string not_available_text(std::string_view command);

// The handler of such a command: answers not_available_text(name).
CommandResult not_available(CommandContext& context);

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
