#pragma once
// A sample of an encode: about one minute from the middle of a file, encoded
// with the passes of the whole file's job cut down to that stretch, timed and
// measured so that size and time can be scaled up to the whole file.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encode/encode_settings.h"
#include "core/support/cancel.h"

namespace qb::encode {

inline constexpr std::string_view source_not_in_command_text = "couldn't find the source file in the encode command";
// The sample decodes at most this much before its window and throws it away.
inline constexpr std::int64_t sample_pre_roll_limit_ms = 15000;
inline constexpr std::int64_t sample_length_ms = 60000;

struct SampleWindow {
    std::int64_t start_ms = 0;
    std::int64_t len_ms = 0;

    bool operator==(const SampleWindow&) const = default;
};

// The middle minute of a file longer than a minute, else the whole file;
// none when the length is not known (0 or less).
std::optional<SampleWindow> sample_window(std::int64_t duration_ms);

// One pass rewritten to encode only the window: "-ss" (start − pre-roll)
// right before the first "-i" that reads `source`, and "-ss" pre-roll,
// "-t" length right before the output. Fails when no "-i" reads `source`.
std::expected<std::vector<std::string>, std::string> sample_pass_rewrite(const std::vector<std::string>& pass,
                                                                         const std::string& source,
                                                                         std::int64_t start_ms, std::int64_t len_ms,
                                                                         std::int64_t pre_roll_ms);

// Every pass rewritten so, with a pre-roll of min(start, 15 s).
std::expected<std::vector<std::vector<std::string>>, std::string> sample_pass_args(
    const std::vector<std::vector<std::string>>& passes, const std::string& source, std::int64_t start_ms,
    std::int64_t len_ms);

// value × duration ÷ length in floating point, rounded half away from zero
// and held inside the unsigned 64-bit range.
std::uint64_t scaled_to_whole_file(std::uint64_t value, std::int64_t duration_ms, std::int64_t len_ms);

// The three moments of a sample its comparison frames show: a quarter, half
// and three quarters of the way in.
std::array<std::int64_t, 3> comparison_offsets_ms(std::int64_t len_ms);

struct SampleEncodeOutcome {
    // The run was cancelled; nothing else is set.
    bool cancelled = false;
    std::uint64_t sample_bytes = 0;
    // Wall-clock time of every pass together.
    std::uint64_t encode_ms = 0;
};

// Runs the sample's passes (run_ffmpeg_passes with the settings' pass
// weights over the sample's length), reporting the overall percent to
// `on_percent` and stopping when `cancel` is raised; then measures the
// written file. Fails with the runner's words, or with "the sample wasn't
// written: …" when the output can't be examined after a clean run.
std::expected<SampleEncodeOutcome, std::string> run_ffmpeg_with_progress(
    const std::optional<std::filesystem::path>& ffmpeg, const EncodeSettings& settings, std::int64_t len_ms,
    const std::string& output_path, const std::function<void(double percent)>& on_percent,
    const support::Cancel& cancel, const std::vector<std::vector<std::string>>& passes);

}  // namespace qb::encode
