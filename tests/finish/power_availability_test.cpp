// Whether sleep and shut down are offered: logind asked on a private system
// bus (the python stub, or a bus with nobody on it, or one that never
// answers), and withdrawn once a call to it has failed.

#include "desktop/native/finish/power_availability.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/native/finish/finish_countdown.h"
#include "desktop/native/queue/sleep_inhibitor.h"
#include "tests/fixtures/desktop_services.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::finish {
namespace {

using test::ScopedEnv;

bool power_line_logged(const std::string& start) {
    auto messages = test::log_messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& line) { return line.starts_with(start); });
}

TEST(PowerAvailability, sleep_and_shut_down_are_offered_only_where_logind_can_do_them) {
    ScopedEnv log("QUILLBARROW_TEST_FINISH_LOG", nullptr);
    struct Case {
        std::string can;
        bool offered;
    };
    for (const auto& c : std::vector<Case>{{"yes", true}, {"challenge", true}, {"no", false}, {"na", false}}) {
        test::DesktopServices services(test::desktop_services_stub(), {.can = c.can});
        QB_REQUIRE(services.ready(), "needs dbus-daemon and python3 with dbus and gi for the stub services");
        EXPECT_EQ(power_actions_available(), c.offered) << "logind answers " << c.can;
        // Known now: asked again, it answers the same.
        EXPECT_EQ(power_actions_available(), c.offered) << "logind answers " << c.can;
    }

    test::TempDir dir;
    ScopedEnv no_bus("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str());
    EXPECT_FALSE(power_actions_available());
    // The test log stands in for the actions: they stay on offer without logind.
    ScopedEnv diverted("QUILLBARROW_TEST_FINISH_LOG", (dir.path() / "finish.jsonl").c_str());
    EXPECT_TRUE(power_actions_available());
}

TEST(PowerAvailability, a_failed_call_to_logind_withdraws_them_and_the_queue_end_does_nothing) {
    ScopedEnv log("QUILLBARROW_TEST_FINISH_LOG", nullptr);
    {
        test::DesktopServices services(test::desktop_services_stub(), {.refuse_power = true});
        QB_REQUIRE(services.ready(), "needs dbus-daemon and python3 with dbus and gi for the stub services");
        ASSERT_TRUE(power_actions_available());
        EXPECT_EQ(offered_finish_action(FinishAction::Sleep), FinishAction::Sleep);
        perform_finish_action(FinishAction::Sleep);
        ASSERT_EQ(services.calls_of("Suspend").size(), 1U);
        EXPECT_FALSE(power_actions_available());
        EXPECT_TRUE(
            power_line_logged("INFO sleep and shut down no longer offered: a call to logind failed (Access denied"));
        for (auto action : {FinishAction::Sleep, FinishAction::Shutdown, FinishAction::Nothing}) {
            EXPECT_EQ(offered_finish_action(action), FinishAction::Nothing) << finish_action_name(action);
        }
        EXPECT_TRUE(power_line_logged(
            "WARN queue finished: shutdown skipped \xE2\x80\x94 sleep and shut down aren't available"));
        // Nothing more was asked of logind.
        EXPECT_EQ(services.calls_of("Suspend").size(), 1U);
        EXPECT_TRUE(services.calls_of("PowerOff").empty());
    }
    {
        // A logind that answers but grants no inhibitor lock (the stub has
        // none to give): it won't be asked to suspend either.
        test::DesktopServices services(test::desktop_services_stub());
        QB_REQUIRE(services.ready(), "needs dbus-daemon and python3 with dbus and gi for the stub services");
        ASSERT_TRUE(power_actions_available());
        auto lock = queue::SleepInhibitor::take("Writing the files in the queue");
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(power_actions_available());
    }
}

TEST(PowerAvailability, a_bus_that_never_answers_keeps_no_caller_past_its_wait) {
    ScopedEnv log("QUILLBARROW_TEST_FINISH_LOG", nullptr);
    test::TempDir dir;
    const std::string path = (dir.path() / "silent-bus").string();
    // A socket that takes connections into its backlog and never speaks.
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    {
        ScopedEnv silent("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str());
        EXPECT_FALSE(power_actions_available(200ms));
    }
    // Closing it ends the check's connection, and with it its thread.
    ::close(listener);
}

}  // namespace
}  // namespace qb::finish
