// A long walk over a large folder (a scan, a health check) stops when its
// caller cancels it or goes away: the probes under way end within a second,
// and no tool starts after. The real executable runs with fake probing tools
// first on its PATH that log each start and then hang, so a walk that went on
// would show at once as new lines in the log.

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/app_process.h"
#include "tests/fixtures/bridge_client.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

namespace qb::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr int library_size = 300;

enum class Stop { Cancel, Disconnect };

class LongWalk : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < library_size; ++i) {
            const fs::path file =
                m_library / ("Season " + std::to_string(i / 100)) / ("Episode " + std::to_string(i) + ".mkv");
            test::write_file(file, "");
            m_videos.push_back(file.string());
        }
        // Each start logs its process id and the moment it was started (the
        // kernel's start time, in clock ticks since boot: on a busy machine
        // the line itself can be written well after), then the tool hangs as
        // a slow disk would.
        for (const char* tool : {"mkvmerge", "ffprobe"}) {
            test::write_script(m_bin / tool,
                               "args=\"$*\"\nread -r stat < /proc/$$/stat\nset -- $stat\necho \"$$ ${22} " +
                                   std::string(tool) + " $args\" >> '" + starts_log().string() + "'\nexec sleep 60\n");
        }
        const std::string path = m_bin.path().string() + ":" + std::getenv("PATH");
        test::ScopedEnv fake_tools_first("PATH", path.c_str());
        m_app = std::make_unique<test::Executable>(m_config.path(), std::vector<std::string>{"--serve"});
        const auto line = m_app->first_line();
        ASSERT_TRUE(line);
        std::smatch found;
        ASSERT_TRUE(std::regex_match(*line, found, std::regex(R"(.*127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]+))")))
            << *line;
        m_port = static_cast<std::uint16_t>(std::stoi(found[1]));
        m_token = found[2];
        m_client = connect();
        ASSERT_TRUE(m_client);
    }

    std::unique_ptr<test::BridgeClient> connect() {
        auto client = test::BridgeClient::connect({.port = m_port, .token = m_token});
        EXPECT_TRUE(client) << client.error();
        return client ? std::move(*client) : nullptr;
    }

    fs::path starts_log() const { return m_config.path() / "starts.log"; }

    struct Start {
        pid_t pid = 0;
        long long ticks = 0;  // since boot
    };

    // The tools started so far, in the order their lines were written.
    std::vector<Start> starts() const {
        std::vector<Start> found;
        std::istringstream lines(fs::exists(starts_log()) ? test::read_file(starts_log()) : std::string());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Start start;
            fields >> start.pid >> start.ticks;
            found.push_back(start);
        }
        return found;
    }

    // Now, in the clock the kernel gives process start times in.
    static long long ticks_since_boot() {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        const long long per_second = ::sysconf(_SC_CLK_TCK);
        return now.tv_sec * per_second + now.tv_nsec / (1'000'000'000LL / per_second);
    }

    static std::vector<pid_t> pids_of(const std::vector<Start>& starts) {
        std::vector<pid_t> pids;
        for (const auto& start : starts) pids.push_back(start.pid);
        return pids;
    }

    static bool all_ended(const std::vector<Start>& starts) {
        for (const auto& start : starts) {
            if (::kill(start.pid, 0) == 0 || errno != ESRCH) return false;
        }
        return true;
    }

    // Starts the walk, waits until its probes run, stops it the given way
    // and checks what follows.
    void stop_walk(const std::string& command, const json& args, Stop stop, const std::string& cancel_command,
                   const json& cancel_args) {
        const auto id = m_client->send_call(command, args);
        ASSERT_TRUE(test::wait_until([&] { return starts().size() >= 2; }, 30s)) << command << " probed nothing";

        if (stop == Stop::Cancel) {
            auto other = connect();
            ASSERT_TRUE(other);
            EXPECT_TRUE(other->call(cancel_command, cancel_args).ok) << cancel_command;
        } else {
            m_client.reset();
        }
        const auto stopped_at = std::chrono::steady_clock::now();
        const auto stopped_at_tick = ticks_since_boot();
        // Every probe under way ends within a second of the stop.
        EXPECT_TRUE(test::wait_until([&] { return all_ended(starts()); }, 1s)) << command;
        EXPECT_LT(starts().size(), static_cast<std::size_t>(library_size)) << command;
        // The answered cancel raised the stop before the test read the clock.
        // A caller going away is seen by the application a moment later, but
        // by the time its probes are ended, it has been: the probes hang
        // until stopped.
        const auto stop_seen_tick = stop == Stop::Cancel ? stopped_at_tick : ticks_since_boot();
        // A walk that went on would start the next probes at once, and go on
        // starting them for the two seconds below. A probe started just before
        // the stop may write its line late, and one whose start was under way
        // as the stop came (its thread held up on a loaded machine) may be
        // forked a few ticks after it; it must have ended all the same.
        std::this_thread::sleep_until(stopped_at + 2s);
        const auto seen = starts();
        for (const auto& start : seen) {
            EXPECT_LE(start.ticks, stop_seen_tick + 3) << command << " started a tool after it was stopped";
        }
        EXPECT_TRUE(all_ended(seen)) << command << " left a tool running: " << testing::PrintToString(pids_of(seen));
        if (stop == Stop::Cancel) {
            const auto answer = m_client->wait_answer(id, 10s);
            ASSERT_TRUE(answer.ok) << answer.err.value_or("");
            if (command == "run_health_check") {
                EXPECT_EQ((*answer.ok)["cancelled"], true);
            }
        }
        // The application still answers, and a new walk can start.
        auto later = connect();
        ASSERT_TRUE(later);
        EXPECT_EQ(later->call("core_version").ok, json("0.1.0"));
    }

    test::TempDir m_config;
    test::TempDir m_bin;
    test::TempDir m_library;
    std::vector<std::string> m_videos;
    std::unique_ptr<test::Executable> m_app;
    std::uint16_t m_port = 0;
    std::string m_token;
    std::unique_ptr<test::BridgeClient> m_client;
};

TEST_F(LongWalk, a_health_check_stops_on_its_cancel) {
    stop_walk("run_health_check", {{"folder", m_library.path().string()}}, Stop::Cancel, "cancel_health_check",
              json::object());
}

TEST_F(LongWalk, a_health_check_stops_when_its_caller_goes_away) {
    stop_walk("run_health_check", {{"folder", m_library.path().string()}}, Stop::Disconnect, "", {});
    // Its slot is free again: the next check starts (and is cancelled).
    auto client = connect();
    ASSERT_TRUE(client);
    const auto id = client->send_call("run_health_check", {{"folder", m_library.path().string()}});
    ASSERT_TRUE(client->wait_event("health:started"));
    EXPECT_TRUE(client->call("cancel_health_check").ok);
    EXPECT_TRUE(client->wait_answer(id, 10s).ok);
}

// A scan's files are its caller's to remove: removing them is how the page
// stops a scan.
TEST_F(LongWalk, a_scan_stops_when_its_files_are_removed) {
    stop_walk("scan_files", {{"paths", {m_library.path().string()}}}, Stop::Cancel, "clear_files",
              {{"paths", m_videos}});
}

TEST_F(LongWalk, a_scan_stops_when_its_caller_goes_away) {
    stop_walk("scan_files", {{"paths", {m_library.path().string()}}}, Stop::Disconnect, "", {});
}

}  // namespace
}  // namespace qb::app
