#pragma once
// The encoder progress runner: the ffmpeg passes of one encode run one after
// another as child processes, their "-progress" output turned into progress
// reports, a cancel asked for on every line (and while ffmpeg prints
// nothing), and a failed pass turned into one line of ffmpeg's own words
// with full paths shortened to file names. It knows nothing of the queue or
// the sample test: it talks to its caller through three hooks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encode/encode_run_helpers.h"
#include "core/support/cancel.h"
#include "core/tools/child_process.h"

namespace qb::encode {

// One progress report.
struct EncodeProgress {
    // Position of the running pass in the pass list, from 0 (empty passes count).
    std::size_t pass_index = 0;
    std::size_t pass_count = 0;
    // The running pass, 0 to 100.
    std::optional<double> percent;
    // The whole encode weighted by the pass weights; present exactly when
    // `percent` is.
    std::optional<double> overall_percent;
    std::optional<double> fps;
    std::optional<double> speed;
    // Seconds until the whole encode ends.
    std::optional<double> eta_seconds;

    bool operator==(const EncodeProgress&) const = default;
};

struct EncoderHooks {
    std::function<void(const EncodeProgress&)> on_progress;
    // Asked for every line of progress output, and at least every
    // `cancel_poll_interval` while ffmpeg prints nothing.
    support::Cancel cancel;
    // Each pass's child, right after it started.
    std::function<void(const std::shared_ptr<tools::ChildGroup>&)> on_child_started;
};

inline constexpr std::chrono::milliseconds cancel_poll_interval{100};
// Reports of one pass come at most this often (the block marked "end" always).
inline constexpr std::chrono::milliseconds report_interval{200};

inline constexpr std::string_view ffmpeg_not_found_text = "ffmpeg not found on PATH";

struct EncodeRunResult {
    // The run ended because a cancel was asked for.
    bool cancelled = false;
};

// Parses one pass's progress lines ("key=value", a block ends at
// "progress=…") into reports. Separate from the process so that its sums can
// be checked line by line.
class ProgressReader {
public:
    // `weights` already normalised, one per pass. `started`: when the pass's
    // ffmpeg started, by which its speed is put right for the time it spent
    // suspended (none: ffmpeg's speed is taken as it comes).
    ProgressReader(std::size_t pass_index, std::vector<double> weights, std::int64_t duration_ms,
                   std::optional<std::chrono::steady_clock::time_point> started = std::nullopt);

    // Takes one line (without its line end); a report when the line ends a
    // block that is not throttled. `suspended`: how long the pass has been
    // paused so far. ffmpeg measures its speed over the wall clock since it
    // started, paused time included; the report's speed, and the time left
    // reckoned from it, count only the time spent encoding.
    std::optional<EncodeProgress> take_line(std::string_view line, std::chrono::steady_clock::time_point now,
                                            std::chrono::steady_clock::duration suspended = {});

private:
    EncodeProgress report() const;

    std::size_t m_pass_index;
    std::vector<double> m_weights;
    std::int64_t m_duration_ms;
    std::optional<double> m_percent;
    std::optional<double> m_fps;
    std::optional<double> m_speed;
    std::optional<std::chrono::steady_clock::time_point> m_started;
    std::optional<std::chrono::steady_clock::time_point> m_last_report;
};

// Drains a child's error output (the descriptor closes at the end)
// into the bounded summary; invalid UTF-8 is replaced, blank lines skipped.
StderrCapture capture_stderr(support::UniqueFd fd);

// Runs the passes (element 0 of each names the program and is replaced by
// `ffmpeg`; an empty pass is skipped) with "-progress pipe:1 -nostats
// -loglevel error" in front. Fails with the pass's one-line error; a cancel
// kills the child and succeeds with `cancelled`. `inherited_fds` are handed
// to every pass's child under the same numbers.
std::expected<EncodeRunResult, std::string> run_ffmpeg_passes(const std::optional<std::filesystem::path>& ffmpeg,
                                                              const std::vector<std::vector<std::string>>& passes,
                                                              const std::vector<double>& weights,
                                                              std::int64_t duration_ms, const EncoderHooks& hooks,
                                                              const std::vector<int>& inherited_fds = {});

// "exit code: 1", or "exit code: 0xc0000005" for a code with its top bit set.
std::string exit_status_text(std::uint32_t code);

}  // namespace qb::encode
