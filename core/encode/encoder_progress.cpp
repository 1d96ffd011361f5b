/*
 * Runs the ffmpeg passes of an encode one after another and turns their progress lines into
 * percent, speed and remaining time. run_ffmpeg_passes hands each pass to run_one_pass, which
 * starts the child, reads its standard output on the calling thread and feeds ProgressReader line
 * by line, while a second thread collects the error output through capture_stderr. The child is
 * reaped and the reader thread joined before a pass ends, also on a cancel or a throwing hook. The
 * captured error text may be read after that join and not before.
 */
#include "core/encode/encoder_progress.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <system_error>
#include <thread>

#include "core/log/diagnostics_log.h"
#include "core/platform/os_error.h"
#include "core/support/number_text.h"
#include "core/support/text_fill.h"
#include "core/support/text_lines.h"
#include "core/utf8/utf8.h"

namespace qb::encode {

namespace {

using Clock = std::chrono::steady_clock;

// A line longer than this without a line end is nothing ffmpeg's progress
// output writes: it is dropped rather than kept growing.
constexpr std::size_t max_line_bytes = 64 * 1024;

// Accepts the whole text or nothing: from_chars knows no leading "+", so that is removed first,
// and trailing characters refuse the value. "N/A" and a number beyond 64 bits give nullopt.
std::optional<std::int64_t> parse_int(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

// One pass: start, read, judge. An empty optional is a completed pass.
std::expected<bool, std::string> run_one_pass(const std::filesystem::path& ffmpeg, const std::vector<std::string>& pass,
                                              std::size_t index, const std::vector<double>& weights,
                                              std::int64_t duration_ms, const EncoderHooks& hooks,
                                              const std::vector<int>& inherited_fds) {
    tools::SpawnOptions options;
    options.program = ffmpeg;
    options.args = {"-progress", "pipe:1", "-nostats", "-loglevel", "error"};
    // The pass's first element is left out because the program comes from options.program. The
    // pass must not be empty, or begin() + 1 would lie past the end; run_ffmpeg_passes skips empty
    // ones.
    options.args.insert(options.args.end(), pass.begin() + 1, pass.end());
    options.inherited_fds = inherited_fds;
    const auto started_at = Clock::now();
    auto spawned = tools::spawn_child(options);
    if (!spawned) return std::unexpected(support::fill_values("could not start ffmpeg: {}", spawned.error()));
    tools::SpawnedChild child = std::move(*spawned);
    auto group = std::make_shared<tools::ChildGroup>(child.pid);
    try {
        if (hooks.on_child_started) hooks.on_child_started(group);
    } catch (...) {
        group->kill();
        (void)group->reap();
        throw;
    }

    if (!child.stdout_fd) {
        group->kill();
        (void)group->reap();
        return std::unexpected(std::string("ffmpeg produced no stdout pipe"));
    }

    std::thread reader;
    StderrCapture capture;
    try {
        // The reader owns the error pipe from here on. Should the thread not
        // start, the descriptor still closes with the dropped function.
        reader = std::thread(
            [fd = std::move(child.stderr_fd), &capture]() mutable { capture = capture_stderr(std::move(fd)); });
    } catch (const std::system_error& error) {
        // Without the reader a full error pipe would stall ffmpeg: no pass.
        group->kill();
        (void)group->reap();
        return std::unexpected(support::fill_values("could not start ffmpeg's error reader: {}", error.what()));
    }

    // A hook that throws must not leave the child running or the reader
    // thread unjoined: the pass is then ended here and the throw goes on.
    struct Abandon {
        tools::ChildGroup& group;
        std::thread& reader;
        // Cleared once the read loop is over, since the code after it reaps and joins by itself.
        // While set, the join here comes before the std::thread is destroyed, which would end the
        // program if it were still joinable.
        bool armed = true;
        ~Abandon() {
            if (!armed) return;
            group.kill();
            (void)group.reap();
            if (reader.joinable()) reader.join();
        }
    } abandon{*group, reader};

    ProgressReader progress(index, weights, duration_ms, started_at);
    const auto cancel_asked = [&hooks] { return hooks.cancel.requested(); };
    bool cancelled = false;
    std::string pending;
    char buffer[8192];
    bool dropping = false;  // inside an over-long line
    while (!cancelled) {
        pollfd entry{child.stdout_fd.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(cancel_poll_interval.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) {
            // Silent (or suspended) ffmpeg: a cancel must still get through.
            if (cancel_asked()) cancelled = true;
            continue;
        }
        const ssize_t n = ::read(child.stdout_fd.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        while (!cancelled) {
            const auto end = pending.find('\n', start);
            if (end == std::string::npos) break;
            std::string_view line(pending.data() + start, end - start);
            start = end + 1;
            // The first line end after an overflow belongs to the over-long line, so its tail is
            // thrown away and normal reading starts with the next line.
            if (dropping) {
                dropping = false;
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Asked per line as well, because a steadily writing ffmpeg may keep poll from timing
            // out.
            if (cancel_asked()) {
                cancelled = true;
                break;
            }
            // Not ffmpeg's progress output: skipped, and the reading goes on
            // so the child never blocks on a full pipe.
            if (!utf8::is_valid_utf8(line)) continue;
            if (auto report = progress.take_line(line, Clock::now(), group->suspended_time());
                report && hooks.on_progress) {
                hooks.on_progress(*report);
            }
        }
        // Keeps the unfinished last line for the next read: "fps=3" now and "0" with a line end
        // later are joined to "fps=30".
        pending.erase(0, start);
        if (pending.size() > max_line_bytes) {
            pending.clear();
            dropping = true;
        }
    }
    // Closed before the reap, so that after a poll or read error a still writing ffmpeg gets a
    // broken pipe instead of waiting on a full one.
    child.stdout_fd.reset();
    abandon.armed = false;

    if (cancelled) {
        group->kill();
        (void)group->reap();
        if (reader.joinable()) reader.join();
        // True means cancelled, which the caller reports as a result and not as an error; false
        // further down means the pass was completed.
        return true;
    }

    auto exit = group->reap();
    if (reader.joinable()) reader.join();
    if (!exit) return std::unexpected(support::fill_values("ffmpeg process error: {}", exit.error()));
    if (!exit->signal && exit->exit_code == 0) return false;

    // Done before the capture is used, so the log line and the returned message both come from the
    // redacted text.
    capture = redact_input_paths(std::move(capture), input_paths(options.args));
    const std::string status = exit->signal ? tools::describe_signal(*exit->signal)
                                            : exit_status_text(static_cast<std::uint32_t>(exit->exit_code));
    const std::string message =
        support::fill_values("ffmpeg exited with {} (pass {}/{})", status, index + 1, weights.size());
    if (capture.line_count > 0) {
        const auto lines = stderr_tail_lines(capture);
        std::string joined;
        for (const auto& line : lines) {
            if (!joined.empty()) joined += " | ";
            joined += line;
        }
        log::log_line(log::Level::Warn, support::fill_values("{}, ffmpeg said: {}", message, joined));
    }
    if (auto last = strip_ffmpeg_log_prefix(capture)) return std::unexpected(message + ": " + *last);
    return std::unexpected(message);
}

}  // namespace

ProgressReader::ProgressReader(std::size_t pass_index, std::vector<double> weights, std::int64_t duration_ms,
                               std::optional<Clock::time_point> started)
    : m_pass_index(pass_index), m_weights(std::move(weights)), m_duration_ms(duration_ms), m_started(started) {}

EncodeProgress ProgressReader::report() const {
    EncodeProgress out;
    out.pass_index = m_pass_index;
    out.pass_count = m_weights.size();
    out.percent = m_percent;
    out.fps = m_fps;
    out.speed = m_speed;
    if (m_percent && m_pass_index < m_weights.size()) {
        const double total = std::accumulate(m_weights.begin(), m_weights.end(), 0.0);
        const double before =
            std::accumulate(m_weights.begin(), m_weights.begin() + static_cast<std::ptrdiff_t>(m_pass_index), 0.0);
        const double w = m_weights[m_pass_index];
        // Earlier passes count in full and the current one by its percent: with weights 1 and 3,
        // half of the second pass gives (1 + 1.5) / 4, so 62.5.
        if (total > 0) out.overall_percent = std::clamp((before + w * *m_percent / 100.0) / total * 100.0, 0.0, 100.0);
        if (m_speed && *m_speed > 0 && m_duration_ms > 0) {
            const double pass_seconds = static_cast<double>(m_duration_ms) / 1000.0 / *m_speed;
            double eta = std::max(0.0, 1.0 - *m_percent / 100.0) * pass_seconds;
            // Later passes are assumed to take time in proportion to their weights. With weights 1
            // and 3 and 60000 ms at speed 2, a pass takes 30 s; half of the first one leaves 15 s
            // plus 3 * 30 / 1, so 105 s.
            for (std::size_t j = m_pass_index + 1; j < m_weights.size(); ++j) eta += m_weights[j] * pass_seconds / w;
            out.eta_seconds = eta;
        }
    }
    return out;
}

// Collects values until a "progress" line closes the block; only that line can give a report, so a
// report holds the values of a whole block. Lines without "=" and unknown keys change nothing.
std::optional<EncodeProgress> ProgressReader::take_line(std::string_view line, Clock::time_point now,
                                                        Clock::duration suspended) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, eq);
    std::string_view value = support::trim_ascii_blanks(line.substr(eq + 1));
    if (key == "fps") {
        m_fps = support::read_tool_number(value);
    } else if (key == "speed") {
        while (!value.empty() && value.back() == 'x') value.remove_suffix(1);
        m_speed = support::read_tool_number(value);
        // Suspended time is taken out of the speed: speed 1 over 100 s of wall time with 50 s
        // suspended becomes 1 * 100 / 50, so 2. Otherwise a pause would stretch the remaining
        // time.
        if (m_speed && m_started && suspended > Clock::duration::zero() && now > *m_started) {
            const double wall = std::chrono::duration<double>(now - *m_started).count();
            const double encoding = wall - std::chrono::duration<double>(suspended).count();
            // ffmpeg's speed is its output time over the wall time.
            m_speed = encoding > 0 ? *m_speed * wall / encoding : std::optional<double>();
        }
    } else if (key == "out_time_us" || key == "out_time_ms") {
        // ffmpeg gives microseconds under both keys, despite the name out_time_ms, so 30000000 of
        // a 60000 ms duration is 50 percent. A value that can't be read, such as "N/A", keeps the
        // last percent.
        const auto micros = parse_int(value);
        if (micros && m_duration_ms > 0) {
            const double percent = static_cast<double>(*micros) / 1000.0 / static_cast<double>(m_duration_ms) * 100.0;
            m_percent = std::clamp(percent, 0.0, 100.0);
        }
    } else if (key == "progress") {
        const bool last = value == "end";
        std::optional<EncodeProgress> out;
        // The first report and the one for "end" always pass. A time before the last report passes
        // too, instead of holding reports back.
        const bool throttled =
            m_last_report && !last && now >= *m_last_report && now - *m_last_report < report_interval;
        if (!throttled) {
            out = report();
            m_last_report = now;
        }
        if (last) {
            // Cleared after the report is built, so the closing report still carries the values
            // and a later block starts without them.
            m_percent.reset();
            m_fps.reset();
            m_speed.reset();
        }
        return out;
    }
    return std::nullopt;
}

StderrCapture capture_stderr(support::UniqueFd fd) {
    StderrCapture capture;
    std::string pending;
    char buffer[8192];
    const auto take = [&capture](std::string_view raw) {
        if (raw.size() > max_line_bytes) raw = raw.substr(0, max_line_bytes);
        capture.add_line(utf8::to_valid_utf8(raw));
    };
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        while (true) {
            const auto end = pending.find('\n', start);
            if (end == std::string::npos) break;
            take(std::string_view(pending).substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
        // Without this, output with no line end would grow the buffer without limit. Unlike on
        // standard output the text is kept, since it may be the only error message.
        if (pending.size() > max_line_bytes) {
            take(pending);
            pending.clear();
        }
    }
    if (!pending.empty()) take(pending);
    return capture;
}

std::string exit_status_text(std::uint32_t code) {
    // With the top bit set the code is shown in hex, as 0xc0000005; otherwise in decimal, as 1.
    if ((code & 0x8000'0000u) != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", code);
        return std::string("exit code: ") + hex;
    }
    return "exit code: " + std::to_string(code);
}

std::expected<EncodeRunResult, std::string> run_ffmpeg_passes(const std::optional<std::filesystem::path>& ffmpeg,
                                                              const std::vector<std::vector<std::string>>& passes,
                                                              const std::vector<double>& weights,
                                                              std::int64_t duration_ms, const EncoderHooks& hooks,
                                                              const std::vector<int>& inherited_fds) {
    if (!ffmpeg) return std::unexpected(std::string(ffmpeg_not_found_text));
    const auto normal = normalize_pass_weights(weights, passes.size());
    for (std::size_t i = 0; i < passes.size(); ++i) {
        // Skipped without shifting the index, so pass numbers and weights still match the list.
        if (passes[i].empty()) continue;
        auto pass = run_one_pass(*ffmpeg, passes[i], i, normal, duration_ms, hooks, inherited_fds);
        if (!pass) return std::unexpected(pass.error());
        if (*pass) return EncodeRunResult{.cancelled = true};
    }
    return EncodeRunResult{};
}

}  // namespace qb::encode
