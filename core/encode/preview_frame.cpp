/*
 * Builds and runs one ffmpeg command that decodes a single frame, passes it through the encode's
 * own filters and hands back the image from standard output. The settings' filters run first, then
 * either libplacebo before the shrink or tone mapping after it, and any Vulkan device arguments
 * lead the command. The seek position for a place in the file is worked out separately from the
 * duration, and the caller passes it in.
 */
#include "core/encode/preview_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/encode/filter_chain.h"
#include "core/encode/hdr_plan.h"
#include "core/support/number_text.h"
#include "core/support/unicode_text.h"
#include "core/tools/tool_runner.h"
#include "core/utf8/utf8.h"

namespace qb::encode {

namespace {

constexpr std::size_t error_tail_characters = 300;

// The last `count` characters of the text.
std::string last_characters(std::string_view text, std::size_t count) {
    // Counts code points, not bytes, so the cut never splits a UTF-8 sequence. With 1000
    // characters and a count of 300, the byte length of the first 700 is skipped.
    const std::size_t total = support::code_point_count(text);
    if (total <= count) return std::string(text);
    return std::string(text.substr(support::first_code_points(text, total - count).size()));
}

}  // namespace

std::vector<std::string> preview_frame_args(const std::string& source_path, std::int64_t seek_ms,
                                            const std::vector<std::string>& filters) {
    std::string chain;
    for (const auto& filter : filters) {
        if (!chain.empty()) chain += ',';
        chain += filter;
    }
    // "-ss" stands before "-i", so ffmpeg seeks in the input instead of decoding everything up to
    // the frame. 1500 ms becomes 1.5, and a negative seek becomes 0.
    return {"-ss",       support::shortest_decimal(static_cast<double>(std::max<std::int64_t>(seek_ms, 0)) / 1000.0),
            "-i",        source_path,
            "-an",       "-sn",
            "-vf",       chain,
            "-frames:v", "1",
            "-q:v",      "5",
            "-f",        "image2",
            "-"};
}

std::expected<std::string, std::string> encode_preview_frame(const tools::ToolPaths& tools,
                                                             const std::string& source_path, std::int64_t seek_ms,
                                                             const std::optional<EncodeSettings>& settings,
                                                             const std::optional<std::string>& auto_crop,
                                                             const std::optional<media::VideoTrack>& video) {
    if (!tools.ffmpeg) {
        return std::unexpected(std::string(
            "ffmpeg not found — cannot generate a preview. Ensure QuillBarrow's bundled copy is present, or install "
            "ffmpeg."));
    }
    // Filled exactly when `settings` is, which is what lets the filter step below dereference both
    // after testing only `settings`.
    std::optional<EncodeOptions> options;
    if (settings) options = read_encode_options(*settings);
    std::optional<std::string> nlmeans_format;
    if (options && options->denoise == Denoise::Nlmeans && options->denoise_preset != DenoisePreset::Custom) {
        nlmeans_format = nlmeans_upload_format(tools, source_path);
    }

    std::vector<std::string> device;
    std::vector<std::string> pre_scale;
    std::vector<std::string> post_scale;
    if (video) {
        if (video->dovi && lacks_compatible_base_layer(*video->dovi)) {
            if (libplacebo_available(tools)) {
                pre_scale = libplacebo_filters(ToneTarget::Sdr);
                device = vulkan_device_args();
            }
        } else {
            post_scale = tonemap_filters_for(&*video);
        }
    }
    // Both libplacebo and the nlmeans upload need a Vulkan device; the emptiness test keeps its
    // arguments from being given twice.
    if (device.empty() && nlmeans_format) device = vulkan_device_args();

    std::vector<std::string> filters;
    if (settings) {
        filters =
            video_filter_chain(*settings, *options, {.auto_crop = auto_crop, .vulkan_upload_format = nlmeans_format});
    }
    filters.insert(filters.end(), pre_scale.begin(), pre_scale.end());
    // Never enlarges: 1920x1080 becomes 960x540, while a 640-wide picture keeps its width. The -2
    // keeps the aspect ratio with an even height. Tone mapping comes after this, so it works on
    // the smaller picture.
    filters.emplace_back("scale='min(960,iw)':'-2'");
    filters.insert(filters.end(), post_scale.begin(), post_scale.end());

    std::vector<std::string> args = device;
    auto frame_args = preview_frame_args(source_path, seek_ms, filters);
    args.insert(args.end(), frame_args.begin(), frame_args.end());
    auto run = tools::run_tool_output({.program = *tools.ffmpeg, .args = std::move(args)});
    if (!run) return std::unexpected(std::move(run.error()));
    // A clean exit with no bytes also counts as failure, since ffmpeg can succeed without having
    // written a frame.
    if (run->exit_code == 0 && !run->stdout_bytes.empty()) return std::move(run->stdout_bytes);
    return std::unexpected("could not extract a preview frame: " +
                           last_characters(utf8::to_valid_utf8(run->stderr_bytes), error_tail_characters));
}

std::int64_t preview_seek_ms(std::int64_t duration_ms, std::uint64_t index) {
    // The half step aims at the middle of each tenth: index 0 of 100000 ms gives 5000. From index
    // 10 on, the 0.98 cap holds the seek short of the end.
    const double share = std::min((static_cast<double>(index) + 0.5) / 10.0, 0.98);
    const double seek = std::trunc(static_cast<double>(duration_ms) * share);
    if (std::isnan(seek)) return 0;
    // The limits are compared as doubles before the cast, because casting an out-of-range double
    // to an integer is undefined.
    if (seek >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (seek <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(seek);
}

}  // namespace qb::encode
