// Keeping the computer awake: the inhibitor lock taken from a stub logind on
// a private bus standing in for the system bus, let go when the run ends,
// and a run without logind that only logs a warning.

#include "desktop/native/queue/sleep_inhibitor.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "core/tools/tool_runner.h"
#include "tests/fixtures/fresh_process.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

namespace qb::queue {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits (bounded) until the file holds `text`. The bound is generous: a
// python stub importing its bus library on a busy machine takes seconds.
bool wait_for_text(const fs::path& file, const std::string& text) {
    return test::wait_until([&] { return fs::exists(file) && test::read_file(file).find(text) != std::string::npos; },
                            30s, 25ms);
}

class KeepAwake : public ::testing::Test {
protected:
    // The bus runs in the foreground as a child of the test: a daemon that
    // forks away could be caught by the runner's clean-up of its group.
    void SetUp() override {
        auto bus = tools::ToolStream::start(
            {.program = "/usr/bin/dbus-daemon", .args = {"--session", "--nofork", "--nopidfile", "--print-address=1"}});
        ASSERT_TRUE(bus) << bus.error();
        m_bus = std::move(*bus);
        char c;
        while (m_bus->read_stdout(&c, 1) == 1 && c != '\n') m_address.push_back(c);
        ASSERT_FALSE(m_address.empty()) << "dbus-daemon printed no address";
        m_system_bus.emplace("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str());
    }

    void TearDown() override {
        m_stub.reset();
        m_bus.reset();
    }

    void start_stub() {
        const fs::path script = fs::path(QB_SOURCE_DIR) / "tests/fixtures/scripts/stub_logind.py";
        auto stub =
            tools::ToolStream::start({"/usr/bin/python3", {script.string(), m_address, m_log.string()}, {}, {}, {}});
        ASSERT_TRUE(stub) << stub.error();
        m_stub = std::move(*stub);
        ASSERT_TRUE(wait_for_text(m_log, "ready")) << "the stub logind did not come up";
    }

    test::TempDir m_dir;
    test::TempDir m_config;
    test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_config.path().c_str()};
    fs::path m_log = m_dir / "logind.log";
    std::string m_address;
    std::unique_ptr<tools::ToolStream> m_bus;
    std::optional<test::ScopedEnv> m_system_bus;
    std::unique_ptr<tools::ToolStream> m_stub;
};

TEST_F(KeepAwake, the_lock_blocks_sleep_and_idle_until_it_is_let_go) {
    ASSERT_NO_FATAL_FAILURE(start_stub());
    {
        auto lock = SleepInhibitor::take("Writing the files in the queue");
        EXPECT_TRUE(lock.held());
        ASSERT_TRUE(wait_for_text(m_log, "taken sleep:idle block QuillBarrow Writing the files in the queue"))
            << test::read_file(m_log);
        EXPECT_EQ(test::read_file(m_log).find("released"), std::string::npos) << "held while the run lasts";
    }
    EXPECT_TRUE(wait_for_text(m_log, "released")) << test::read_file(m_log);
}

TEST_F(KeepAwake, without_logind_the_run_goes_on_and_one_warning_is_logged) {
    // The warning is told once a run: in a fresh process, no run of the
    // queue earlier in this program has told it already.
    test::in_fresh_process([this] {
        // A bus with nobody owning logind's name.
        auto lock = SleepInhibitor::take("Writing the files in the queue");
        EXPECT_FALSE(lock.held());
        const auto log = log::diagnostics_log_path();
        ASSERT_TRUE(log);
        EXPECT_NE(test::read_file(*log).find("WARN"), std::string::npos);
        EXPECT_NE(test::read_file(*log).find("could not keep the computer awake during the queue"), std::string::npos);

        // No bus at all.
        test::ScopedEnv gone("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (m_dir / "no-bus").string()).c_str());
        auto none = SleepInhibitor::take("Writing the files in the queue");
        EXPECT_FALSE(none.held());
    });
}

}  // namespace
}  // namespace qb::queue
