#pragma once
// The bare side of a benchmark: tool command lines run as whole processes,
// as a shell or `xargs -P N` would run them, by a spawner of the bench's own
// (never the product's runner): posix_spawn, at most N at once, output
// thrown away, each waited for.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace qb::bench {

struct BareRun {
    // The program's path first.
    std::vector<std::string> argv{};
    // Set in its environment besides the bench's own.
    std::vector<std::pair<std::string, std::string>> env{};
};

namespace detail {

inline pid_t spawn_bare(const BareRun& run) {
    std::vector<char*> argv;
    for (const auto& arg : run.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> extra;
    for (const auto& [name, value] : run.env) extra.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : extra) envp.push_back(entry.data());
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& [name, value] : run.env) {
            replaced = replaced || (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=');
        }
        if (!replaced) envp.push_back(*e);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

}  // namespace detail

// Runs every command, at most `parallel` at once (at least one), starting
// the next as soon as one ends. Returns how many could not be started or
// ended by a signal or with an exit code above `worst_exit`.
inline int run_bare(const std::vector<BareRun>& runs, unsigned parallel, int worst_exit = 1) {
    if (parallel == 0) parallel = 1;
    int failed = 0;
    std::set<pid_t> running;
    // Another child of the bench (a served app) is no run of ours.
    const auto reap_one = [&] {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, 0);
            if (pid < 0 && errno == EINTR) continue;
            if (pid < 0) return false;
            if (running.erase(pid) == 0) continue;
            if (!WIFEXITED(status) || WEXITSTATUS(status) > worst_exit) ++failed;
            return true;
        }
    };
    for (const auto& run : runs) {
        while (running.size() >= parallel && reap_one()) {
        }
        const pid_t pid = detail::spawn_bare(run);
        if (pid < 0) {
            ++failed;
            continue;
        }
        running.insert(pid);
    }
    while (!running.empty() && reap_one()) {
    }
    return failed;
}

// CPU seconds (user + system) of this process's ended children so far.
inline double children_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace qb::bench
