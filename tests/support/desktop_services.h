#pragma once
// Two private message buses (one standing in for the session bus, one for
// the system bus) with the python stub services of the queue's end on them,
// and the process environment pointed at them while this object lives. The
// real buses are never reached: both addresses are replaced before anything
// runs and put back afterwards.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace qb::test {

// A child process whose first stdout line is read; ended by its own id.
class LineChild {
public:
    explicit LineChild(const std::vector<std::string>& argv) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        m_out = pipe_fds[0];
    }
    ~LineChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    // The first line of its output, waiting at most thirty seconds between
    // bytes (a python stub importing its bus library on a busy machine is slow).
    std::optional<std::string> first_line() {
        std::string line;
        while (m_pid > 0 && m_out >= 0) {
            pollfd ready{m_out, POLLIN, 0};
            if (::poll(&ready, 1, 30000) <= 0) return std::nullopt;
            char c = 0;
            if (::read(m_out, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

struct StubOptions {
    bool body_markup = false;
    bool refuse_power = false;
};

class DesktopServices {
public:
    DesktopServices(const std::filesystem::path& script, StubOptions options = {})
        : m_record(m_dir.path() / "calls.jsonl") {
        m_old_session = saved("DBUS_SESSION_BUS_ADDRESS");
        m_old_system = saved("DBUS_SYSTEM_BUS_ADDRESS");
        // Until both private buses are up, neither variable names a real bus.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillbarrow-test-session", 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillbarrow-test-system", 1);
        m_session_bus = std::make_unique<LineChild>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
        m_system_bus = std::make_unique<LineChild>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
        auto session = m_session_bus->first_line();
        auto system = m_system_bus->first_line();
        if (!session || !system || session->empty() || system->empty()) return;
        m_session_address = *session;
        m_system_address = *system;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session->c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system->c_str(), 1);
        std::vector<std::string> argv{"/usr/bin/python3",   script.string(), "--session", *session,
                                      "--system",  *system,         "--record",  m_record.string()};
        if (options.body_markup) argv.emplace_back("--markup");
        if (options.refuse_power) argv.emplace_back("--refuse-power");
        m_stub = std::make_unique<LineChild>(argv);
        m_ready = m_stub->first_line() == std::optional<std::string>("ready");
    }
    ~DesktopServices() {
        m_stub.reset();
        m_session_bus.reset();
        m_system_bus.reset();
        restore("DBUS_SESSION_BUS_ADDRESS", m_old_session);
        restore("DBUS_SYSTEM_BUS_ADDRESS", m_old_system);
    }
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    bool ready() const { return m_ready; }
    const std::string& system_address() const { return m_system_address; }

    // Every call and signal the stubs received so far, oldest first.
    std::vector<nlohmann::json> calls() const {
        std::vector<nlohmann::json> calls;
        std::ifstream in(m_record);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty()) calls.push_back(nlohmann::json::parse(line));
        }
        return calls;
    }
    std::vector<nlohmann::json> calls_of(std::string_view member) const {
        std::vector<nlohmann::json> found;
        for (auto& call : calls()) {
            if (call.at("member") == member) found.push_back(std::move(call));
        }
        return found;
    }

private:
    static std::optional<std::string> saved(const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    TempDir m_dir;
    std::filesystem::path m_record;
    std::optional<std::string> m_old_session;
    std::optional<std::string> m_old_system;
    std::unique_ptr<LineChild> m_session_bus;
    std::unique_ptr<LineChild> m_system_bus;
    std::unique_ptr<LineChild> m_stub;
    std::string m_session_address;
    std::string m_system_address;
    bool m_ready = false;
};

}  // namespace qb::test
