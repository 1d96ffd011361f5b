/*
 * Keeps the error output of an encoder run within a fixed size and turns it into text for display,
 * next to small helpers for pass weights, resuming and labels. Lines enter a StderrCapture through
 * add_line. The paths found by input_paths are then replaced in a copy of that capture, so
 * redaction has to come before the two functions that turn a capture into text. The pass weights,
 * the resume call and the label share no state with the capture.
 */
#include "core/encode/encode_run_helpers.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "core/encode/encode_options.h"
#include "core/support/file_display_name.h"
#include "core/support/text_fill.h"
#include "core/support/text_lines.h"
#include "core/support/unicode_text.h"

namespace qb::encode {

namespace {

constexpr std::size_t head_lines = 10;
constexpr std::size_t tail_lines = 20;
constexpr std::size_t line_limit = 400;

// Cut at `limit` characters, never inside a UTF-8 sequence.
std::string cut_line(std::string_view line) { return std::string(support::first_code_points(line, line_limit)); }

// The search goes on behind the inserted text, so a replacement that contains `from` isn't matched
// again: "a" to "aa" ends after one step for each original "a". An empty `from` would match
// everywhere and could loop forever, hence the early return.
void replace_all(std::string& line, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    std::size_t at = 0;
    while ((at = line.find(from, at)) != std::string::npos) {
        line.replace(at, from.size(), to);
        at += to.size();
    }
}

}  // namespace

// Blank lines are dropped before the count; lines pushed out of the tail later stay counted. After
// 35 non-empty lines the head holds 1 to 10, the tail 16 to 35 and line_count is 35.
void StderrCapture::add_line(std::string_view line) {
    const auto text = support::trim_ascii_blanks(line);
    if (text.empty()) return;
    ++line_count;
    if (head.size() < head_lines) {
        head.push_back(cut_line(text));
        return;
    }
    if (tail.size() == tail_lines) tail.pop_front();
    tail.push_back(cut_line(text));
}

// The entries are relative, not fractions of one: 0.25 against 1.0 makes the first pass a fifth of
// the total of 1.25. Copying counts as one pass even with two_pass set, and x265 without
// turbo_first weighs both passes equally.
std::vector<double> pass_progress_weights(const EncodeSettings& settings) {
    const VideoEncoder encoder = video_encoder_of(settings.encoder);
    if (!settings.two_pass || encoder == VideoEncoder::Copy) return {1.0};
    if (encoder == VideoEncoder::SvtAv1) return {0.25, 1.0};
    if (encoder == VideoEncoder::X264) return {0.45, 1.0};
    if (encoder == VideoEncoder::X265 && settings.turbo_first) return {0.45, 1.0};
    return {1.0, 1.0};
}

std::vector<double> normalize_pass_weights(const std::vector<double>& weights, std::size_t pass_count) {
    const bool usable = weights.size() == pass_count &&
                        std::ranges::all_of(weights, [](double w) { return std::isfinite(w) && w > 0.0; });
    if (usable) return weights;
    return std::vector<double>(pass_count, 1.0);
}

std::vector<std::string> input_paths(const std::vector<std::string>& args) {
    std::vector<std::string> paths;
    // Stopping one short keeps args[i + 1] in range, so a trailing "-i" has no value. The last
    // argument is taken as the output, whatever it is.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-i") paths.push_back(args[i + 1]);
    }
    if (!args.empty()) paths.push_back(args.back());
    // Longest first matters to redact_input_paths: with "/v/a.mkv" and "/v/a.mkv.tmp", replacing
    // the shorter one first would break up the longer one before its turn.
    std::ranges::stable_sort(paths, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return paths;
}

StderrCapture redact_input_paths(StderrCapture capture, const std::vector<std::string>& paths) {
    const auto redact = [&paths](std::string& line) {
        for (const auto& path : paths) {
            if (line.find(path) != std::string::npos) replace_all(line, path, support::file_display_name(path));
        }
    };
    for (auto& line : capture.head) redact(line);
    for (auto& line : capture.tail) redact(line);
    return capture;
}

std::vector<std::string> stderr_tail_lines(const StderrCapture& capture) {
    std::vector<std::string> lines(capture.head.begin(), capture.head.end());
    const std::size_t kept = capture.head.size() + capture.tail.size();
    // The comparison also guards the unsigned subtraction. With 35 lines read and 30 kept, "(5
    // more)" stands between head and tail.
    if (capture.line_count > kept) lines.push_back(support::fill_values("({} more)", capture.line_count - kept));
    lines.insert(lines.end(), capture.tail.begin(), capture.tail.end());
    return lines;
}

std::optional<std::string> strip_ffmpeg_log_prefix(const StderrCapture& capture) {
    std::string line;
    if (!capture.tail.empty()) {
        line = capture.tail.back();
    } else if (!capture.head.empty()) {
        line = capture.head.front();
    } else {
        return std::nullopt;
    }
    if (line.starts_with("[")) {
        const auto close = line.find("] ", 1);
        // The " @ " must lie inside the brackets: "[aac @ 0x1] bad" becomes "bad", while "[info]
        // bad" stays whole. Only one such prefix is removed.
        if (close != std::string::npos && line.substr(1, close - 1).find(" @ ") != std::string::npos) {
            return line.substr(close + 2);
        }
    }
    return line;
}

std::expected<void, std::string> resume_process(std::uint32_t pid) {
    const auto id = static_cast<pid_t>(pid);
    // kill() gives zero and negative ids a group meaning, 0 being the caller's own group, so they
    // are refused here. A pid too large for pid_t can turn negative and ends here too.
    if (id <= 0) return std::unexpected(support::fill_values("could not open process {} for suspend/resume", pid));
    // The encoder leads its own process group (the media job), so the whole
    // group is resumed; a lone process is resumed directly.
    if (::kill(-id, SIGCONT) == 0) return {};
    if (::kill(id, SIGCONT) == 0) return {};
    // errno belongs to the second, direct kill; the group attempt's error is dropped.
    if (errno == ESRCH)
        return std::unexpected(support::fill_values("could not open process {} for suspend/resume", pid));
    return std::unexpected(support::fill_values("suspend/resume of process {} failed (errno {})", pid, errno));
}

std::string dolby_vision_label(const media::DoviConfig& config) {
    // In these profiles the compatibility id tells variants apart, so profile 8 with id 4 reads
    // "Dolby Vision 8.4".
    if (config.dv_profile == 8 || config.dv_profile == 10) {
        return support::fill_values("Dolby Vision {}.{}", config.dv_profile, config.dv_bl_signal_compatibility_id);
    }
    return support::fill_values("Dolby Vision {}", config.dv_profile);
}

}  // namespace qb::encode
