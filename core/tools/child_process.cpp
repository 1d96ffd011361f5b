#include "core/tools/child_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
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

#include <gnu/lib-names.h>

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
        log::log_line(log::Level::Warn,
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
        log::log_line(log::Level::Warn,
                      "could not start the child-process watchdog \xE2\x80\x94 media children will run unbounded");
        return;
    }
    job.write_fd = fds[1];

    if (auto total = platform::physical_memory_bytes()) {
        job.memory_cap = static_cast<std::uint64_t>(std::floor(static_cast<double>(*total) * 0.8));
        log::log_line(log::Level::Info,
                      "media children bounded by a watchdog and process groups (killed when QuillBarrow exits, " +
                          std::to_string(*job.memory_cap / 1'048'576) + " MiB RLIMIT_DATA per process)");
    } else {
        log::log_line(log::Level::Info,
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

void release_group(pid_t pgid) {
    std::lock_guard lock(groups_mutex);
    live_groups().erase(pgid);
    send_record(0, pgid);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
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

// The pipes of one spawn, all close-on-exec; the child dup2s what it keeps.
struct SpawnPipes {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int null_fd = -1;

    SpawnPipes() = default;
    SpawnPipes(const SpawnPipes&) = delete;
    SpawnPipes& operator=(const SpawnPipes&) = delete;
    ~SpawnPipes() {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &null_fd}) close_fd(*fd);
    }

    int stdin_source() const { return in[0] >= 0 ? in[0] : null_fd; }

    // The child's ends, once it has them.
    void close_child_ends() {
        close_fd(in[0]);
        close_fd(out[1]);
        close_fd(err[1]);
        close_fd(null_fd);
    }
};

std::expected<void, std::string> open_pipes(SpawnPipes& pipes, StdinMode stdin_mode) {
    bool ok = ::pipe2(pipes.out, O_CLOEXEC) == 0 && ::pipe2(pipes.err, O_CLOEXEC) == 0;
    if (ok && stdin_mode == StdinMode::Pipe) ok = ::pipe2(pipes.in, O_CLOEXEC) == 0;
    if (ok && stdin_mode == StdinMode::Null) {
        pipes.null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ok = pipes.null_fd >= 0;
    }
    if (!ok) return std::unexpected(platform::last_os_error_text());
    return {};
}

// ---- the start of a tool ----
//
// The child is made with CLONE_VM | CLONE_VFORK: it runs in our memory, on a
// stack of its own, while the thread that made it waits, until it has
// exec'd the tool or given up. Nothing of ours is copied: a fork would copy
// the page tables of the whole application (and make every page of it
// copy-on-write) for each tool. In exchange the child may only make raw
// system calls: no allocation, no locks, and none of the sanitizers' or the
// C library's wrappers, whose book-keeping it would change in our memory.

// Everything the child reads, made ready before it starts; `error` is the
// one field it writes.
struct ChildStart {
    int stdin_source = -1;
    int stdout_sink = -1;
    int stderr_sink = -1;
    pid_t parent = -1;
    const rlimit* data_limit = nullptr;
    const char* working_dir = nullptr;  // none: ours
    const int* inherited = nullptr;
    std::size_t inherited_count = 0;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int error = 0;  // the errno that stopped the child, 0 when it exec'd
};

// The kernel's struct sigaction, as rt_sigaction takes it.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

// A raw system call: the result, or -errno.
#define QB_CHILD_ATTRIBUTES __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

QB_CHILD_ATTRIBUTES long child_call(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    const long result = ::syscall(number, a, b, c, d);
    return result == -1 ? -static_cast<long>(errno) : result;
}

// fd onto `target`, kept across exec.
QB_CHILD_ATTRIBUTES long child_place(int fd, int target) {
    if (fd == target) return child_call(SYS_fcntl, fd, F_SETFD, 0);
    return child_call(SYS_dup3, fd, target, 0);
}

[[noreturn]] QB_CHILD_ATTRIBUTES void child_give_up(ChildStart* start, long failure) {
    start->error = static_cast<int>(-failure);
    for (;;) ::syscall(SYS_exit, 127);
}

// The child's side: default signals (none of our handlers may run in our
// memory), a session and group of its own, death with the starting thread, the memory
// cap, its three standard descriptors and working folder, no descriptor of
// ours but those it is given, then the tool.
QB_CHILD_ATTRIBUTES int become_tool(void* arg) {
    auto* start = static_cast<ChildStart*>(arg);
    const KernelSigaction plain{SIG_DFL, 0, nullptr, 0};
    for (long sig = 1; sig < NSIG; ++sig) {
        child_call(SYS_rt_sigaction, sig, reinterpret_cast<long>(&plain), 0, sizeof plain.mask);
    }
    const std::uint64_t none = 0;
    child_call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none);
    // A session of its own, as a command typed in a terminal has: the
    // scheduler shares the processor between sessions first (autogroups),
    // so a tool in ours would share one session's part with every busy
    // thread of the application, and run up to twice as long on a loaded
    // machine. The session's group is the tool's group; it has no terminal.
    child_call(SYS_setsid);
    child_call(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    // The starting thread's process is already gone.
    if (child_call(SYS_getppid) != start->parent) child_give_up(start, -ESRCH);
    if (start->data_limit != nullptr) {
        child_call(SYS_prlimit64, 0, RLIMIT_DATA, reinterpret_cast<long>(start->data_limit), 0);
    }
    long failed = child_place(start->stdin_source, 0);
    if (failed >= 0) failed = child_place(start->stdout_sink, 1);
    if (failed >= 0) failed = child_place(start->stderr_sink, 2);
    if (failed < 0) child_give_up(start, failed);
    if (start->working_dir != nullptr) {
        failed = child_call(SYS_chdir, reinterpret_cast<long>(start->working_dir));
        if (failed < 0) child_give_up(start, failed);
    }
    // Descriptors that other code opened without O_CLOEXEC stay ours; only
    // the ones the caller hands on reach the tool.
    child_call(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
    for (std::size_t i = 0; i < start->inherited_count; ++i) {
        if (start->inherited[i] > 2) child_call(SYS_fcntl, start->inherited[i], F_SETFD, 0);
    }
    failed = child_call(SYS_execve, reinterpret_cast<long>(start->argv[0]), reinterpret_cast<long>(start->argv),
                        reinterpret_cast<long>(start->envp));
    child_give_up(start, failed);
}

#undef QB_CHILD_ATTRIBUTES

// The child's stack, for the few calls it makes.
constexpr std::size_t child_stack_size = 64 * 1024;

class ChildStack {
public:
    ChildStack()
        : m_base(::mmap(nullptr, child_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1,
                        0)) {}
    ~ChildStack() {
        if (m_base != MAP_FAILED) ::munmap(m_base, child_stack_size);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;

    bool ok() const { return m_base != MAP_FAILED; }
    void* top() const { return static_cast<char*>(m_base) + child_stack_size; }

private:
    void* m_base;
};

// The C library's own clone. A sanitizer's wrapper of it treats every
// clone as a fork and runs its fork book-keeping in the child, which here
// would be done in our memory.
using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFunction libc_clone() {
    static const CloneFunction found = [] {
        void* libc = ::dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
        void* symbol = libc != nullptr ? ::dlsym(libc, "clone") : nullptr;
        return symbol != nullptr ? reinterpret_cast<CloneFunction>(symbol) : static_cast<CloneFunction>(&::clone);
    }();
    return found;
}

// Every signal held off for the scope of one start: none may reach the
// child while it shares our memory.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &m_before);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_before{};
};

// What came of one start.
struct Started {
    pid_t pid = -1;
    int error = 0;         // the errno of a failed start (the child, if any, has ended)
    bool closing = false;  // the application is closing: nothing was started
};

// Starts the child and puts its group under the watchdog in one hold of the
// groups' lock, so that kill_all_children either comes first (and nothing
// starts) or finds the group.
Started start_under_watchdog(ChildStart& start) {
    ChildStack stack;
    if (!stack.ok()) return {.error = errno};
    const SignalsHeld held;
    std::lock_guard lock(groups_mutex);
    if (closing) return {.closing = true};
    const pid_t pid = libc_clone()(become_tool, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    if (pid < 0) return {.error = errno};
    if (start.error != 0) return {.pid = pid, .error = start.error};
    live_groups().insert(pid);
    if (!send_record(1, pid)) {
        log::log_line(log::Level::Warn,
                      "could not assign process " + std::to_string(pid) + " to the child-process watchdog");
    }
    return {.pid = pid};
}

}  // namespace

namespace {

std::expected<SpawnedChild, std::string> start_child(const SpawnOptions& options) {
    // A program that isn't there fails before anything else happens.
    if (::access(options.program.c_str(), X_OK) != 0) return std::unexpected(platform::last_os_error_text());
    ensure_job();

    // Everything the child needs is prepared before it starts: it may only
    // make raw system calls.
    ChildArgv argv = build_argv(options);
    ChildEnvironment env = build_environment(options);
    const std::string working_dir = options.working_dir ? options.working_dir->string() : std::string{};
    const std::optional<rlimit> data_limit = child_data_limit();
    SpawnPipes pipes;
    if (auto opened = open_pipes(pipes, options.stdin_mode); !opened) return std::unexpected(opened.error());

    ChildStart start{.stdin_source = pipes.stdin_source(),
                     .stdout_sink = pipes.out[1],
                     .stderr_sink = pipes.err[1],
                     .parent = ::getpid(),
                     .data_limit = data_limit ? &*data_limit : nullptr,
                     .working_dir = working_dir.empty() ? nullptr : working_dir.c_str(),
                     .inherited = options.inherited_fds.data(),
                     .inherited_count = options.inherited_fds.size(),
                     .argv = argv.pointers.data(),
                     .envp = env.block};
    const Started started = start_under_watchdog(start);
    pipes.close_child_ends();
    if (started.closing) return std::unexpected(std::string(closing_text));
    if (started.error != 0) {
        if (started.pid > 0) {
            int status = 0;
            while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        return std::unexpected(platform::os_error_text(started.error));
    }
    const pid_t pid = started.pid;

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
