#pragma once
// Small helpers the encoder runners use around an encode: the progress share
// of each pass, ffmpeg's error output shortened so it names files without
// their folders, the display name of a path, the Matroska file-name test,
// the label of a Dolby Vision configuration and resuming a paused encoder.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encode/encode_settings.h"
#include "core/media/media_model.h"

namespace qb::encode {

// The summary of one encoder run's error output: the first 10 non-empty
// lines, then at most the last 20 after those (oldest first), and the count
// of every non-empty line read. Kept lines are trimmed and cut to 400
// characters.
struct StderrCapture {
    std::vector<std::string> head;
    std::deque<std::string> tail;
    std::size_t line_count = 0;

    // Takes one line as the reader thread gets it.
    void add_line(std::string_view line);
};

// Each pass's share of the overall progress, in pass order.
std::vector<double> pass_progress_weights(const EncodeSettings& settings);
// `weights` when it has `pass_count` finite entries above 0, else that many
// entries of 1.0.
std::vector<double> normalize_pass_weights(const std::vector<double>& weights, std::size_t pass_count);
// The inputs ("-i" values) and the output of an ffmpeg argument list,
// longest first (equal lengths keep their order).
std::vector<std::string> input_paths(const std::vector<std::string>& args);
// Every occurrence of each path in the captured lines replaced by its
// display name.
StderrCapture redact_input_paths(StderrCapture capture, const std::vector<std::string>& paths);
// The head, a "({n} more)" line for what was dropped, then the tail.
std::vector<std::string> stderr_tail_lines(const StderrCapture& capture);
// The newest line (else the first), without ffmpeg's "[name @ 0x…] " prefix.
std::optional<std::string> strip_ffmpeg_log_prefix(const StderrCapture& capture);
// Lets a paused encoder (and its process group) run on.
std::expected<void, std::string> resume_process(std::uint32_t pid);
// "Dolby Vision 8.1" for profiles 8 and 10, else "Dolby Vision 5".
std::string dolby_vision_label(const media::DoviConfig& config);

}  // namespace qb::encode
