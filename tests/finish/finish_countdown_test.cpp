// The finish action after a queue run: its length, the countdown thread,
// cancelling, replacing and cutting it short, the test log that stands in
// for the action, and logind's Suspend and PowerOff reached on a private
// system bus through the python stub (never the real one).

#include "desktop/native/finish/finish_countdown.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/native/finish/desktop_notification.h"
#include "desktop/native/shell/events.h"
#include "tests/fixtures/desktop_services.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

namespace qb::finish {
namespace {

using nlohmann::json;
using test::ScopedEnv;

// One event as the sink saw it. The name arrives as a string_view, so it is copied into a string
// that stays valid after the sink call returns.
struct Event {
    std::string name;
    json payload;
};

// Records every shell event a test causes and owns the countdown state that the countdown threads
// refer to. Those threads and the test body share the recorded events, which is why the events sit
// behind a mutex and why teardown has a fixed order: cancel, wait for the threads, then drop the
// sink.
class FinishCountdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures this fixture, so it must be gone before the fixture is; TearDown
        // replaces it with an empty one.
        shell::set_event_sink([this](std::string_view name, const json& payload) {
            std::lock_guard guard(m_mutex);
            m_events.push_back({std::string(name), payload});
        });
    }
    void TearDown() override {
        // A test stopped halfway by a failed ASSERT can leave an hour-long countdown pending.
        // Cancelling it first lets its thread end within the wait below.
        cancel_pending_finish_action(m_countdown);
        // The countdown refers to m_countdown: let every thread end first.
        EXPECT_TRUE(test::wait_until([] { return finish_countdown_threads_alive() == 0; }));
        // Comes after the wait, because a thread still running could report its last event and
        // find no recorder.
        shell::set_event_sink({});
    }

    // Hands out a copy made under the lock, so callers can walk it while further events arrive.
    std::vector<Event> events() {
        std::lock_guard guard(m_mutex);
        return m_events;
    }
    // Keeps the order of arrival, so comparing the result with an expected list checks the
    // sequence as well as the contents.
    std::vector<json> events_named(std::string_view name) {
        std::vector<json> found;
        for (auto& event : events()) {
            if (event.name == name) found.push_back(event.payload);
        }
        return found;
    }
    // A log that was never created reads as an empty list, which is how tests show that no action
    // was taken. A line that isn't valid JSON makes the parse throw, which fails the test.
    std::vector<json> test_log_records() {
        std::vector<json> records;
        std::ifstream in(m_log);
        std::string line;
        while (std::getline(in, line)) records.push_back(json::parse(line));
        return records;
    }
    // The thread count isn't tied to one countdown, so the threads of replaced countdowns must end
    // too. Returns false if the wait gives up, hence the ASSERT_TRUE at each call.
    bool all_threads_ended() {
        return test::wait_until([] { return finish_countdown_threads_alive() == 0; });
    }

    state::FinishCountdown m_countdown;
    test::TempDir m_dir;
    // Initialised from m_dir, so it has to stay declared after it. This only names the file and
    // doesn't create it.
    std::filesystem::path m_log = m_dir.path() / "finish.jsonl";
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

TEST_F(FinishCountdownTest, the_length_is_sixty_seconds_unless_the_test_variables_say_otherwise) {
    struct Case {
        // Unset: nullptr.
        const char* log;
        const char* seconds;
        std::uint64_t expected;
    };
    // The seconds variable counts only while the log variable is set, even to an empty string. It
    // may have one leading plus and then only digits; a sign too many, a space, a suffix or no
    // digits at all gives 60. The last two rows sit on either side of the 64-bit limit:
    // 18446744073709551615 is taken as it is, one more falls back to 60.
    const std::vector<Case> cases{
        {nullptr, "5", 60},
        {"", "5", 5},
        {"/x/log", "5", 5},
        {"/x/log", "+5", 5},
        {"/x/log", "0", 0},
        {"/x/log", nullptr, 60},
        {"/x/log", "-5", 60},
        {"/x/log", " 5", 60},
        {"/x/log", "5s", 60},
        {"/x/log", "", 60},
        {"/x/log", "+", 60},
        {"/x/log", "++5", 60},
        {"/x/log", "18446744073709551615", 18446744073709551615ULL},
        {"/x/log", "18446744073709551616", 60},
    };
    for (const auto& c : cases) {
        ScopedEnv log("QUILLBARROW_TEST_FINISH_LOG", c.log);
        ScopedEnv seconds("QUILLBARROW_TEST_FINISH_SECONDS", c.seconds);
        EXPECT_EQ(finish_countdown_seconds(), c.expected)
            << "log " << (c.log ? c.log : "(unset)") << ", seconds " << (c.seconds ? c.seconds : "(unset)");
    }
}

TEST_F(FinishCountdownTest, a_countdown_of_zero_acts_at_once_through_the_test_log) {
    ScopedEnv log("QUILLBARROW_TEST_FINISH_LOG", m_log.c_str());
    ScopedEnv seconds("QUILLBARROW_TEST_FINISH_SECONDS", "0");
    start_finish_countdown(m_countdown, FinishAction::Shutdown);
    // The outcome is reported from the countdown thread, so the test waits for that event and then
    // for the thread's end before reading the final state.
    ASSERT_TRUE(test::wait_until([&] { return !events_named("queue:finish-action-ended").empty(); }));
    ASSERT_TRUE(all_threads_ended());

    auto started = events_named("queue:finish-action");
    ASSERT_EQ(started.size(), 1U);
    EXPECT_EQ(started[0].at("action"), "shutdown");
    // The deadline depends on the clock, so only its type is checked.
    EXPECT_TRUE(started[0].at("deadline_ms").is_number_unsigned());
    EXPECT_EQ(events_named("queue:finish-action-ended"),
              (std::vector<json>{{{"performed", true}, {"action", "shutdown"}}}));
    EXPECT_EQ(test_log_records(), (std::vector<json>{{{"kind", "power"}, {"action", "shutdown"}}}));
    // Checks the exact bytes as well as the parsed record: one line, ended by a newline, with
    // "action" ahead of "kind" because the JSON library sorts object keys.
    EXPECT_EQ(test::read_file(m_log), "{\"action\":\"shutdown\",\"kind\":\"power\"}\n");
    EXPECT_EQ(pending_finish_payload(m_countdown), json(nullptr));
    // Diverted to the test log, the action itself is not logged as done.
    for (const auto& line : test::log_messages()) EXPECT_NE(line, "INFO queue finished: shutdown");
}

TEST_F(FinishCountdownTest, a_replaced_countdown_ends_silently_and_only_the_new_one_acts_once) {
    ScopedEnv log("QUILLBARROW_TEST_FINISH_LOG", m_log.c_str());
    {
        // An hour is long enough that the first countdown is still pending when the second one
        // starts, so it can end only by being replaced.
        ScopedEnv seconds("QUILLBARROW_TEST_FINISH_SECONDS", "3600");
        start_finish_countdown(m_countdown, FinishAction::Shutdown);
    }
    auto first = pending_finish_payload(m_countdown);
    ASSERT_EQ(first.at("action"), "shutdown");
    ScopedEnv seconds("QUILLBARROW_TEST_FINISH_SECONDS", "0");
    start_finish_countdown(m_countdown, FinishAction::Sleep);
    // Also shows that the replaced thread is woken early; left to wait out its hour, it would
    // still be counted here.
    ASSERT_TRUE(all_threads_ended());

    // Two starts but a single end: the replaced countdown reports neither a cancellation nor an
    // action.
    EXPECT_EQ(events_named("queue:finish-action").size(), 2U);
    EXPECT_EQ(events_named("queue:finish-action-ended"),
              (std::vector<json>{{{"performed", true}, {"action", "sleep"}}}));
    EXPECT_EQ(test_log_records(), (std::vector<json>{{{"kind", "power"}, {"action", "sleep"}}}));
}

TEST_F(FinishCountdownTest, cancelling_ends_a_pending_countdown_once_and_an_idle_one_silently) {
    ScopedEnv log("QUILLBARROW_TEST_FINISH_LOG", m_log.c_str());
    ScopedEnv seconds("QUILLBARROW_TEST_FINISH_SECONDS", "3600");
    start_finish_countdown(m_countdown, FinishAction::Sleep);
    auto pending = pending_finish_payload(m_countdown);
    ASSERT_FALSE(pending.is_null());
    // Asking for the pending action later gives the same payload as the event did, deadline
    // included.
    EXPECT_EQ(pending, events_named("queue:finish-action").at(0));

    cancel_pending_finish_action(m_countdown);
    EXPECT_EQ(pending_finish_payload(m_countdown), json(nullptr));
    ASSERT_TRUE(all_threads_ended());
    // Nothing pending: neither cancelling nor running it now says anything.
    cancel_pending_finish_action(m_countdown);
    EXPECT_FALSE(run_pending_finish_action_now(m_countdown));

    // A cancelled end carries no "action" key, unlike a performed one.
    EXPECT_EQ(events_named("queue:finish-action-ended"), (std::vector<json>{{{"performed", false}}}));
    EXPECT_TRUE(test_log_records().empty());
    int cancelled_lines = 0;
    // Each comparison adds 0 or 1, so this counts exact matches; a second line from the idle
    // cancel would make it 2.
    for (const auto& line : test::log_messages()) cancelled_lines += line == "INFO queue finish action cancelled";
    EXPECT_EQ(cancelled_lines, 1);
}

TEST_F(FinishCountdownTest, a_countdown_too_long_for_the_clocks_is_held_at_their_end_instead_of_wrapping) {
    ScopedEnv log("QUILLBARROW_TEST_FINISH_LOG", m_log.c_str());
    // The deadline is in milliseconds, so the seconds are multiplied by 1000. The second value is
    // the smallest that overflows there: 18446744073709552 * 1000 is 385 above the 64-bit maximum
    // and would wrap to 384, a moment long past. The first is the largest number of seconds the
    // variable accepts.
    for (const char* huge : {"18446744073709551615", "18446744073709552"}) {
        ScopedEnv seconds("QUILLBARROW_TEST_FINISH_SECONDS", huge);
        start_finish_countdown(m_countdown, FinishAction::Shutdown);
        EXPECT_EQ(pending_finish_payload(m_countdown).at("deadline_ms"), std::numeric_limits<std::uint64_t>::max())
            << huge;
        cancel_pending_finish_action(m_countdown);
        ASSERT_TRUE(all_threads_ended());
    }
    // Had the deadline wrapped into the past, the action would have been taken.
    EXPECT_TRUE(test_log_records().empty());
    EXPECT_EQ(events_named("queue:finish-action-ended"),
              (std::vector<json>{{{"performed", false}}, {{"performed", false}}}));
}

TEST_F(FinishCountdownTest, running_now_asks_logind_on_the_system_bus_without_interaction) {
    test::DesktopServices services(test::desktop_services_stub());
    QB_REQUIRE(services.ready(), "needs dbus-daemon and python3 with dbus and gi for the stub services");
    // Stops the test unless the system bus address is the stub's, since the calls below would
    // otherwise suspend or power off the real machine.
    ASSERT_EQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), services.system_address());
    // With the log variable unset the action goes to the bus instead of a file. The length is then
    // 60 seconds, which leaves time to run the action by hand.
    ScopedEnv log("QUILLBARROW_TEST_FINISH_LOG", nullptr);
    struct Case {
        FinishAction action;
        const char* member;
    };
    for (const auto& c : {Case{FinishAction::Sleep, "Suspend"}, Case{FinishAction::Shutdown, "PowerOff"}}) {
        start_finish_countdown(m_countdown, c.action);
        EXPECT_EQ(pending_finish_payload(m_countdown).at("action"), finish_action_name(c.action));
        EXPECT_TRUE(run_pending_finish_action_now(m_countdown));
        EXPECT_EQ(pending_finish_payload(m_countdown), json(nullptr));
        // Taken once: a second request finds nothing.
        EXPECT_FALSE(run_pending_finish_action_now(m_countdown));
    }
    ASSERT_TRUE(all_threads_ended());
    // Compares the complete list of calls, so an extra call, such as a failure notification, would
    // fail here too.
    EXPECT_EQ(services.calls(), (std::vector<json>{{{"member", "Suspend"}, {"interactive", false}},
                                                   {{"member", "PowerOff"}, {"interactive", false}}}));
    EXPECT_EQ(
        events_named("queue:finish-action-ended"),
        (std::vector<json>{{{"performed", true}, {"action", "sleep"}}, {{"performed", true}, {"action", "shutdown"}}}));
    auto messages = test::log_messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "INFO queue finished: sleep"), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "INFO queue finished: shutdown"), messages.end());
}

TEST_F(FinishCountdownTest, a_refused_action_is_logged_and_notified) {
    test::DesktopServices services(test::desktop_services_stub(), {.refuse_power = true});
    QB_REQUIRE(services.ready(), "needs dbus-daemon and python3 with dbus and gi for the stub services");
    ASSERT_EQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), services.system_address());
    ScopedEnv log("QUILLBARROW_TEST_FINISH_LOG", nullptr);
    struct Case {
        FinishAction action;
        const char* title;
        // Expected twice: as the body of the notification and as the tail of the error line in the
        // log.
        const char* failure;
    };
    const std::vector<Case> cases{
        {FinishAction::Sleep, "Couldn't put the PC to sleep",
         "the system wouldn't put the PC to sleep (Access denied by the stub)"},
        {FinishAction::Shutdown, "Couldn't shut down the PC",
         "the system wouldn't shut the PC down (Access denied by the stub)"},
    };
    for (const auto& c : cases) {
        start_finish_countdown(m_countdown, c.action);
        // True means a pending action was taken, not that it succeeded: the stub refuses both. The
        // calls are read below without waiting for the threads, so the test relies on the refusal
        // having been handled by the time this returns.
        EXPECT_TRUE(run_pending_finish_action_now(m_countdown));
    }
    auto notified = services.calls_of("Notify");
    ASSERT_EQ(notified.size(), 2U);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(notified[i].at("summary"), cases[i].title);
        EXPECT_EQ(notified[i].at("body"), cases[i].failure);
        EXPECT_EQ(notified[i].at("app_name"), "QuillBarrow");
        auto messages = test::log_messages();
        std::string line = "ERROR queue finish action " + std::string(finish_action_name(cases[i].action)) +
                           " failed: " + cases[i].failure;
        EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
    }
    // One request for each action: a refusal isn't retried, nor answered by trying the other
    // action.
    EXPECT_EQ(services.calls_of("Suspend").size(), 1U);
    EXPECT_EQ(services.calls_of("PowerOff").size(), 1U);
    // A refused action is used up and doesn't go back to pending.
    EXPECT_EQ(pending_finish_payload(m_countdown), json(nullptr));
    // And told to the page, which says it where the countdown was shown.
    EXPECT_EQ(events_named("queue:notice"),
              (std::vector<json>{{{"finish_action", "sleep"},
                                  {"message",
                                   "The queue is done, but the PC wasn't put to sleep \u2014 the system refused "
                                   "(Access denied by the stub). Nothing else was tried."}},
                                 {{"finish_action", "shutdown"},
                                  {"message",
                                   "The queue is done, but the PC wasn't shut down \u2014 the system refused "
                                   "(Access denied by the stub). Nothing else was tried."}}}));
}

}  // namespace
}  // namespace qb::finish
