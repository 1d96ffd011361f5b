#pragma once
// The real executable as a child process, started with a private data folder
// (and no session bus), for tests that drive it over its bridge.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace qb::test {

// The real executable, started with a private data folder.
class Executable {
public:
    Executable(const std::filesystem::path& config, std::vector<std::string> args,
               std::string program = QB_APP_EXECUTABLE) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            // No session bus: the app must not reach the user's keyring.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (config / "no-bus").string()).c_str(), 1);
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

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    bool m_reaped = false;
};

inline std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace qb::test
