/*
 * Has ffmpeg seek into a video, filter a single frame and write it as a PNG to standard output,
 * which is returned as bytes. comparison_frame_png finds out what the machine can do, hands that
 * to comparison_frame_args for the command line, and then judges the run by its exit code, signal
 * and output. When the run fails, the last line of ffmpeg's error output becomes the reason.
 */
#include "core/encode/comparison_frame.h"

#include <algorithm>

#include "core/encode/hdr_plan.h"
#include "core/encode/pass_args.h"
#include "core/support/text_lines.h"
#include "core/tools/tool_runner.h"
#include "core/utf8/utf8.h"

namespace qb::encode {

namespace {

bool needs_libplacebo(const std::optional<media::VideoTrack>& video) {
    return video && video->dovi && lacks_compatible_base_layer(*video->dovi);
}

// The last line of ffmpeg's error output (a "\r" before its "\n" dropped),
// trimmed; none when it wrote nothing.
std::optional<std::string> last_error_line(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    std::string_view text(bytes);
    // The closing line feed ends the last line; left in, rfind would stop at it and give an empty
    // line. "a\nb\n" gives "b".
    if (text.back() == '\n') text.remove_suffix(1);
    const auto start = text.rfind('\n');
    std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(support::trim_ascii_blanks(utf8::to_valid_utf8(line)));
}

}  // namespace

std::vector<std::string> comparison_frame_args(const std::string& path, std::int64_t offset_ms,
                                               const std::optional<media::VideoTrack>& video,
                                               const std::vector<std::string>& extra_filters,
                                               const std::optional<FrameSize>& size, bool libplacebo) {
    std::vector<std::string> device;
    std::vector<std::string> pre_scale;
    std::vector<std::string> post_scale;
    if (needs_libplacebo(video)) {
        // Such a picture is mapped on the graphics card or not at all.
        if (libplacebo) {
            device = vulkan_device_args();
            // This mapping goes ahead of the crop and scale filters, unlike the one below, which
            // follows them.
            pre_scale = libplacebo_filters(ToneTarget::Sdr);
        }
    } else if (video) {
        post_scale = tonemap_filters_for(&*video);
    }

    std::vector<std::string> filters = pre_scale;
    filters.insert(filters.end(), extra_filters.begin(), extra_filters.end());
    if (size) {
        filters.push_back("scale=" + std::to_string(size->first) + ":" + std::to_string(size->second) +
                          ":flags=lanczos");
    }
    filters.insert(filters.end(), post_scale.begin(), post_scale.end());
    // Stays last, so the PNG encoder gets 8-bit RGB whatever the filters before it put out.
    filters.emplace_back("format=rgb24");
    std::string chain;
    for (const auto& filter : filters) {
        // Commas join the filters into one chain that runs left to right; with a size of 1280 by
        // 720 and nothing else it reads "scale=1280:720:flags=lanczos,format=rgb24".
        if (!chain.empty()) chain += ',';
        chain += filter;
    }

    // The device arguments are global options and lead the command. "-ss" stands before "-i" so
    // that ffmpeg seeks in the input instead of decoding everything up to the offset; after "-i"
    // it would apply to the output.
    std::vector<std::string> args = device;
    push_args(args, {"-v", "error", "-ss", offset_seconds(std::max<std::int64_t>(offset_ms, 0)), "-i", path, "-an",
                     "-sn", "-vf", chain, "-frames:v", "1", "-c:v", "png", "-f", "image2", "-"});
    return args;
}

std::expected<std::string, std::string> comparison_frame_png(const tools::ToolPaths& tools, const std::string& path,
                                                             std::int64_t offset_ms,
                                                             const std::optional<media::VideoTrack>& video,
                                                             const std::vector<std::string>& extra_filters,
                                                             const std::optional<FrameSize>& size) {
    if (!tools.ffmpeg) return std::unexpected(std::string("ffmpeg not found — cannot show the comparison."));
    // The availability check is skipped for pictures that don't need libplacebo.
    const bool libplacebo = needs_libplacebo(video) && libplacebo_available(tools);
    auto run = tools::run_tool_output(
        {.program = *tools.ffmpeg,
         .args = comparison_frame_args(path, offset_ms, video, extra_filters, size, libplacebo)});
    if (!run) return std::unexpected("couldn't run ffmpeg for the comparison: " + run.error());
    // A zero exit code isn't enough: after a seek past the end ffmpeg can finish without writing a
    // frame, so empty output counts as a failure too.
    if (run->exit_code == 0 && !run->term_signal && !run->stdout_bytes.empty()) return std::move(run->stdout_bytes);
    return std::unexpected("couldn't take the comparison frame: " +
                           last_error_line(run->stderr_bytes).value_or("ffmpeg failed"));
}

}  // namespace qb::encode
