/*
 * Turns the start, failed start and end of child processes into diagnostics log lines, labelled
 * with the run log open on the starting thread. A ToolRunLog sets that thread's label and puts the
 * previous one back when it goes. A logged start leaves an entry under its pid in a mutex-guarded
 * map, and the reap report takes it out again to name the program and give its running time.
 */
#include "core/tools/run_log.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "core/log/diagnostics_log.h"
#include "core/support/file_display_name.h"
#include "core/support/number_text.h"

namespace qb::tools {

namespace {

thread_local std::optional<std::string> current_who;

struct LoggedChild {
    std::string who;
    std::string program;
    std::chrono::steady_clock::time_point started;
};

std::mutex logged_mutex;
// Callers hold logged_mutex for as long as they use the returned map.
std::map<pid_t, LoggedChild>& logged_children() {
    static std::map<pid_t, LoggedChild> children;
    return children;
}

bool is_shortened(std::string_view arg) {
    return arg.starts_with('/') && !arg.starts_with("/dev/") && !arg.starts_with("/proc/");
}

// Resumes the search after the inserted text, so a replacement that contains `from` isn't replaced
// again. `from` must not be empty; the paths passed in start with '/'.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string seconds_text(std::chrono::steady_clock::duration elapsed) {
    return support::fixed_decimals(std::chrono::duration<double>(elapsed).count(), 1) + " s";
}

}  // namespace

// Run logs can nest: each one restores the label it found, so they must end in reverse order, on
// the thread that opened them.
ToolRunLog::ToolRunLog(std::string who) : m_previous(std::exchange(current_who, std::move(who))) {}

ToolRunLog::~ToolRunLog() { current_who = std::move(m_previous); }

std::optional<std::string> open_run_log() { return current_who; }

std::string logged_command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Longest first, so that a path is never cut inside a longer one.
    std::vector<std::string> paths;
    for (const auto& arg : args) {
        if (is_shortened(arg)) paths.push_back(arg);
    }
    std::ranges::stable_sort(paths, [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string line = support::file_display_name(program.native()).substr(std::string_view("\u2026/").size());
    for (std::string arg : args) {
        for (const auto& path : paths) {
            if (arg.find(path) != std::string::npos) replace_all(arg, path, support::file_display_name(path));
        }
        line += ' ';
        // An empty argument shows as '' so that it isn't lost between two spaces.
        if (arg.empty() || arg.find(' ') != std::string::npos) {
            line += '\'' + arg + '\'';
        } else {
            line += arg;
        }
    }
    return line;
}

void note_child_started(pid_t pid, const SpawnOptions& options) {
    if (!current_who) return;
    const std::string program = options.program.filename().string();
    {
        std::lock_guard lock(logged_mutex);
        // Overwrites an entry left under the same pid, since the system can hand a number out
        // again.
        logged_children().insert_or_assign(
            pid, LoggedChild{.who = *current_who, .program = program, .started = std::chrono::steady_clock::now()});
    }
    log::log_line(log::Level::Info, *current_who + ": running " + logged_command_line(options.program, options.args));
}

void note_child_not_started(const SpawnOptions& options, std::string_view error) {
    if (!current_who) return;
    log::log_line(log::Level::Warn, *current_who + ": could not start " +
                                        logged_command_line(options.program, options.args) + ": " + std::string(error));
}

// Goes by the pid's entry, not the current label, so a child started under a run log is reported
// even after that log has closed. A pid without an entry logs nothing.
void note_child_reaped(pid_t pid, const std::optional<ChildExit>& exit) {
    LoggedChild child;
    {
        std::lock_guard lock(logged_mutex);
        auto found = logged_children().find(pid);
        if (found == logged_children().end()) return;
        child = std::move(found->second);
        logged_children().erase(found);
    }
    std::string outcome = "could not be waited for";
    if (exit && exit->signal) {
        outcome = "was ended by " + describe_signal(*exit->signal);
    } else if (exit) {
        outcome = "exited with code " + std::to_string(exit->exit_code);
    }
    // Looks at the raw exit only: code 1 is logged as Warn even for mkvmerge, where exit_meaning
    // sees a success with warnings.
    const bool ok = exit && !exit->signal && exit->exit_code == 0;
    log::log_line(ok ? log::Level::Info : log::Level::Warn,
                  child.who + ": " + child.program + " " + outcome + " after " +
                      seconds_text(std::chrono::steady_clock::now() - child.started));
}

}  // namespace qb::tools
