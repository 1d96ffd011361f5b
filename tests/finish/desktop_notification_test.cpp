// Desktop notifications go to the notification server on the session bus
// (a python stub on a private bus here), or, when the test log is set, to
// that file as one JSON line each.

#include "desktop/native/finish/desktop_notification.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/native/finish/finish_test_log.h"
#include "tests/fixtures/desktop_services.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::finish {
namespace {

using nlohmann::json;
using test::ScopedEnv;

TEST(DesktopNotification, markup_characters_reach_either_kind_of_server_drawable) {
    // A server announcing body-markup gets the body escaped; anything it may
    // not parse (the summary, any body for a server without it) carries
    // look-alikes, never a raw "&" or "<" nor an escape shown literally.
    struct Case {
        bool markup;
        std::string title;
        std::string body;
        std::string shown_title;
        std::string shown_body;
    };
    const std::vector<Case> cases{
        {false, "A file in the queue <failed>", "Tom & Jerry <1>.mkv failed", "A file in the queue ＜failed＞",
         "Tom ＆ Jerry ＜1＞.mkv failed"},
        {true, "Tom & Jerry", "Tom & Jerry <1>.mkv failed", "Tom ＆ Jerry", "Tom &amp; Jerry &lt;1&gt;.mkv failed"},
        {false, "&amp;", "&lt;b&gt; isn't bold", "＆amp;", "＆lt;b＆gt; isn't bold"},
        {true, "Queue finished", "", "Queue finished", ""},
        {false, "Queue finished", "3 written, \"ok\" 'ok'", "Queue finished", "3 written, \"ok\" 'ok'"},
    };
    ScopedEnv log("QUILLBARROW_TEST_FINISH_LOG", nullptr);
    for (const auto& c : cases) {
        test::DesktopServices services(test::desktop_services_stub(), {.body_markup = c.markup});
        QB_REQUIRE(services.ready(), "needs dbus-daemon and python3 with dbus and gi for the stub services");
        notify_desktop(c.title, c.body);
        auto notified = services.calls_of("Notify");
        ASSERT_EQ(notified.size(), 1U) << c.body;
        EXPECT_EQ(notified[0].at("summary"), c.shown_title) << "markup " << c.markup;
        EXPECT_EQ(notified[0].at("body"), c.shown_body) << "markup " << c.markup;
        EXPECT_EQ(notified[0].at("app_name"), "QuillBarrow");
        EXPECT_EQ(notified[0].at("actions"), json::array());
    }
}

TEST(DesktopNotification, a_missing_server_costs_one_warning) {
    // Private buses with nothing on them: the stub is not started.
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillbarrow-test-bus");
    ScopedEnv log("QUILLBARROW_TEST_FINISH_LOG", nullptr);
    notify_desktop("Queue finished", "3 written");
    auto messages = test::log_messages();
    auto warned = std::count_if(messages.begin(), messages.end(), [](const std::string& line) {
        return line.starts_with("WARN queue notification not shown: ");
    });
    EXPECT_EQ(warned, 1);
}

TEST(DesktopNotification, the_test_log_takes_the_notification_instead_of_the_server) {
    test::DesktopServices services(test::desktop_services_stub());
    QB_REQUIRE(services.ready(), "needs dbus-daemon and python3 with dbus and gi for the stub services");
    test::TempDir dir;
    const auto log = dir.path() / "finish.jsonl";
    {
        ScopedEnv set("QUILLBARROW_TEST_FINISH_LOG", log.c_str());
        notify_desktop("Queue \"finished\"", "a\\b\nc\t\x01 Ünïcödé");
        notify_desktop("Empty", "");
    }
    EXPECT_EQ(
        test::read_file(log),
        "{\"body\":\"a\\\\b\\nc\\t\\u0001 Ünïcödé\",\"kind\":\"notification\",\"title\":\"Queue \\\"finished\\\"\"}\n"
        "{\"body\":\"\",\"kind\":\"notification\",\"title\":\"Empty\"}\n");
    // Set but empty, or naming a folder that doesn't exist: still diverted,
    // nothing written anywhere and nothing shown.
    for (const std::string& value : {std::string(), (dir.path() / "missing" / "finish.jsonl").string()}) {
        ScopedEnv set("QUILLBARROW_TEST_FINISH_LOG", value.c_str());
        EXPECT_TRUE(test_finish_hook({{"kind", "power"}, {"action", "sleep"}}));
        notify_desktop("Queue finished", "diverted");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    EXPECT_TRUE(services.calls_of("Notify").empty());
    ScopedEnv unset("QUILLBARROW_TEST_FINISH_LOG", nullptr);
    EXPECT_FALSE(test_finish_hook({{"kind", "power"}, {"action", "sleep"}}));
}

TEST(DesktopNotification, records_from_many_threads_stay_whole_lines) {
    test::TempDir dir;
    const auto log = dir.path() / "finish.jsonl";
    ScopedEnv set("QUILLBARROW_TEST_FINISH_LOG", log.c_str());
    constexpr int threads = 6;
    constexpr int each = 40;
    // Long bodies, so a record split over several writes would show.
    const std::string long_body(20000, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) notify_desktop("writer " + std::to_string(t), long_body + std::to_string(i));
        });
    }
    for (auto& writer : writers) writer.join();
    std::ifstream in(log);
    std::string line;
    std::set<std::string> seen;
    while (std::getline(in, line)) {
        auto record = json::parse(line, nullptr, false);
        ASSERT_FALSE(record.is_discarded()) << "a broken line of " << line.size() << " bytes";
        seen.insert(record.at("title").get<std::string>() + "/" + record.at("body").get<std::string>().substr(20000));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * each));
}

}  // namespace
}  // namespace qb::finish
