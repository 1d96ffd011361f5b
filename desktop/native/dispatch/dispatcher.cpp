#include "desktop/native/dispatch/dispatcher.h"

#include <thread>

#include <boost/asio/post.hpp>

#include "core/log/diagnostics_log.h"

namespace qb::dispatch {

std::size_t Dispatcher::default_pool_threads() {
    return std::max<std::size_t>(16, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

Dispatcher::Dispatcher(state::AppState& state, state::FinishCountdown& finish, std::vector<CommandEntry> table,
                       std::size_t threads)
    : m_state(state),
      m_finish(finish),
      m_table(std::move(table)),
      m_pool(threads == 0 ? default_pool_threads() : threads) {
    for (std::size_t i = 0; i < m_table.size(); ++i) m_by_name.emplace(m_table[i].name, i);
}

Dispatcher::~Dispatcher() {
    m_pool.stop();
    m_pool.join();
}

bool Dispatcher::dispatch_command(shell::Call call) {
    // Whole names only, byte for byte: no trimming, no case folding.
    auto it = m_by_name.find(call.cmd);
    if (it == m_by_name.end()) return false;
    const CommandEntry& entry = m_table[it->second];
    if (entry.run == RunOn::CallingThread) {
        run_command(entry, call);
        return true;
    }
    {
        std::lock_guard lock(m_busy_mutex);
        ++m_busy;
    }
    boost::asio::post(m_pool, [this, &entry, call = std::move(call)]() mutable {
        run_command(entry, call);
        std::lock_guard lock(m_busy_mutex);
        if (--m_busy == 0) m_idle.notify_all();
    });
    return true;
}

void Dispatcher::handle_call(shell::Call call) {
    auto reply = call.reply;
    std::string name = call.cmd;
    if (!dispatch_command(std::move(call))) reply->err("Command " + name + " not found");
}

bool Dispatcher::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_busy_mutex);
    return m_idle.wait_for(lock, timeout, [this] { return m_busy == 0; });
}

// The command edge: nothing a command throws gets past here. Argument
// failures are the page's mistake and answer their text; anything else is
// our fault, answered with its text and logged at ERROR. Locks are RAII, so
// a throw leaves no part of the state locked.
void Dispatcher::run_command(const CommandEntry& entry, shell::Call& call) noexcept {
    auto& reply = *call.reply;
    try {
        auto args = read_arguments(entry.name, entry.params, call.args,
                                   [&call](std::uint32_t id) { return call.reply->channel(id); });
        CommandContext context{entry.name, args, m_state, m_finish,
                               [reply = call.reply] { return reply->caller_gone(); }};
        CommandResult result = entry.handler(context);
        if (!result) {
            reply.err(result.error());
        } else if (auto* bytes = std::get_if<shell::Bytes>(&result->value)) {
            reply.ok_bytes(*bytes);
        } else {
            reply.ok(std::get<nlohmann::json>(result->value));
        }
    } catch (const ArgumentError& e) {
        reply.err(e.what());
    } catch (const std::exception& e) {
        log::log_line(log::Level::Error, "command " + std::string(entry.name) + " failed: " + e.what());
        reply.err(e.what());
    } catch (...) {
        std::string text = std::string(entry.name) + " failed with an unexpected error";
        log::log_line(log::Level::Error, "command " + text);
        reply.err(text);
    }
}

}  // namespace qb::dispatch
