// The set-up hook's version check and tools folder, and the close guard.

#include "desktop/native/setup_hook.h"

#include <gtest/gtest.h>

#include "desktop/native/shell/events.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::app {
namespace {

using nlohmann::json;

// The log is cleared once for both calls, so the second expectation also proves that two calls
// leave a single line. The literals 1.0.1 and 1.0.2 stand for equal to and different from the
// built version, so a version bump has to change them here too.
TEST(SetupHook, a_configured_version_other_than_the_built_one_is_warned_about) {
    test::clear_log();
    check_version("1.0.1");
    EXPECT_TRUE(test::log_messages().empty());
    check_version("1.0.2");
    EXPECT_EQ(test::log_messages(),
              (std::vector<std::string>{
                  "WARN version mismatch: desktop/native/config/app_context.cpp gives 1.0.2, but the build manifest "
                  "CMakeLists.txt gives 1.0.1 — the updater uses the former, so a release built like this can "
                  "strand installed copies"}));
}

TEST(SetupHook, the_tools_folder_is_used_only_when_it_is_a_folder) {
    test::TempDir dir;
    auto with_folder = dir / "with";
    std::filesystem::create_directories(with_folder / "tools");
    auto with_file = dir / "file";
    test::write_file(with_file / "tools", "not a folder");
    // A link to a folder counts as a folder, and the path kept is the link's own, with-link/tools,
    // not the target it leads to.
    auto with_link = dir / "link";
    std::filesystem::create_directories(with_link);
    std::filesystem::create_directory_symlink(with_folder / "tools", with_link / "tools");
    auto without = dir / "without";
    std::filesystem::create_directories(without);

    struct Case {
        std::optional<std::filesystem::path> resources;
        std::optional<std::filesystem::path> kept;
        std::string line;
    };
    const std::vector<Case> cases = {
        {with_folder, with_folder / "tools", "INFO bundled tools: " + (with_folder / "tools").string()},
        {with_link, with_link / "tools", "INFO bundled tools: " + (with_link / "tools").string()},
        {with_file, std::nullopt,
         "WARN bundled tools directory missing at " + (with_file / "tools").string() + " — falling back to PATH"},
        {without, std::nullopt,
         "WARN bundled tools directory missing at " + (without / "tools").string() + " — falling back to PATH"},
        {std::nullopt, std::nullopt,
         "WARN could not resolve the resource directory — falling back to PATH for external tools"},
    };
    for (const auto& c : cases) {
        // Each expectation compares the whole log, so a line left by the case before would fail
        // the next one.
        test::clear_log();
        EXPECT_EQ(choose_tools_dir(c.resources), c.kept) << c.line;
        EXPECT_EQ(test::log_messages(), std::vector<std::string>{c.line});
    }
}

// The running executable is the test program itself, so its own folder is what must come back.
TEST(SetupHook, the_resource_folder_is_the_folder_of_the_running_executable) {
    auto dir = resource_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, test::test_bin_dir());
}

// Records what on_window_event sends and how often it restores the window. The event sink is set
// through a free function and its lambda holds `this`, so TearDown has to replace it before the
// fixture is destroyed; an event sent later would otherwise write into a dead m_events.
class CloseGuard : public ::testing::Test {
protected:
    void SetUp() override {
        shell::set_event_sink(
            [this](std::string_view event, const json& payload) { m_events.emplace_back(event, payload); });
    }
    void TearDown() override { shell::set_event_sink({}); }

    state::AppState m_state;
    std::vector<std::pair<std::string, json>> m_events;
    int m_restored = 0;
    std::function<void()> m_restore = [this] { ++m_restored; };
};

TEST_F(CloseGuard, without_a_queue_run_the_window_closes_and_nothing_is_sent) {
    EXPECT_FALSE(on_window_event(m_state, WindowEvent::CloseRequested, m_restore));
    EXPECT_TRUE(m_events.empty());
    EXPECT_EQ(m_restored, 0);
}

TEST_F(CloseGuard, during_a_queue_run_every_close_request_is_cancelled_restored_and_announced_once) {
    // The guard that lock() returns is a temporary and ends with this statement, so the queue is
    // free again when on_window_event reads it. Keeping it in a variable would hold the lock
    // across the calls below.
    m_state.queue.lock()->running = true;
    EXPECT_TRUE(on_window_event(m_state, WindowEvent::CloseRequested, m_restore));
    EXPECT_TRUE(on_window_event(m_state, WindowEvent::CloseRequested, m_restore));
    // Nothing is merged between requests: two cancelled closes give two restores and two events.
    EXPECT_EQ(m_restored, 2);
    ASSERT_EQ(m_events.size(), 2u);
    for (const auto& [name, payload] : m_events) {
        EXPECT_EQ(name, "app:close-requested");
        EXPECT_EQ(payload, json::object());
    }
    // The guard held the queue lock only for its read.
    EXPECT_TRUE(m_state.queue.snapshot().running);
}

TEST_F(CloseGuard, other_window_events_are_ignored_even_during_a_queue_run) {
    // With the queue running, a false result can come from the kind of event alone, which is what
    // this test separates from the first one.
    m_state.queue.lock()->running = true;
    EXPECT_FALSE(on_window_event(m_state, WindowEvent::Other, m_restore));
    EXPECT_TRUE(m_events.empty());
    EXPECT_EQ(m_restored, 0);
}

}  // namespace
}  // namespace qb::app
