// The queue's progress on the dock entry: what each request sends as the
// launcher-entry signal, received by the python stub on a private session bus.

#include "desktop/native/finish/taskbar_progress.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/desktop_services.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/wait_until.h"

namespace qb::finish {
namespace {

using nlohmann::json;

json hidden() { return {{"progress-visible", false}, {"urgent", false}}; }
json bar(double fraction, bool urgent = false) {
    return {{"progress-visible", true}, {"progress", fraction}, {"urgent", urgent}};
}

TEST(TaskbarProgress, a_run_shows_starts_percentages_pauses_and_ends_sending_each_change_once) {
    test::DesktopServices services(test::desktop_services_stub());
    QB_REQUIRE(services.ready(), "needs dbus-daemon and python3 with dbus and gi for the stub services");
    struct Step {
        TaskbarProgress state;
        double percent;
        std::optional<json> sent;  // none: nothing reaches the bus
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Step> steps{
        {TaskbarProgress::Clear, 0, hidden()},
        // After clear nothing is remembered: paused has no value, and 0 is sent.
        {TaskbarProgress::Paused, 0, bar(0.0, true)},
        {TaskbarProgress::Percent, 0, bar(0.0)},
        {TaskbarProgress::Percent, 42.0, bar(0.42)},
        {TaskbarProgress::Percent, 42.4, std::nullopt},
        {TaskbarProgress::Percent, 42.5, bar(0.43)},
        {TaskbarProgress::Percent, 57, bar(0.57)},
        {TaskbarProgress::Paused, -1, bar(0.57, true)},
        {TaskbarProgress::Resumed, -1, bar(0.57)},
        {TaskbarProgress::Percent, 57, std::nullopt},
        {TaskbarProgress::Percent, -3, bar(0.0)},
        {TaskbarProgress::Percent, 250, bar(1.0)},
        {TaskbarProgress::Percent, nan, bar(0.0)},
        {TaskbarProgress::Clear, 0, hidden()},
        // A file's turn begins: indeterminate forgets, so its first 0 is sent.
        {TaskbarProgress::Percent, 0, bar(0.0)},
        {TaskbarProgress::Indeterminate, 0, bar(0.0)},
        {TaskbarProgress::Percent, 0, bar(0.0)},
        {TaskbarProgress::Clear, 0, hidden()},
    };
    std::vector<json> expected;
    for (const auto& step : steps) {
        set_taskbar_progress(step.state, step.percent);
        if (step.sent) expected.push_back(*step.sent);
    }
    ASSERT_TRUE(test::wait_until([&] { return services.calls_of("Update").size() >= expected.size(); }))
        << services.calls_of("Update").size() << " of " << expected.size();
    auto updates = services.calls_of("Update");
    ASSERT_EQ(updates.size(), expected.size());
    for (std::size_t i = 0; i < updates.size(); ++i) {
        EXPECT_EQ(updates[i].at("app_uri"), "application://quillbarrow.desktop");
        EXPECT_EQ(updates[i].at("path"), launcher_object_path);
        EXPECT_EQ(updates[i].at("properties"), expected[i]) << "update " << i;
    }
}

}  // namespace
}  // namespace qb::finish
