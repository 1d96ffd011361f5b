#include "core/tools/child_process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "core/log/diagnostics_log.h"
#include "core/platform/os_error.h"
#include "core/platform/system_info.h"
#include "core/tools/run_log.h"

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
// Set for good by kill_all_children: the application is closing, and a tool
// started after that would outlive the clean-up that follows it.
bool closing = false;  // guarded by groups_mutex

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
        log::log_line(log::Level::warn,
                      "could not start the child-process watchdog \xE2\x80\x94 media children will run unbounded");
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
        log::log_line(log::Level::warn,
                      "could not start the child-process watchdog \xE2\x80\x94 media children will run unbounded");
        return;
    }
    job.write_fd = fds[1];

    if (auto total = platform::physical_memory_bytes()) {
        job.memory_cap = static_cast<std::uint64_t>(std::floor(static_cast<double>(*total) * 0.8));
        log::log_line(log::Level::info,
                      "media children bounded by a watchdog and process groups (killed when QuillBarrow exits, " +
                          std::to_string(*job.memory_cap / 1'048'576) + " MiB RLIMIT_DATA per process)");
    } else {
        log::log_line(log::Level::info,
                      "media children bounded by a watchdog and process groups (killed when QuillBarrow exits; no "
                      "memory cap \xE2\x80\x94 "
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

// False, and the group is not taken on, once the application is closing.
bool register_group(pid_t pgid) {
    std::lock_guard lock(groups_mutex);
    if (closing) return false;
    live_groups().insert(pgid);
    if (!send_record(1, pgid)) {
        log::log_line(log::Level::warn,
                      "could not assign process " + std::to_string(pgid) + " to the child-process watchdog");
    }
    return true;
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

// argv for execve: the program path, then the arguments. The strings own
// the bytes; the pointers point into them.
struct ChildArgv {
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

ChildArgv build_argv(const SpawnOptions& options) {
    ChildArgv argv;
    argv.storage.reserve(options.args.size() + 1);
    argv.storage.push_back(options.program.string());
    argv.storage.insert(argv.storage.end(), options.args.begin(), options.args.end());
    for (auto& arg : argv.storage) argv.pointers.push_back(arg.data());
    argv.pointers.push_back(nullptr);
    return argv;
}

// The child's environment: ours, with the given entries added or replacing
// ours of the same name. `block` is what execve gets.
struct ChildEnvironment {
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    char** block = environ;
};

ChildEnvironment build_environment(const SpawnOptions& options) {
    ChildEnvironment env;
    if (options.env.empty()) return env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text{*entry};
        const bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const auto& added) {
            const std::string& name = added.first;
            return text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=';
        });
        if (!replaced) env.storage.emplace_back(text);
    }
    for (const auto& [name, value] : options.env) env.storage.push_back(name + "=" + value);
    for (auto& entry : env.storage) env.pointers.push_back(entry.data());
    env.pointers.push_back(nullptr);
    env.block = env.pointers.data();
    return env;
}

// The data-segment cap a child gets: the media job's cap, never above the
// hard limit we run under. None without a watchdog.
std::optional<rlimit> child_data_limit() {
    if (job.write_fd < 0 || !job.memory_cap) return std::nullopt;
    rlimit current{};
    if (::getrlimit(RLIMIT_DATA, &current) != 0) return std::nullopt;
    rlim_t cap = static_cast<rlim_t>(*job.memory_cap);
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < cap) cap = current.rlim_max;
    return rlimit{cap, cap};
}

// Every descriptor one spawn uses. `report` carries the child's errno when
// its set-up or exec fails; `go` holds the child back until its group is
// registered with the watchdog. All close-on-exec; the child dup2s what it
// keeps.
struct SpawnPipes {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int report[2] = {-1, -1};
    int go[2] = {-1, -1};
    int null_fd = -1;

    SpawnPipes() = default;
    SpawnPipes(const SpawnPipes&) = delete;
    SpawnPipes& operator=(const SpawnPipes&) = delete;
    ~SpawnPipes() {
        for (int* fd :
             {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &report[0], &report[1], &go[0], &go[1], &null_fd}) {
            close_fd(*fd);
        }
    }

    int stdin_source() const { return in[0] >= 0 ? in[0] : null_fd; }
};

std::expected<void, std::string> open_pipes(SpawnPipes& pipes, StdinMode stdin_mode) {
    bool ok = ::pipe2(pipes.out, O_CLOEXEC) == 0 && ::pipe2(pipes.err, O_CLOEXEC) == 0 &&
              ::pipe2(pipes.report, O_CLOEXEC) == 0 && ::pipe2(pipes.go, O_CLOEXEC) == 0;
    if (ok && stdin_mode == StdinMode::Pipe) ok = ::pipe2(pipes.in, O_CLOEXEC) == 0;
    if (ok && stdin_mode == StdinMode::Null) {
        pipes.null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ok = pipes.null_fd >= 0;
    }
    if (!ok) return std::unexpected(platform::last_os_error_text());
    return {};
}

// The forked child's side: default signals, a group of its own, death with
// the starting thread, the memory cap, its three standard descriptors, then
// exec once the parent says go. Only async-signal-safe calls here.
[[noreturn]] void become_tool(const SpawnPipes& pipes, pid_t parent, const std::optional<rlimit>& data_limit,
                              const std::string& working_dir, const std::vector<int>& inherited, char* const* argv,
                              char* const* envp) {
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
    if (::dup2(pipes.stdin_source(), 0) < 0 || ::dup2(pipes.out[1], 1) < 0 || ::dup2(pipes.err[1], 2) < 0) {
        child_fail(pipes.report[1]);
    }
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) child_fail(pipes.report[1]);
    char go = 0;
    while (::read(pipes.go[0], &go, 1) < 0 && errno == EINTR) {
    }
    if (go != 'g') ::_exit(127);
    // Descriptors that other code opened without O_CLOEXEC stay ours; only
    // the ones the caller hands on reach the tool.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    for (int fd : inherited) {
        if (fd > 2) ::fcntl(fd, F_SETFD, 0);
    }
    ::execve(argv[0], argv, envp);
    child_fail(pipes.report[1]);
}

// The parent's side after fork: the child's group goes under the watchdog,
// the child's ends of the pipes are closed, and the child is let go. When
// the application is closing it is not let go: it ends without running the
// tool, and false is returned.
bool release_child(SpawnPipes& pipes, pid_t pid) {
    ::setpgid(pid, pid);  // also done by the child; whoever is first wins
    const bool registered = register_group(pid);
    close_fd(pipes.in[0]);
    close_fd(pipes.out[1]);
    close_fd(pipes.err[1]);
    close_fd(pipes.report[1]);
    close_fd(pipes.go[0]);
    close_fd(pipes.null_fd);
    if (registered) {
        ssize_t sent = ::write(pipes.go[1], "g", 1);
        (void)sent;
    }
    close_fd(pipes.go[1]);
    return registered;
}

// Reads the child's report: none once exec closed the pipe, else the errno
// that stopped it (the child has then already exited).
std::optional<int> exec_failure(SpawnPipes& pipes) {
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(pipes.report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close_fd(pipes.report[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) return child_errno;
    return std::nullopt;
}

}  // namespace

namespace {

std::expected<SpawnedChild, std::string> start_child(const SpawnOptions& options) {
    // A program that isn't there fails before anything else happens.
    if (::access(options.program.c_str(), X_OK) != 0) return std::unexpected(platform::last_os_error_text());
    ensure_job();

    // Everything the child needs is prepared before fork: after it, the
    // child may only make async-signal-safe calls.
    ChildArgv argv = build_argv(options);
    ChildEnvironment env = build_environment(options);
    const std::string working_dir = options.working_dir ? options.working_dir->string() : std::string{};
    const std::optional<rlimit> data_limit = child_data_limit();
    SpawnPipes pipes;
    if (auto opened = open_pipes(pipes, options.stdin_mode); !opened) return std::unexpected(opened.error());

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        become_tool(pipes, parent, data_limit, working_dir, options.inherited_fds, argv.pointers.data(), env.block);
    }
    if (pid < 0) return std::unexpected(platform::last_os_error_text());

    if (!release_child(pipes, pid)) {
        // Still waiting for its go: it holds that pipe's other end itself.
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close_fd(pipes.report[0]);
        return std::unexpected(std::string(closing_text));
    }
    if (std::optional<int> child_errno = exec_failure(pipes)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        release_group(pid);
        return std::unexpected(platform::os_error_text(*child_errno));
    }

    SpawnedChild child;
    child.pid = pid;
    child.stdin_fd.reset(std::exchange(pipes.in[1], -1));
    child.stdout_fd.reset(std::exchange(pipes.out[0], -1));
    child.stderr_fd.reset(std::exchange(pipes.err[0], -1));
    return child;
}

}  // namespace

std::expected<SpawnedChild, std::string> spawn_child(const SpawnOptions& options) {
    auto child = start_child(options);
    if (child) {
        note_child_started(child->pid, options);
    } else {
        note_child_not_started(options, child.error());
    }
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

namespace {

std::expected<ChildExit, std::string> reap_ended_child(pid_t pid) {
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

}  // namespace

std::expected<ChildExit, std::string> reap_child(pid_t pid) {
    auto exit = reap_ended_child(pid);
    note_child_reaped(pid, exit ? std::optional<ChildExit>(*exit) : std::nullopt);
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

bool ChildGroup::suspend() {
    if (!send(SIGSTOP)) return false;
    std::lock_guard lock(m_mutex);
    if (!m_suspended_since) m_suspended_since = std::chrono::steady_clock::now();
    return true;
}

bool ChildGroup::resume() {
    if (!send(SIGCONT)) return false;
    std::lock_guard lock(m_mutex);
    if (m_suspended_since) m_suspended += std::chrono::steady_clock::now() - *m_suspended_since;
    m_suspended_since.reset();
    return true;
}

std::chrono::steady_clock::duration ChildGroup::suspended_time() {
    std::lock_guard lock(m_mutex);
    auto total = m_suspended;
    if (m_suspended_since) total += std::chrono::steady_clock::now() - *m_suspended_since;
    return total;
}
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
    closing = true;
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
