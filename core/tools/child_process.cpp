#include "core/tools/child_process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "core/platform/os_error.h"
#include "core/platform/system_info.h"
#include "core/log/diagnostics_log.h"

extern char** environ;

namespace qb::tools {

namespace {

// ---- the media job: a watchdog that kills our child groups when we end ----

struct GroupRecord {
    std::int32_t op;  // 1 = add, 0 = remove
    std::int32_t pgid;
};
static_assert(sizeof(GroupRecord) <= PIPE_BUF, "records must be written atomically");

struct MediaJob {
    int write_fd = -1;  // -1: no watchdog, children run unbounded
    std::optional<std::uint64_t> memory_cap;
};

std::once_flag job_once;
MediaJob job;

std::mutex groups_mutex;
std::set<pid_t>& live_groups() {
    static std::set<pid_t> groups;
    return groups;
}

// Runs in the forked watchdog: only async-signal-safe calls from here on.
[[noreturn]] void watchdog_main(int read_fd) {
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, nullptr);
    ::sigaction(SIGHUP, &ignore, nullptr);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &plain, nullptr);

    if (read_fd != 3) {
        ::dup2(read_fd, 3);
        read_fd = 3;
    }
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
    }
    ::close_range(4, ~0U, 0);

    constexpr int max_groups = 1 << 16;
    static pid_t groups[max_groups];
    int count = 0;
    static char buffer[sizeof(GroupRecord) * 256];
    std::size_t filled = 0;
    while (true) {
        ssize_t n = ::read(read_fd, buffer + filled, sizeof buffer - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // our end closed: the application is gone
        filled += static_cast<std::size_t>(n);
        std::size_t used = 0;
        while (filled - used >= sizeof(GroupRecord)) {
            GroupRecord record;
            std::memcpy(&record, buffer + used, sizeof record);
            used += sizeof record;
            if (record.op == 1) {
                if (count < max_groups) groups[count++] = record.pgid;
            } else {
                for (int i = 0; i < count; ++i) {
                    if (groups[i] == record.pgid) {
                        groups[i] = groups[--count];
                        break;
                    }
                }
            }
        }
        std::memmove(buffer, buffer + used, filled - used);
        filled -= used;
    }
    for (int i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
    ::_exit(0);
}

void create_media_job_object() {
    // A SIGPIPE from a tool that closed its stdin early must not end us.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        log::log_line("WARN", "could not create a Job Object \xE2\x80\x94 media children will run unbounded");
        return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        watchdog_main(fds[0]);
    }
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        log::log_line("WARN", "could not create a Job Object \xE2\x80\x94 media children will run unbounded");
        return;
    }
    job.write_fd = fds[1];

    if (auto total = platform::physical_memory_bytes()) {
        job.memory_cap = static_cast<std::uint64_t>(std::floor(static_cast<double>(*total) * 0.8));
        log::log_line("INFO", "media children bounded by a Job Object (kill-on-close, " +
                                    std::to_string(*job.memory_cap / 1'048'576) + " MiB per-process cap)");
    } else {
        log::log_line("INFO",
                        "media children bounded by a Job Object (kill-on-close; no memory cap \xE2\x80\x94 "
                        "could not read physical memory)");
    }
}

void ensure_job() { std::call_once(job_once, create_media_job_object); }

bool send_record(std::int32_t op, pid_t pgid) {
    if (job.write_fd < 0) return true;
    GroupRecord record{op, static_cast<std::int32_t>(pgid)};
    while (true) {
        ssize_t n = ::write(job.write_fd, &record, sizeof record);
        if (n == static_cast<ssize_t>(sizeof record)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

void register_group(pid_t pgid) {
    std::lock_guard lock(groups_mutex);
    live_groups().insert(pgid);
    if (!send_record(1, pgid)) {
        log::log_line("WARN", "could not assign process " + std::to_string(pgid) + " to the Job Object");
    }
}

void release_group(pid_t pgid) {
    std::lock_guard lock(groups_mutex);
    live_groups().erase(pgid);
    send_record(0, pgid);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

[[noreturn]] void child_fail(int report_fd) {
    int error = errno;
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

std::expected<SpawnedChild, std::string> spawn_child(const SpawnOptions& options) {
    // A program that isn't there fails before anything else happens.
    if (::access(options.program.c_str(), X_OK) != 0) return std::unexpected(platform::last_os_error_text());
    ensure_job();

    // Everything the child needs is prepared before fork: after it, the
    // child may only make async-signal-safe calls.
    std::vector<std::string> arg_storage;
    arg_storage.reserve(options.args.size() + 1);
    arg_storage.push_back(options.program.string());
    arg_storage.insert(arg_storage.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& arg : arg_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    char** child_env = environ;
    if (!options.env.empty()) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            std::string_view text{*entry};
            bool replaced = false;
            for (const auto& [name, value] : options.env) {
                if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
                    replaced = true;
                    break;
                }
            }
            if (!replaced) env_storage.emplace_back(text);
        }
        for (const auto& [name, value] : options.env) env_storage.push_back(name + "=" + value);
        for (auto& entry : env_storage) envp.push_back(entry.data());
        envp.push_back(nullptr);
        child_env = envp.data();
    }
    std::string working_dir = options.working_dir ? options.working_dir->string() : std::string{};
    const std::vector<int> inherited = options.inherited_fds;

    std::optional<rlimit> data_limit;
    if (job.write_fd >= 0 && job.memory_cap) {
        rlimit current{};
        if (::getrlimit(RLIMIT_DATA, &current) == 0) {
            rlim_t cap = static_cast<rlim_t>(*job.memory_cap);
            if (current.rlim_max != RLIM_INFINITY && current.rlim_max < cap) cap = current.rlim_max;
            data_limit = rlimit{cap, cap};
        }
    }

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    int report_pipe[2] = {-1, -1}, go_pipe[2] = {-1, -1};
    int null_fd = -1;
    auto close_all = [&] {
        for (int* fd : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1],
                        &report_pipe[0], &report_pipe[1], &go_pipe[0], &go_pipe[1], &null_fd}) {
            close_fd(*fd);
        }
    };
    bool ok = ::pipe2(out_pipe, O_CLOEXEC) == 0 && ::pipe2(err_pipe, O_CLOEXEC) == 0 &&
              ::pipe2(report_pipe, O_CLOEXEC) == 0 && ::pipe2(go_pipe, O_CLOEXEC) == 0;
    if (ok && options.stdin_mode == StdinMode::Pipe) ok = ::pipe2(in_pipe, O_CLOEXEC) == 0;
    if (ok && options.stdin_mode == StdinMode::Null) {
        null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ok = null_fd >= 0;
    }
    if (!ok) {
        std::string error = platform::last_os_error_text();
        close_all();
        return std::unexpected(error);
    }

    const pid_t parent = ::getpid();
    const int stdin_source = options.stdin_mode == StdinMode::Pipe ? in_pipe[0] : null_fd;
    pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the starting thread is already gone
        if (data_limit) ::setrlimit(RLIMIT_DATA, &*data_limit);
        if (::dup2(stdin_source, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) {
            child_fail(report_pipe[1]);
        }
        if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) child_fail(report_pipe[1]);
        // Wait until the parent has put our group under the watchdog.
        char go = 0;
        while (::read(go_pipe[0], &go, 1) < 0 && errno == EINTR) {
        }
        if (go != 'g') ::_exit(127);
        // Descriptors that other code opened without O_CLOEXEC stay ours.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        for (int fd : inherited) {
            if (fd > 2) ::fcntl(fd, F_SETFD, 0);
        }
        ::execve(argv[0], argv.data(), child_env);
        child_fail(report_pipe[1]);
    }
    if (pid < 0) {
        std::string error = platform::last_os_error_text();
        close_all();
        return std::unexpected(error);
    }

    ::setpgid(pid, pid);  // also done by the child; whoever is first wins
    register_group(pid);
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(report_pipe[1]);
    close_fd(go_pipe[0]);
    close_fd(null_fd);
    ssize_t sent = ::write(go_pipe[1], "g", 1);
    (void)sent;
    close_fd(go_pipe[1]);

    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report_pipe[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close_fd(report_pipe[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        release_group(pid);
        close_all();
        return std::unexpected(platform::os_error_text(child_errno));
    }

    SpawnedChild child;
    child.pid = pid;
    child.stdin_fd = in_pipe[1];
    child.stdout_fd = out_pipe[0];
    child.stderr_fd = err_pipe[0];
    return child;
}

std::expected<bool, std::string> child_has_ended(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return std::unexpected(platform::last_os_error_text());
    }
    return info.si_pid == pid;
}

std::expected<void, std::string> await_child_end(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return std::unexpected(platform::last_os_error_text());
    }
    return {};
}

std::expected<ChildExit, std::string> reap_child(pid_t pid) {
    if (auto ended = await_child_end(pid); !ended) return std::unexpected(ended.error());
    // The leader is a zombie now, so its group id can't have been reused:
    // whatever the tool left running in its group goes with it.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::string error = platform::last_os_error_text();
            release_group(pid);
            return std::unexpected(error);
        }
    }
    release_group(pid);
    ChildExit exit;
    if (WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
    } else {
        exit.exit_code = WEXITSTATUS(status);
    }
    return exit;
}

bool kill_child_group(pid_t pid) { return ::kill(-pid, SIGKILL) == 0; }
bool suspend_child_group(pid_t pid) { return ::kill(-pid, SIGSTOP) == 0; }
bool resume_child_group(pid_t pid) { return ::kill(-pid, SIGCONT) == 0; }

ChildGroup::ChildGroup(pid_t pid) : m_pid(pid) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    m_pidfd = fd < 0 ? -1 : static_cast<int>(fd);
}

ChildGroup::~ChildGroup() {
    if (m_pidfd >= 0) ::close(m_pidfd);
}

bool ChildGroup::send(int signal) {
    std::lock_guard lock(m_mutex);
    if (m_reaped || m_pid <= 0) return false;
    bool sent = false;
    if (m_pidfd >= 0) sent = ::syscall(SYS_pidfd_send_signal, m_pidfd, signal, nullptr, 0) == 0;
    // Not reaped yet, so the group id still belongs to this child.
    sent = ::kill(-m_pid, signal) == 0 || sent;
    return sent;
}

bool ChildGroup::suspend() { return send(SIGSTOP); }
bool ChildGroup::resume() { return send(SIGCONT); }
bool ChildGroup::kill() { return send(SIGKILL); }

std::expected<ChildExit, std::string> ChildGroup::reap() {
    // Waited for outside the lock: a suspended child must stay reachable by
    // resume and kill until it has ended.
    if (auto ended = await_child_end(m_pid); !ended) return std::unexpected(ended.error());
    std::lock_guard lock(m_mutex);
    if (m_reaped) return std::unexpected(std::string("the child was reaped already"));
    m_reaped = true;
    auto exit = reap_child(m_pid);
    if (m_pidfd >= 0) ::close(m_pidfd);
    m_pidfd = -1;
    return exit;
}

void kill_all_children() {
    std::lock_guard lock(groups_mutex);
    for (pid_t pgid : live_groups()) ::kill(-pgid, SIGKILL);
}

std::optional<std::uint64_t> child_memory_cap() {
    ensure_job();
    if (job.write_fd < 0) return std::nullopt;
    return job.memory_cap;
}

std::string describe_signal(int signal) {
    const char* abbrev = ::sigabbrev_np(signal);
    std::string text = "signal " + std::to_string(signal);
    if (abbrev != nullptr) text += std::string(" (SIG") + abbrev + ")";
    return text;
}

}  // namespace qb::tools
