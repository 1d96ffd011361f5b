/*
 * Runs the delayed sleep or shut down at the end of a queue. start_finish_countdown stores the
 * pending action under the countdown's mutex, tells the page and detaches a thread that polls
 * until the deadline. The timer, a cancel and a run-now all compete for that one stored action,
 * and whichever removes it under the mutex decides its fate, so it is carried out at most once.
 * The generation number lets an old thread recognise that its countdown was replaced. Events and
 * bus calls are made after the mutex is released.
 */
#include "desktop/native/finish/finish_countdown.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <gio/gio.h>

#include "core/log/diagnostics_log.h"
#include "core/support/checked_int.h"
#include "desktop/native/finish/desktop_bus.h"
#include "desktop/native/finish/desktop_notification.h"
#include "desktop/native/finish/finish_test_log.h"
#include "desktop/native/finish/power_availability.h"
#include "desktop/native/shell/events.h"

namespace qb::finish {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t default_seconds = 60;
constexpr auto poll_interval = 250ms;

std::atomic<std::size_t> threads_alive{0};

// Serves only the deadline shown to the page; the thread waits on the monotonic clock, so changing
// the system time doesn't move the action. A time before 1970 counts as 0, since the cast would
// turn a negative count into a huge number.
std::uint64_t wall_clock_ms() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// now + seconds on the monotonic clock, held at its last instant.
std::chrono::steady_clock::time_point monotonic_deadline(std::uint64_t seconds) {
    auto now = std::chrono::steady_clock::now();
    using Rep = std::chrono::steady_clock::duration::rep;
    auto room = std::chrono::steady_clock::time_point::max() - now;
    // Whole seconds left before the clock's end, rounded down. With 10.7 s of room, 10 seconds or
    // more give the last instant and 9 are added normally, so the addition below can't overflow.
    auto room_seconds = std::chrono::duration_cast<std::chrono::seconds>(room).count();
    if (seconds >= static_cast<std::uint64_t>(room_seconds)) return std::chrono::steady_clock::time_point::max();
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::seconds(static_cast<Rep>(seconds)));
}

void emit(std::string_view event, const nlohmann::json& payload) { (void)shell::emit_json_event(event, payload); }

// Tells the page that the finish action the user chose was not carried out.
void tell_not_done(FinishAction action, std::string message) {
    emit("queue:notice", {{"finish_action", finish_action_name(action)}, {"message", std::move(message)}});
}

// True while this generation's action is still the pending one.
bool still_pending(state::FinishCountdown& countdown, std::uint64_t generation) {
    std::lock_guard guard(countdown.mutex);
    return countdown.pending && countdown.pending->generation == generation;
}

// Takes the pending action, if it is this generation's (any, for none).
std::optional<FinishAction> take_pending(state::FinishCountdown& countdown, std::optional<std::uint64_t> generation) {
    std::lock_guard guard(countdown.mutex);
    if (!countdown.pending) return std::nullopt;
    if (generation && countdown.pending->generation != *generation) return std::nullopt;
    // The name is read before reset() destroys the string that holds it. A name that matches no
    // action still clears the entry, and the caller gets none.
    auto action = finish_action_from_name(countdown.pending->action);
    countdown.pending.reset();
    return action;
}

void countdown_thread(state::FinishCountdown& countdown, std::chrono::steady_clock::time_point deadline,
                      std::uint64_t generation) {
    // With 0 seconds the loop is skipped and the action falls due at once. A deadline at the
    // clock's last instant leaves the loop only through the check inside it.
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(poll_interval);
        if (!still_pending(countdown, generation)) {
            threads_alive.fetch_sub(1);
            return;
        }
    }
    // Compares the generation again while taking: a cancel or a new countdown may have come in
    // since the last poll, and a separate check and take would leave a gap for it.
    auto action = take_pending(countdown, generation);
    if (action) perform_finish_action(*action);
    threads_alive.fetch_sub(1);
}

// Blocks the calling thread for up to 30 seconds while logind answers. The FALSE is the method's
// interactive flag: no authorisation prompt is raised, and a call that would need one comes back
// as an error.
std::expected<void, std::string> ask_logind(const char* method) {
    auto bus = open_bus(G_BUS_TYPE_SYSTEM);
    if (!bus) return std::unexpected(bus.error());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus->get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager", method, g_variant_new("(b)", FALSE),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (reply == nullptr) return std::unexpected(take_error_text(error));
    g_variant_unref(reply);
    return {};
}

}  // namespace

std::string_view finish_action_name(FinishAction action) { return support::enum_name(action); }

std::optional<FinishAction> finish_action_from_name(std::string_view name) {
    return support::enum_from_name<FinishAction>(name);
}

std::uint64_t finish_countdown_seconds() {
    if (std::getenv("QUILLBARROW_TEST_FINISH_LOG") == nullptr) return default_seconds;
    const char* value = std::getenv("QUILLBARROW_TEST_FINISH_SECONDS");
    if (value == nullptr) return default_seconds;
    std::string_view text(value);
    if (text.starts_with('+')) text.remove_prefix(1);
    // "+5" has become "5" here and passes; "", "+", "-5" and "5s" all fall back to 60.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return default_seconds;
    std::uint64_t seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // Only digits are left, so this catches numbers beyond 64 bits: 18446744073709551616 gives 60,
    // while one less is accepted.
    if (error != std::errc() || end != text.data() + text.size()) return default_seconds;
    return seconds;
}

nlohmann::json finish_action_payload(std::uint64_t deadline_ms, FinishAction action) {
    return support::json_value(PendingFinish{.action = action, .deadline_ms = deadline_ms});
}

FinishAction offered_finish_action(FinishAction wanted) {
    // Nothing is tested first, so that choice never waits for the power check, which can hold this
    // thread for its default 5 seconds.
    if (wanted == FinishAction::Nothing || power_actions_available()) return wanted;
    log::log_line(log::Level::Warn, "queue finished: " + std::string(finish_action_name(wanted)) +
                                        " skipped \xE2\x80\x94 sleep and shut down aren't available on this system");
    tell_not_done(wanted, finish_action_skipped_text(wanted));
    return FinishAction::Nothing;
}

std::string finish_action_skipped_text(FinishAction action) {
    const bool sleep = action == FinishAction::Sleep;
    return std::string("The queue is done, but the PC wasn't ") + (sleep ? "put to sleep" : "shut down") +
           " \xE2\x80\x94 this system doesn't let QuillBarrow " + (sleep ? "put it to sleep" : "shut it down") +
           ". To stop it being tried, change \xE2\x80\x9CWhen the queue is done\xE2\x80\x9D in Settings > General.";
}

std::string finish_action_refused_text(FinishAction action, std::string_view why) {
    const bool sleep = action == FinishAction::Sleep;
    return std::string("The queue is done, but the PC wasn't ") + (sleep ? "put to sleep" : "shut down") +
           " \xE2\x80\x94 the system refused (" + std::string(why) + "). Nothing else was tried.";
}

void start_finish_countdown(state::FinishCountdown& countdown, FinishAction action) {
    if (action == FinishAction::Nothing) return;
    // fetch_add returns the old value, so each countdown gets a number of its own and a thread
    // left from an earlier one can't take this action.
    const std::uint64_t generation = countdown.generation.fetch_add(1);
    const std::uint64_t seconds = finish_countdown_seconds();
    // Saturates instead of wrapping, so an enormous number of seconds gives a far-off date and not
    // one in the past. 60 seconds from 1,000,000 ms gives 1,060,000.
    const std::uint64_t deadline_ms =
        support::saturating_add_unsigned(wall_clock_ms(), support::saturating_mul_unsigned(seconds, 1000));
    const auto deadline = monotonic_deadline(seconds);
    {
        std::lock_guard guard(countdown.mutex);
        countdown.pending = state::PendingFinish{
            .action = std::string(finish_action_name(action)),
            .deadline = deadline,
            .generation = generation,
            .deadline_ms = deadline_ms,
        };
    }
    log::log_line(log::Level::Info, "queue finished: " + std::string(finish_action_name(action)) + " in " +
                                        std::to_string(seconds) + "s unless cancelled");
    // The action is already stored, so a cancel prompted by this event finds it. The thread isn't
    // started yet, so even with 0 seconds this event precedes the one the thread sends.
    emit("queue:finish-action", finish_action_payload(deadline_ms, action));
    // Raised before the thread exists: one that finished at once would otherwise lower an unsigned
    // count below zero and wrap it.
    threads_alive.fetch_add(1);
    try {
        std::thread(countdown_thread, std::ref(countdown), deadline, generation).detach();
    } catch (const std::system_error& error) {
        threads_alive.fetch_sub(1);
        // Without its thread the countdown would never run out: withdraw it.
        log::log_line(log::Level::Error, std::string("queue finish countdown couldn't start: ") + error.what());
        // Silent if this countdown was cancelled or replaced in the meantime, as the entry is then
        // no longer its own to withdraw.
        if (take_pending(countdown, generation)) emit("queue:finish-action-ended", {{"performed", false}});
    }
}

void cancel_pending_finish_action(state::FinishCountdown& countdown) {
    bool was_pending = false;
    {
        std::lock_guard guard(countdown.mutex);
        was_pending = countdown.pending.has_value();
        countdown.pending.reset();
    }
    if (!was_pending) return;
    log::log_line(log::Level::Info, "queue finish action cancelled");
    emit("queue:finish-action-ended", {{"performed", false}});
}

bool run_pending_finish_action_now(state::FinishCountdown& countdown) {
    // No generation is given, so whichever countdown is current is taken. Its thread later finds
    // its entry gone and ends without acting a second time.
    auto action = take_pending(countdown, std::nullopt);
    if (!action) return false;
    perform_finish_action(*action);
    return true;
}

std::optional<PendingFinish> pending_finish(state::FinishCountdown& countdown) {
    std::lock_guard guard(countdown.mutex);
    if (!countdown.pending) return std::nullopt;
    auto action = finish_action_from_name(countdown.pending->action).value_or(FinishAction::Nothing);
    return PendingFinish{.action = action, .deadline_ms = countdown.pending->deadline_ms};
}

nlohmann::json pending_finish_payload(state::FinishCountdown& countdown) {
    return support::json_value(pending_finish(countdown));
}

void perform_finish_action(FinishAction action) {
    const std::string name(finish_action_name(action));
    // Sent before the attempt, so "performed" doesn't mean success; a refusal follows as a
    // "queue:notice".
    emit("queue:finish-action-ended", {{"performed", true}, {"action", name}});
    if (test_finish_hook({{"kind", "power"}, {"action", name}})) return;
    log::log_line(log::Level::Info, "queue finished: " + name);
    if (action == FinishAction::Nothing) return;
    const bool sleep = action == FinishAction::Sleep;
    auto done = ask_logind(sleep ? "Suspend" : "PowerOff");
    if (done) return;
    // Marks the power actions as unavailable, so later queue ends skip them in
    // offered_finish_action instead of counting down to another refusal.
    note_logind_failure(done.error());
    std::string failure = sleep ? "the system wouldn't put the PC to sleep (" + done.error() + ")"
                                : "the system wouldn't shut the PC down (" + done.error() + ")";
    log::log_line(log::Level::Error, "queue finish action " + name + " failed: " + failure);
    notify_desktop(sleep ? "Couldn't put the PC to sleep" : "Couldn't shut down the PC", failure);
    tell_not_done(action, finish_action_refused_text(action, done.error()));
}

std::size_t finish_countdown_threads_alive() { return threads_alive.load(); }

}  // namespace qb::finish
