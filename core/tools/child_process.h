#pragma once
// Child processes, as the media tools need them. Every child:
// - runs in a session and process group of its own, so cancel and suspend
//   reach the tool and anything it started, and the scheduler gives it the
//   share of a command of its own rather than a part of ours;
// - dies with the application, however the application ends: a small
//   watchdog process holds the groups and kills them when our end of its
//   pipe closes, and the child itself gets SIGKILL when its starting thread
//   goes away (PR_SET_PDEATHSIG);
// - has its data segment capped at 80% of physical memory (RLIMIT_DATA);
// - reads /dev/null unless it is given a pipe, and inherits no descriptor
//   of ours but its three standard ones.
//
// A child must be waited for by the thread that started it: that thread's
// end kills it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/support/file_io.h"

namespace qb::tools {

enum class StdinMode { Null, Pipe };

struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> args;  // argv[1..]; argv[0] is the program path
    StdinMode stdin_mode = StdinMode::Null;
    std::optional<std::filesystem::path> working_dir;
    std::vector<std::pair<std::string, std::string>> env;  // added to ours
    // Descriptors of ours the child keeps under the same numbers (3 and up).
    std::vector<int> inherited_fds;
};

// A started child with the parent's ends of its pipes (empty when absent).
// The record owns the descriptors: they close when it goes, or when a
// reader takes one over by moving it out. The owner must still reap the
// child with reap_child().
struct SpawnedChild {
    pid_t pid = -1;
    support::UniqueFd stdin_fd;
    support::UniqueFd stdout_fd;
    support::UniqueFd stderr_fd;
};

struct ChildExit {
    int exit_code = 0;          // meaningful when signal is none
    std::optional<int> signal;  // the signal that ended it
};

// Starts the child with stdout and stderr on new pipes. Fails with the OS
// error text ("No such file or directory (os error 2)") when the program
// can't be started; then nothing of the attempt is left running.
std::expected<SpawnedChild, std::string> spawn_child(const SpawnOptions& options);

// Whether the child has ended, without reaping it (its group id stays
// reserved until reap_child). Errors give the OS error text.
std::expected<bool, std::string> child_has_ended(pid_t pid);

// Blocks until the child has ended, without reaping it.
std::expected<void, std::string> await_child_end(pid_t pid);

// Kills what is left of the child's group, reaps the child and releases its
// group from the watchdog. Blocks until the child has ended.
std::expected<ChildExit, std::string> reap_child(pid_t pid);

// SIGKILL / SIGSTOP / SIGCONT to the child's whole group. Only valid until
// reap_child; false when the signal could not be sent.
bool kill_child_group(pid_t pid);
bool suspend_child_group(pid_t pid);
bool resume_child_group(pid_t pid);

// A started child's process group, reachable from other threads (pause,
// resume, cancel) without the risk of a reused process id: the leader is
// addressed through a pidfd, and the group only while the leader is not yet
// reaped (a zombie keeps its group id reserved). The thread that started the
// child reaps it through reap(); no signal goes out after that.
class ChildGroup {
public:
    explicit ChildGroup(pid_t pid);
    ~ChildGroup();
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;

    pid_t pid() const { return m_pid; }
    // SIGSTOP / SIGCONT / SIGKILL to the leader and its group; false once
    // the child is reaped or when no signal could be sent.
    bool suspend();
    bool resume();
    bool kill();
    // How long the group has been held by suspend() in all, the stop under
    // way included: what a speed measured over the wall clock must leave out.
    std::chrono::steady_clock::duration suspended_time();
    // Waits for the leader's end, then reaps it as reap_child does and closes
    // the pidfd. Call once, from the thread that started the child.
    std::expected<ChildExit, std::string> reap();

private:
    bool send(int signal);

    std::mutex m_mutex;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_reaped = false;
    std::chrono::steady_clock::duration m_suspended{};
    std::optional<std::chrono::steady_clock::time_point> m_suspended_since;
};

// Kills every child group still running, and from then on no tool starts:
// spawn_child fails with `closing_text`. For the application's exit.
void kill_all_children();
inline constexpr std::string_view closing_text = "QuillBarrow is closing";

// The per-child data cap in bytes (80% of physical memory), or none.
std::optional<std::uint64_t> child_memory_cap();

// "signal 9 (SIGKILL)".
std::string describe_signal(int signal);

}  // namespace qb::tools
