/*
 * Builds an ffmpeg command line for a short preview stretch, runs it and passes its standard
 * output to a sink as it arrives. The argument builder and the runner are separate steps: the
 * caller makes the list with one and gives it to the other. Once the process has started, each way
 * out of the read loop ends in wait(), and only a run that ended by itself is judged by its exit
 * code. Failure texts go through one helper that logs them and hands them back.
 */
#include "core/subtitles/sync_preview_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/log/diagnostics_log.h"
#include "core/tools/tool_runner.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {

namespace {

constexpr std::size_t error_lines_kept = 3;

// Returns its argument unchanged, so a caller can log a failure and return it in a single
// expression.
std::string logged(std::string text) {
    log::log_line(log::Level::Error, "sync preview: " + text);
    return text;
}

}  // namespace

std::int64_t sync_preview_length_ms(std::int64_t len_ms) {
    constexpr std::int64_t shortest_window_ms = 1'000;
    constexpr std::int64_t longest_window_ms = 300'000;
    return std::clamp(len_ms, shortest_window_ms, longest_window_ms);
}

// The fraction is padded on the left to three digits: 1500 gives "1.500" and 7 gives "0.007".
// Without the padding, 7 ms would read as "0.7", which is 700 ms.
std::string sync_seconds_text(std::int64_t ms) {
    const std::int64_t kept = std::max<std::int64_t>(ms, 0);
    std::string fraction = std::to_string(kept % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    return std::to_string(kept / 1000) + "." + fraction;
}

// Order matters to ffmpeg: -ss stands before -i, so it seeks in the input instead of decoding all
// that precedes the start, while -t after the input limits what is written. The output is a pipe
// that can't be rewound, so empty_moov puts the header first, and frag_keyframe starts a fragment
// at each key frame, forced every two seconds.
std::vector<std::string> sync_preview_args(const std::string& path, std::int64_t start_ms, std::int64_t len_ms,
                                           std::optional<std::int64_t> audio_stream,
                                           const std::vector<std::string>& tonemap_filters) {
    // A width of -2 keeps the aspect ratio and rounds to an even number, which yuv420p needs: 1920
    // × 1080 becomes 854 × 480.
    std::string chain = "scale=-2:480:flags=fast_bilinear";
    for (const auto& filter : tonemap_filters) chain += "," + filter;
    chain += ",format=yuv420p";

    // clang-format off
    std::vector<std::string> args = {"-v", "error", "-nostdin", "-ss", sync_seconds_text(start_ms), "-i", path,
                                     "-t", sync_seconds_text(sync_preview_length_ms(len_ms)),
                                     "-map", "0:v:0"};
    // clang-format on
    if (audio_stream) {
        args.insert(args.end(), {"-map", "0:" + std::to_string(*audio_stream)});
    } else {
        args.emplace_back("-an");
    }
    // clang-format off
    args.insert(args.end(), {"-vf", chain, "-sn", "-dn", "-map_metadata", "-1", "-map_chapters", "-1",
                             "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                             "-profile:v", "baseline", "-level:v", "3.1", "-crf", "28",
                             "-force_key_frames", "expr:gte(t,n_forced*2)",
                             "-c:a", "aac", "-ac", "2", "-ar", "48000", "-b:a", "128k",
                             "-movflags", "frag_keyframe+empty_moov+default_base_moof",
                             "-f", "mp4", "pipe:1"});
    // clang-format on
    return args;
}

std::string sync_preview_exit_error(std::uint32_t exit_code, std::string_view stderr_text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < stderr_text.size()) {
        std::size_t end = stderr_text.find('\n', at);
        if (end == std::string_view::npos) end = stderr_text.size();
        std::string_view line = stderr_text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    const std::size_t first = lines.size() > error_lines_kept ? lines.size() - error_lines_kept : 0;
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) joined += ' ';
        joined += lines[i];
    }
    if (!joined.empty()) return "ffmpeg could not make the preview: " + joined;
    std::string code = std::to_string(exit_code);
    // Codes with the top bit set are shown in hexadecimal: 0xC0000005 reads "0xc0000005" instead
    // of 3221225477.
    if ((exit_code & 0x8000'0000U) != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(exit_code));
        code = hex;
    }
    return "ffmpeg stopped with exit code: " + code;
}

std::expected<void, std::string> stream_sync_preview(const std::filesystem::path& ffmpeg,
                                                     const std::vector<std::string>& args,
                                                     const support::Cancel& stop_requested,
                                                     const SyncPreviewSink& sink) {
    auto started = tools::ToolStream::start({.program = ffmpeg, .args = args});
    if (!started) return std::unexpected(logged("could not start ffmpeg for the preview: " + started.error()));
    tools::ToolStream& stream = **started;

    // One buffer serves every read, so a piece is valid only during the sink call; a sink that
    // needs the bytes later must copy them.
    std::vector<std::uint8_t> buffer(sync_preview_chunk_bytes, 0);
    while (true) {
        if (stop_requested.requested()) {
            stream.kill();
            stream.wait();
            return {};
        }
        const long read = stream.read_stdout(reinterpret_cast<char*>(buffer.data()), buffer.size());
        if (read < 0) {
            // The reason is taken before kill() and wait(), since either may change errno.
            const std::string reason = std::strerror(errno);
            stream.kill();
            stream.wait();
            return std::unexpected(logged("reading the preview failed: " + reason));
        }
        // Zero bytes mean the output has ended, not that the run succeeded; the exit code below
        // decides that.
        if (read == 0) break;
        if (!sink(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(read)))) {
            stream.kill();
            stream.wait();
            return {};
        }
    }

    const tools::ToolOutput output = stream.wait();
    if (output.exit_code == 0 && !output.killed_by_us) return {};
    // Stderr that isn't valid UTF-8 is dropped as a whole, and the message then falls back to the
    // exit code.
    const std::string text = utf8::is_valid_utf8(output.stderr_bytes) ? output.stderr_bytes : std::string();
    return std::unexpected(logged(sync_preview_exit_error(output.exit_code, text)));
}

}  // namespace qb::subtitles
