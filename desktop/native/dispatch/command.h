#pragma once
// What a command is, as its handler sees it: the context it runs in (its
// read arguments, the application state, the finish countdown, whether the
// caller is still there), its outcome, and its entry in the command table.
// The handlers know only this and the argument reader; the dispatcher that
// runs them sits above neither.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/support/json_binding.h"
#include "desktop/native/dispatch/command_args.h"
#include "desktop/native/shell/call.h"
#include "desktop/native/state/app_state.h"

namespace qb::dispatch {

enum class RunOn { CallingThread, Task };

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
    // The form of the answer, from which the page's type of it is written.
    support::JsonShape result{};
};

}  // namespace qb::dispatch
