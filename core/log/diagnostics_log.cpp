#include "core/log/diagnostics_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/data_dir.h"
#include "core/utf8/utf8.h"

namespace qb::log {

namespace {

// One lock for the whole process: without it an entry appended by another
// thread between the read and the rewrite of a cut would be lost.
std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool read_whole_file(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return false;
    out = std::move(buffer).str();
    return true;
}

// Cuts the file to its newest lines. Written to a temporary file beside the
// log and renamed over it, so a failed rewrite leaves the old log whole.
void rotate(const std::filesystem::path& path) {
    std::string text;
    if (!read_whole_file(path, text)) return;
    // Bad bytes written by an older version would stop every later cut:
    // they are replaced, like those of a new entry.
    text = utf8::to_valid_utf8(text);

    std::vector<std::string_view> lines;
    std::string_view rest{text};
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    std::size_t first = lines.size() > log_lines_kept ? lines.size() - log_lines_kept : 0;
    std::string kept;
    for (std::size_t i = first; i < lines.size(); ++i) {
        kept.append(lines[i]);
        kept.push_back('\n');
    }

    // A name of its own per cut, so that two processes cutting at once never
    // write into one temporary file.
    std::string temp = path.string() + ".cut-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    std::size_t written = 0;
    while (written < kept.size()) {
        ssize_t n = ::write(fd, kept.data() + written, kept.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    bool ok = written == kept.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

// The message as one line of UTF-8: bytes that are not UTF-8 (a folder name
// from the file system, a tool's output) become U+FFFD, so the file stays
// readable and can always be cut.
void append_escaped(std::string& out, std::string_view message) {
    const std::string repaired = utf8::to_valid_utf8(message);
    message = repaired;
    for (char c : message) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace

std::optional<std::filesystem::path> diagnostics_log_path() {
    auto dir = platform::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "diagnostics.log";
}

std::string format_log_entry(long long unix_millis, std::string_view level, std::string_view message) {
    using namespace std::chrono;
    if (unix_millis < 0) unix_millis = 0;
    const long long days = unix_millis / 86'400'000;
    long long in_day = unix_millis % 86'400'000;
    const year_month_day date{sys_days{std::chrono::days{days}}};
    const int hours = static_cast<int>(in_day / 3'600'000);
    in_day %= 3'600'000;
    const int minutes = static_cast<int>(in_day / 60'000);
    in_day %= 60'000;
    const int seconds = static_cast<int>(in_day / 1000);
    const int millis = static_cast<int>(in_day % 1000);

    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02u-%02u %02d:%02d:%02d.%03dZ] ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), hours, minutes, seconds,
                  millis);
    std::string entry = stamp;
    entry.append(level);
    for (std::size_t i = level.size(); i < 5; ++i) entry.push_back(' ');
    entry.push_back(' ');
    append_escaped(entry, message);
    return entry;
}

std::string_view level_text(Level level) {
    switch (level) {
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    }
    return "INFO";
}

void log_line(Level level, std::string_view message) {
    try {
        auto path = diagnostics_log_path();
        if (!path) return;

        std::lock_guard lock(log_mutex());
        if (!platform::create_app_data_dir()) return;

        struct stat info {};
        if (::stat(path->c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) >= log_rotation_threshold) {
            rotate(*path);
        }

        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const long long millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
        std::string entry = format_log_entry(millis, level_text(level), message);
        entry.push_back('\n');

        int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        // One write per entry, so entries of other processes never interleave
        // within a line.
        std::size_t written = 0;
        while (written < entry.size()) {
            ssize_t n = ::write(fd, entry.data() + written, entry.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
    } catch (...) {
        // Logging never disturbs the caller.
    }
}

}  // namespace qb::log
