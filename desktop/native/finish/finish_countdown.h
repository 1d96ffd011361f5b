#pragma once
// The finish action: when a queue run ends the computer may be put to sleep
// or shut down, never at once but after a countdown the page shows and the
// user can cancel or cut short. Each countdown runs on a thread of its own
// and acts only if it is still the pending one when its time is up.
//
// Events: "queue:finish-action" {action, deadline_ms} when a countdown
// starts; "queue:finish-action-ended" {performed: true, action} when the
// action is taken to be carried out, {performed: false} when a pending
// countdown is cancelled. A replaced countdown ends without an event.
// "queue:notice" {message, finish_action: name} when the action the user
// chose is not carried out: skipped at the end of a run, or refused when it
// falls due.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/support/json_binding.h"
#include "desktop/native/state/queue_state.h"

namespace qb::finish {

enum class FinishAction : std::uint8_t { Nothing = 0, Sleep = 1, Shutdown = 2 };

// "nothing", "sleep", "shutdown": the texts of the setting, the events and
// the test log.
std::string_view finish_action_name(FinishAction action);
std::optional<FinishAction> finish_action_from_name(std::string_view name);

}  // namespace qb::finish

template <>
struct qb::support::EnumNames<qb::finish::FinishAction> {
    static constexpr std::array<std::string_view, 3> names{"nothing", "sleep", "shutdown"};
    // The settings' refusal of another text.
    static std::string refusal(std::string_view given) { return "unknown queue finish action: " + std::string(given); }
};

namespace qb::finish {

// 60, unless QUILLBARROW_TEST_FINISH_LOG is set (to anything) and
// QUILLBARROW_TEST_FINISH_SECONDS holds an unsigned 64-bit decimal number
// (an optional "+" and digits only); then that number.
std::uint64_t finish_countdown_seconds();

// A countdown the page shows: the action and when it is due, in milliseconds
// since the Unix epoch.
struct PendingFinish {
    FinishAction action = FinishAction::Nothing;
    std::uint64_t deadline_ms = 0;
};

constexpr auto json_keys(std::type_identity<PendingFinish>) {
    using support::key;
    return support::json_record<PendingFinish>("FinishCountdown", key("action", &PendingFinish::action),
                                               key("deadline_ms", &PendingFinish::deadline_ms));
}

// {action: name, deadline_ms}, the payload of "queue:finish-action".
nlohmann::json finish_action_payload(std::uint64_t deadline_ms, FinishAction action);

// The action a queue's end takes: `wanted`, or nothing (with a WARN line)
// when sleep and shut down can't be offered on this system, so no countdown
// promises what logind can't do. The page is then told it was skipped.
FinishAction offered_finish_action(FinishAction wanted);

// What the page says of a sleep or shut down the system would not take: at
// the end of the run, when it can't be offered; when it falls due, when
// logind refuses it (`why`, its error).
std::string finish_action_skipped_text(FinishAction action);
std::string finish_action_refused_text(FinishAction action, std::string_view why);

// Replaces whatever is pending with this action (sleep or shutdown; nothing
// starts no countdown), logs, emits "queue:finish-action" and starts the
// countdown's thread. Deadlines too far off for the clocks are held at the
// clocks' last instant: the countdown then never runs out by itself.
void start_finish_countdown(state::FinishCountdown& countdown, FinishAction action);

// Drops the pending action, if any, and announces that; nothing otherwise.
void cancel_pending_finish_action(state::FinishCountdown& countdown);

// Takes the pending action, if any, and carries it out on this thread
// before returning. False when nothing was pending (no event, no log line).
bool run_pending_finish_action_now(state::FinishCountdown& countdown);

// The pending countdown, or none; and its JSON, or null.
std::optional<PendingFinish> pending_finish(state::FinishCountdown& countdown);
nlohmann::json pending_finish_payload(state::FinishCountdown& countdown);

// Carries the action out now: announces it, then diverts it to the test log
// or asks logind (system bus) to suspend or power off. A refusal is logged,
// shown as a desktop notification and told to the page.
void perform_finish_action(FinishAction action);

// How many countdown threads are still running (they end by themselves
// within a quarter second of being cancelled or replaced).
std::size_t finish_countdown_threads_alive();

}  // namespace qb::finish
