/*
 * Cuts a whole-file encode down to a short window, runs it, and scales what was measured back up.
 * The window is chosen from the duration, every pass is rewritten to seek to it, and the rewritten
 * passes are run with progress and cancellation. The resulting byte count and time can then be
 * multiplied up by duration over window length. The functions share no state, so the caller must
 * hand the same window length to each step.
 */
#include "core/encode/sample_encode.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/encode/encode_run_helpers.h"
#include "core/encode/encoder_progress.h"
#include "core/encode/pass_args.h"
#include "core/platform/os_error.h"

namespace qb::encode {

std::optional<SampleWindow> sample_window(std::int64_t duration_ms) {
    if (duration_ms <= 0) return std::nullopt;
    // A 600000 ms file gives a start of 270000 and a length of 60000. A file of exactly one minute
    // takes the branch below and is used whole.
    if (duration_ms > sample_length_ms) return SampleWindow{(duration_ms - sample_length_ms) / 2, sample_length_ms};
    return SampleWindow{0, duration_ms};
}

std::expected<std::vector<std::string>, std::string> sample_pass_rewrite(const std::vector<std::string>& pass,
                                                                         const std::string& source,
                                                                         std::int64_t start_ms, std::int64_t len_ms,
                                                                         std::int64_t pre_roll_ms) {
    std::optional<std::size_t> input;
    for (std::size_t j = 0; j + 1 < pass.size(); ++j) {
        // Both the flag and the path must match, so an "-i" that reads some other file is passed
        // over and the seek lands on the source itself.
        if (pass[j] == "-i" && pass[j + 1] == source) {
            input = j;
            break;
        }
    }
    if (!input) return std::unexpected(std::string(source_not_in_command_text));
    std::vector<std::string> out = pass;
    // Seek fast to just before the window (an input option), then decode the
    // pre-roll and drop it (an output option), and write exactly the window.
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*input), {"-ss", offset_seconds(start_ms - pre_roll_ms)});
    // Relies on the output being the pass's last argument. For a start of 270000 and a pre-roll of
    // 15000, the input seek goes to 255 s, then 15 s are decoded and dropped and 60 s written.
    out.insert(out.end() - 1, {"-ss", offset_seconds(pre_roll_ms), "-t", offset_seconds(len_ms)});
    return out;
}

std::expected<std::vector<std::vector<std::string>>, std::string> sample_pass_args(
    const std::vector<std::vector<std::string>>& passes, const std::string& source, std::int64_t start_ms,
    std::int64_t len_ms) {
    // Capped by the start so the input seek can't go below zero: a window starting at 10000 gets a
    // pre-roll of 10000 and seeks to 0.
    const std::int64_t pre_roll = std::min(start_ms, sample_pre_roll_limit_ms);
    std::vector<std::vector<std::string>> out;
    out.reserve(passes.size());
    for (const auto& pass : passes) {
        auto rewritten = sample_pass_rewrite(pass, source, start_ms, len_ms, pre_roll);
        if (!rewritten) return std::unexpected(std::move(rewritten.error()));
        out.push_back(std::move(*rewritten));
    }
    return out;
}

std::uint64_t scaled_to_whole_file(std::uint64_t value, std::int64_t duration_ms, std::int64_t len_ms) {
    // When the sample was the whole file the value is already exact; going through a double could
    // alter counts above 2^53.
    if (len_ms == duration_ms) return value;
    const double scaled =
        std::round(static_cast<double>(value) * static_cast<double>(duration_ms) / static_cast<double>(len_ms));
    // A zero length divides to NaN or infinity. NaN and negative results become 0 here, and
    // infinity is held at the maximum below.
    if (std::isnan(scaled) || scaled <= 0) return 0;
    // 2^64 is the first double beyond the range.
    if (scaled >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(scaled);
}

std::array<std::int64_t, 3> comparison_offsets_ms(std::int64_t len_ms) {
    // Relative to the sample's start, not the source's: 60000 gives 15000, 30000 and 45000.
    // Multiplying by 3 before dividing loses less to integer truncation.
    return {len_ms / 4, len_ms / 2, 3 * len_ms / 4};
}

std::expected<SampleEncodeOutcome, std::string> run_ffmpeg_with_progress(
    const std::optional<std::filesystem::path>& ffmpeg, const EncodeSettings& settings, std::int64_t len_ms,
    const std::string& output_path, const std::function<void(double percent)>& on_percent,
    const support::Cancel& cancel, const std::vector<std::vector<std::string>>& passes) {
    // The weights come from the settings, so these must be the settings the passes were built
    // from, or the overall percent is shared out wrongly.
    const auto weights = pass_progress_weights(settings);
    const auto started = std::chrono::steady_clock::now();
    EncoderHooks hooks;
    // Holds `on_percent` by reference, which suits hooks used only during this call. Updates
    // without an overall percent are dropped, and an empty callback is allowed.
    hooks.on_progress = [&on_percent](const EncodeProgress& progress) {
        if (progress.overall_percent && on_percent) on_percent(*progress.overall_percent);
    };
    hooks.cancel = cancel;
    auto run = run_ffmpeg_passes(ffmpeg, passes, weights, len_ms, hooks);
    if (!run) return std::unexpected(std::move(run.error()));
    // Cancelling is a normal outcome, not an error, and returns before the output is examined
    // because it may be partial or absent.
    if (run->cancelled) return SampleEncodeOutcome{.cancelled = true};

    struct stat written {};
    if (::stat(output_path.c_str(), &written) != 0) {
        return std::unexpected("the sample wasn't written: " + platform::last_os_error_text());
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return SampleEncodeOutcome{.sample_bytes = static_cast<std::uint64_t>(written.st_size),
                               .encode_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0))};
}

}  // namespace qb::encode
