#pragma once
// The real executable as a child process of a test: started with a private
// data folder, read from its standard output, signalled and waited for; and
// the same started with --serve with a page connected to its bridge.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/bridge_client.h"

namespace qb::test {

// The real executable, started with a private data folder and, when given,
// further environment variables.
class Executable {
public:
    Executable(const std::filesystem::path& config, std::vector<std::string> args,
               std::string program = QB_APP_EXECUTABLE, std::vector<std::pair<std::string, std::string>> env = {}) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            // No session bus: the app must not reach the user's keyring.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (config / "no-bus").string()).c_str(), 1);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            argv.push_back(program.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_stdout = out[0];
    }
    ~Executable() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_stdout >= 0) ::close(m_stdout);
    }
    Executable(const Executable&) = delete;
    Executable& operator=(const Executable&) = delete;

    // The first line on stdout, or none within the time.
    std::optional<std::string> first_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (text.find('\n') == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{m_stdout, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buffer[512];
            ssize_t n = ::read(m_stdout, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text.substr(0, text.find('\n'));
    }

    // Sends the signal and returns the exit status as waitpid gives it.
    int stop(int signal) {
        ::kill(m_pid, signal);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
        return status;
    }

    int wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
        return status;
    }

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    bool m_reaped = false;
};

// `quillbarrow --serve` with a page connected to it.
struct ServedApp {
    std::unique_ptr<Executable> process;
    std::unique_ptr<BridgeClient> page;

    // Starts it and connects; the error says what did not work.
    static std::expected<ServedApp, std::string> start(const std::filesystem::path& config,
                                                       std::vector<std::pair<std::string, std::string>> env = {}) {
        ServedApp app;
        app.process = std::make_unique<Executable>(config, std::vector<std::string>{"--serve"},
                                                   std::string(QB_APP_EXECUTABLE), std::move(env));
        const auto line = app.process->first_line();
        if (!line) return std::unexpected(std::string("the app printed no ready line"));
        std::smatch m;
        if (!std::regex_search(*line, m, std::regex(R"(127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{64}))"))) {
            return std::unexpected("not a ready line: " + *line);
        }
        auto page = BridgeClient::connect({.port = static_cast<std::uint16_t>(std::stoi(m[1])), .token = m[2]});
        if (!page) return std::unexpected("no page connection: " + page.error());
        app.page = std::move(*page);
        return app;
    }
};

}  // namespace qb::test
