#include "core/tools/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/platform/os_error.h"
#include "core/support/file_io.h"
#include "core/tools/child_process.h"
#include "core/tools/run_log.h"

namespace qb::tools {

namespace {

using tools::ChildExit;
using tools::SpawnedChild;

constexpr int poll_interval_ms = 50;

tools::SpawnOptions spawn_options(const ToolCommand& command) {
    tools::SpawnOptions options;
    options.program = command.program;
    options.args = command.args;
    options.stdin_mode = command.stdin_bytes ? tools::StdinMode::Pipe : tools::StdinMode::Null;
    options.working_dir = command.working_dir;
    options.env = command.env;
    return options;
}

// Reads what one read() gives straight into the end of `out`; returns the
// read() result. Reading into the string itself avoids a second copy of
// outputs that run to hundreds of megabytes, and the room read into is not
// filled first (a tool printing a progress line at a time would otherwise
// cost a 64 KiB fill per line).
ssize_t read_into(int fd, std::string& out) {
    constexpr std::size_t chunk = 1 << 16;
    const std::size_t old_size = out.size();
    if (out.capacity() < old_size + chunk) out.reserve(std::max(out.capacity() * 2, old_size + chunk));
    ssize_t n = 0;
    out.resize_and_overwrite(old_size + chunk, [&](char* bytes, std::size_t) {
        n = ::read(fd, bytes + old_size, chunk);
        return old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    return n;
}

// Feeds the child's stdin. A failed write is no fault of the run: the child
// closed its stdin because it has read what it wanted.
void feed_stdin(int fd, const std::string& bytes) { (void)support::write_all(fd, bytes); }

ToolOutput make_output(std::string out, std::string err, const ChildExit& exit, bool kill_sent) {
    ToolOutput output;
    output.stdout_bytes = std::move(out);
    output.stderr_bytes = std::move(err);
    if (exit.signal) {
        output.term_signal = exit.signal;
        if (kill_sent && *exit.signal == SIGKILL) {
            output.exit_code = 1;
            output.killed_by_us = true;
        } else {
            output.exit_code = 128 + static_cast<std::uint32_t>(*exit.signal);
        }
    } else {
        output.exit_code = static_cast<std::uint32_t>(exit.exit_code);
    }
    return output;
}

// A descriptor that becomes readable when the child ends, or none when the
// kernel can't give one (then the poll falls back to plain sleeps).
support::UniqueFd open_pidfd(pid_t pid) {
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return support::UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

// Kills and reaps a child when something went wrong around it (its pipes
// close with the record).
void abandon(const SpawnedChild& child) {
    tools::kill_child_group(child.pid);
    (void)tools::reap_child(child.pid);
}

}  // namespace

std::string describe_exit(const ToolOutput& output) {
    if (output.term_signal && !output.killed_by_us) return tools::describe_signal(*output.term_signal);
    return "exit code " + std::to_string(output.exit_code);
}

namespace {

// Splits what a pipe gives into lines ("\n" or "\r" ends one; empty lines
// are skipped) for a line handler; without a handler it does nothing.
class LineSplitter {
public:
    explicit LineSplitter(const LineHandler& handler) : m_handler(handler) {}

    void feed(std::string_view bytes) {
        if (!m_handler) return;
        for (char c : bytes) {
            if (c == '\n' || c == '\r') {
                flush();
            } else {
                m_line.push_back(c);
            }
        }
    }

    void flush() {
        if (!m_handler || m_line.empty()) return;
        m_handler(m_line);
        m_line.clear();
    }

private:
    const LineHandler& m_handler;
    std::string m_line;
};

// How long the pipes may stay open once the tool has ended and its group
// has been killed: only a process that left the group can hold them then,
// and its output is not the tool's.
constexpr auto orphan_pipe_grace = std::chrono::seconds(2);

}  // namespace

std::expected<ToolOutput, std::string> run_tool(const ToolCommand& command, const RunOptions& options) {
    auto spawned = tools::spawn_child(spawn_options(command));
    if (!spawned) return std::unexpected(spawned.error());
    SpawnedChild child = std::move(*spawned);
    if (options.on_started) options.on_started();

    std::string out, err;
    LineSplitter out_lines(options.on_stdout_line), err_lines(options.on_stderr_line);
    const std::string stdin_bytes = command.stdin_bytes.value_or(std::string{});
    std::size_t stdin_written = 0;
    for (const support::UniqueFd* fd : {&child.stdin_fd, &child.stdout_fd, &child.stderr_fd}) {
        if (*fd) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    }
    if (stdin_bytes.empty()) child.stdin_fd.reset();
    const support::UniqueFd pidfd = open_pidfd(child.pid);

    // One thread feeds stdin, drains both pipes and watches for the end and
    // for a cancel, all with one poll: a child filling one pipe while we
    // wait on another can't block, and a cancel is seen within one interval
    // even while the tool prints nothing.
    bool kill_sent = false;
    bool ended = false;
    std::optional<std::chrono::steady_clock::time_point> group_killed_at;
    auto fail = [&](std::string error) -> std::expected<ToolOutput, std::string> {
        abandon(child);
        return std::unexpected(std::move(error));
    };
    while (child.stdout_fd || child.stderr_fd || !ended) {
        if (!ended && !kill_sent && options.cancel.can_request()) {
            // A tool that has ended is never asked about: its own exit stands.
            auto has_ended = tools::child_has_ended(child.pid);
            if (!has_ended) return fail(has_ended.error());
            if (!*has_ended && options.cancel.requested()) {
                tools::kill_child_group(child.pid);
                kill_sent = true;
            }
        }
        pollfd entries[4];
        int count = 0;
        for (const support::UniqueFd* fd : {&child.stdout_fd, &child.stderr_fd}) {
            if (*fd) entries[count++] = pollfd{fd->get(), POLLIN, 0};
        }
        if (child.stdin_fd) entries[count++] = pollfd{child.stdin_fd.get(), POLLOUT, 0};
        if (!ended && pidfd) entries[count++] = pollfd{pidfd.get(), POLLIN, 0};
        int ready = ::poll(entries, static_cast<nfds_t>(count), poll_interval_ms);
        if (ready < 0 && errno != EINTR) return fail(platform::last_os_error_text());

        bool end_signalled = ready == 0 || !pidfd || (!child.stdout_fd && !child.stderr_fd);
        for (int i = 0; i < count; ++i) {
            if (entries[i].revents == 0) continue;
            int fd = entries[i].fd;
            if (fd == pidfd.get()) {
                end_signalled = true;
            } else if (fd == child.stdin_fd.get()) {
                ssize_t n = ::write(fd, stdin_bytes.data() + stdin_written, stdin_bytes.size() - stdin_written);
                if (n > 0) stdin_written += static_cast<std::size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || stdin_written == stdin_bytes.size() ||
                    (entries[i].revents & (POLLERR | POLLHUP))) {
                    child.stdin_fd.reset();
                }
            } else {
                const bool is_out = fd == child.stdout_fd.get();
                std::string& sink = is_out ? out : err;
                const std::size_t before = sink.size();
                ssize_t n = read_into(fd, sink);
                if (n > 0) {
                    (is_out ? out_lines : err_lines).feed(std::string_view(sink).substr(before));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    (is_out ? child.stdout_fd : child.stderr_fd).reset();
                }
            }
        }

        if (!ended && end_signalled) {
            auto has_ended = tools::child_has_ended(child.pid);
            if (!has_ended) return fail(has_ended.error());
            ended = *has_ended;
        }
        if (ended && ready == 0 && !group_killed_at) {
            // The tool has ended and its pipes went quiet while something it
            // started still holds them: that leftover goes with it. (A daemon
            // the tool started detaches from the group before this.)
            tools::kill_child_group(child.pid);
            group_killed_at = std::chrono::steady_clock::now();
        }
        if (group_killed_at && std::chrono::steady_clock::now() - *group_killed_at > orphan_pipe_grace) {
            child.stdout_fd.reset();
            child.stderr_fd.reset();
        }
    }
    child.stdin_fd.reset();
    out_lines.flush();
    err_lines.flush();

    auto exit = tools::reap_child(child.pid);
    if (!exit) return std::unexpected(exit.error());
    return make_output(std::move(out), std::move(err), *exit, kill_sent);
}

std::expected<ToolOutput, std::string> run_tool_output(const ToolCommand& command) { return run_tool(command, {}); }

std::expected<ToolOutput, std::string> run_tool_cancellable(const ToolCommand& command, const support::Cancel& cancel) {
    return run_tool(command, {.cancel = cancel});
}

// ---- ToolStream ----

struct ToolStream::State {
    std::mutex mutex;
    pid_t pid = -1;
    bool reaped = false;
    bool kill_sent = false;
    ChildExit exit;
    std::string exit_error;
    support::UniqueFd stdout_fd;
    std::string stderr_text;
    LineHandler on_line;
    std::thread keeper;
    std::thread stderr_reader;
};

ToolStream::ToolStream(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::expected<std::unique_ptr<ToolStream>, std::string> ToolStream::start(const ToolCommand& command,
                                                                          LineHandler on_stderr_line) {
    auto state = std::make_unique<State>();
    state->on_line = std::move(on_stderr_line);
    State* s = state.get();
    std::promise<std::expected<void, std::string>> started;
    auto started_future = started.get_future();

    // The keeper starts the child and lives until it ends: a child dies with
    // the thread that started it.
    s->keeper = std::thread([s, command, &started, who = open_run_log()] {
        // The caller's run log, if any, covers the child this thread starts.
        std::optional<ToolRunLog> run_log;
        if (who) run_log.emplace(*who);
        auto spawned = tools::spawn_child(spawn_options(command));
        if (!spawned) {
            started.set_value(std::unexpected(spawned.error()));
            return;
        }
        SpawnedChild child = std::move(*spawned);
        if (child.stdin_fd) {
            std::thread([fd = std::move(child.stdin_fd), bytes = *command.stdin_bytes] {
                feed_stdin(fd.get(), bytes);
            }).detach();
        }
        {
            std::lock_guard lock(s->mutex);
            s->pid = child.pid;
            s->stdout_fd = std::move(child.stdout_fd);
        }
        s->stderr_reader = std::thread([s, stderr_fd = std::move(child.stderr_fd)] {
            char buffer[8192];
            std::string line;
            auto flush = [&] {
                if (!line.empty() && s->on_line) s->on_line(line);
                line.clear();
            };
            while (true) {
                ssize_t n = ::read(stderr_fd.get(), buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                s->stderr_text.append(buffer, static_cast<std::size_t>(n));
                for (ssize_t i = 0; i < n; ++i) {
                    // Progress lines end in "\r": each one counts as a line.
                    if (buffer[i] == '\n' || buffer[i] == '\r') {
                        flush();
                    } else {
                        line.push_back(buffer[i]);
                    }
                }
            }
            flush();
        });
        started.set_value({});

        (void)tools::await_child_end(child.pid);
        std::lock_guard lock(s->mutex);
        auto exit = tools::reap_child(child.pid);
        if (exit) {
            s->exit = *exit;
        } else {
            s->exit_error = exit.error();
        }
        s->reaped = true;
    });

    auto result = started_future.get();
    if (!result) {
        s->keeper.join();
        return std::unexpected(result.error());
    }
    return std::unique_ptr<ToolStream>(new ToolStream(std::move(state)));
}

ToolStream::~ToolStream() {
    kill();
    wait();
    std::lock_guard lock(m_state->mutex);
    m_state->stdout_fd.reset();
}

int ToolStream::pid() const { return m_state->pid; }

long ToolStream::read_stdout(char* buffer, std::size_t size) {
    int fd;
    {
        std::lock_guard lock(m_state->mutex);
        fd = m_state->stdout_fd.get();
    }
    if (fd < 0) return 0;
    while (true) {
        ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

void ToolStream::kill() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->reaped || m_state->pid < 0) return;
    m_state->kill_sent = true;
    tools::kill_child_group(m_state->pid);
}

bool ToolStream::suspend() {
    std::lock_guard lock(m_state->mutex);
    return !m_state->reaped && tools::suspend_child_group(m_state->pid);
}

bool ToolStream::resume() {
    std::lock_guard lock(m_state->mutex);
    return !m_state->reaped && tools::resume_child_group(m_state->pid);
}

ToolOutput ToolStream::wait() {
    if (m_state->keeper.joinable()) m_state->keeper.join();
    if (m_state->stderr_reader.joinable()) m_state->stderr_reader.join();
    std::lock_guard lock(m_state->mutex);
    return make_output({}, m_state->stderr_text, m_state->exit, m_state->kill_sent);
}

}  // namespace qb::tools
