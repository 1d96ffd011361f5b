/*
 * Decides how an encode treats HDR and Dolby Vision video, and finds out whether ffmpeg can do the
 * work on a graphics card. The decisions in plan_hdr_with and dolby_vision_blocker_with depend
 * only on their arguments; plan_hdr and dolby_vision_blocker wrap them and supply what the machine
 * can do. The wrappers probe only when the answer matters, because a probe starts ffmpeg. Probe
 * results sit in function statics filled once per process, so the tool paths of the first call
 * decide for all later ones. The filter builders return lists that are joined with commas.
 */
#include "core/encode/hdr_plan.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "core/encode/encode_options.h"
#include "core/encode/encode_run_helpers.h"
#include "core/log/diagnostics_log.h"
#include "core/support/text_fill.h"
#include "core/tools/tool_runner.h"

namespace qb::encode {

namespace {

using support::fill;

// Names as ffmpeg's sidedata filter spells them. Not every ffmpeg has to know them all, so they
// are matched against its help before use.
constexpr std::array<std::string_view, 6> hdr_side_data = {
    "MASTERING_DISPLAY_METADATA", "CONTENT_LIGHT_LEVEL", "DYNAMIC_HDR_PLUS",
    "DYNAMIC_HDR_VIVID",          "DOVI_METADATA",       "DOVI_RPU_BUFFER"};

// The result is a view into `text`, so it lives no longer than the text does.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

// An empty answer means "not HDR", and callers use it as that test.
std::string hdr_kind(std::string_view transfer) {
    if (transfer == "smpte2084") return "HDR10";
    if (transfer == "arib-std-b67") return "HLG";
    return {};
}

namespace {

// Names the picture left once the Dolby Vision layer is dropped. Profile 7 is settled first
// because its base layer is HDR10 whatever its compatibility id says.
std::string base_kind(const media::DoviConfig& config) {
    if (config.dv_profile == 7) return "HDR10";
    switch (config.dv_bl_signal_compatibility_id) {
    case 2: return "SDR";
    case 4: return "HLG";
    default: return "HDR10";
    }
}

// Runs a one-frame test encode through the Vulkan filter text; true only
// when it works on a graphics card.
bool vulkan_filter_works(const tools::ToolPaths& tools, const std::string& filters) {
    if (!tools.ffmpeg) return false;
    // The verbose level is needed for the check at the end: ffmpeg names the chosen device and its
    // kind only at that level, and at "error" a software device would pass unnoticed.
    tools::ToolCommand command{*tools.ffmpeg, {"-hide_banner", "-loglevel", "verbose"}, {}, {}, {}};
    push_args(command.args, vulkan_device_args());
    // The input is a generated grey picture and the output is discarded, so the probe needs no
    // media file and leaves none behind.
    push_args(command.args, {"-f", "lavfi", "-i", "color=c=gray:s=256x256:d=0.1", "-frames:v", "1", "-vf", filters,
                             "-f", "null", "/dev/null"});
    const auto out = tools::run_tool_output(command);
    if (!out || out->exit_code != 0) return false;
    // A software rasteriser (lavapipe, SwiftShader) runs the filters far
    // slower than the processor path; it doesn't count as a device.
    return out->stderr_bytes.find("(software)") == std::string::npos;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += ',';
        text += item;
    }
    return text;
}

}  // namespace

// Creates the device and makes it the one hwupload uses; both options have to carry the same name.
std::vector<std::string> vulkan_device_args() { return {"-init_hw_device", "vulkan=qbk", "-filter_hw_device", "qbk"}; }

// `list` must not be `command` itself: a vector can't insert its own range.
void push_args(std::vector<std::string>& command, const std::vector<std::string>& list) {
    command.insert(command.end(), list.begin(), list.end());
}

// The picture goes up to the card, is converted there and comes back. libplacebo's output format
// and the format after hwdownload must agree, so both are filled from the same variable: yuv420p
// for SDR, yuv420p10le for HDR10.
std::vector<std::string> libplacebo_filters(ToneTarget target) {
    const bool to_8bit = target == ToneTarget::Sdr;
    const std::string_view tags = to_8bit ? "colorspace=bt709:color_primaries=bt709:color_trc=bt709"
                                          : "colorspace=bt2020nc:color_primaries=bt2020:color_trc=smpte2084";
    const std::string_view format = to_8bit ? "yuv420p" : "yuv420p10le";
    return {"hwupload", fill("libplacebo={}:range=tv:format={}", {tags, format}), "hwdownload",
            fill("format={}", {format})};
}

// The order matters: tone mapping needs linear light in floating point, so the transfer is undone
// first and the BT.709 curve applied only afterwards. `transfer` is named as the input curve
// because the frames themselves may carry no such tag, as when effective_transfer derived it from
// the Dolby Vision data.
std::vector<std::string> cpu_tonemap_filters(std::string_view transfer) {
    return {fill("zscale=tin={}:t=linear:npl=100", {transfer}),
            "format=gbrpf32le",
            "zscale=p=bt709",
            "tonemap=tonemap=hable:desat=0",
            "zscale=t=bt709:m=bt709:r=tv",
            "format=yuv420p"};
}

std::set<std::string> side_data_types_in_help(std::string_view help) {
    // The option help lists the accepted names under "type", one a line:
    // an indented upper-case name followed by its number.
    std::set<std::string> names;
    bool in_type = false;
    std::size_t start = 0;
    // "<=" together with end + 1 lets the last line be read without a newline and still ends the
    // loop, as `start` then passes the size.
    while (start <= help.size()) {
        auto end = help.find('\n', start);
        if (end == std::string_view::npos) end = help.size();
        const std::string_view line = help.substr(start, end - start);
        start = end + 1;
        const std::string_view text = trim(line);
        // Values listed under earlier options are ignored until this line is met.
        if (text.starts_with("type ")) {
            in_type = true;
            continue;
        }
        if (!in_type) continue;
        const auto space = text.find(' ');
        const std::string_view name = text.substr(0, space);
        const bool is_name = !name.empty() && std::ranges::all_of(name, [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
        // Value names are indented by at least five spaces. "     DOVI_METADATA" is taken, while a
        // shallower or lower-case line starts another option and ends the list. Blank lines don't
        // end it.
        if (!is_name || line.size() < 5 || line.substr(0, 5) != "     ") {
            if (!text.empty()) in_type = false;
            continue;
        }
        names.insert(std::string(name));
    }
    return names;
}

// Stays empty when ffmpeg is absent or its help fails, and then no side data is stripped. The
// reference stays valid for the life of the process.
const std::set<std::string>& known_side_data_types(const tools::ToolPaths& tools) {
    static std::once_flag once;
    static std::set<std::string> types;
    std::call_once(once, [&tools] {
        if (!tools.ffmpeg) return;
        const auto out =
            tools::run_tool_output({.program = *tools.ffmpeg, .args = {"-hide_banner", "-h", "filter=sidedata"}});
        if (!out || out->exit_code != 0) return;
        // Both streams are searched, so it doesn't matter which one the help is printed to.
        types = side_data_types_in_help(out->stdout_bytes + out->stderr_bytes);
    });
    return types;
}

std::vector<std::string> strip_hdr_side_data_filters(const std::set<std::string>& known_types) {
    std::vector<std::string> filters;
    for (auto type : hdr_side_data) {
        // A type this ffmpeg doesn't know would make it reject the whole filter chain, so such
        // types are left out.
        if (known_types.contains(std::string(type))) filters.push_back(fill("sidedata=mode=delete:type={}", {type}));
    }
    return filters;
}

// True when the picture is wrong without Dolby Vision processing: always for profile 5, never for
// 7, and for the others when the compatibility id is 0. Profile 8 with id 1 has a usable HDR10
// base.
bool lacks_compatible_base_layer(const media::DoviConfig& config) {
    return config.dv_profile == 5 || (config.dv_profile != 7 && config.dv_bl_signal_compatibility_id == 0);
}

// The track's own tag wins. Only when it is empty is the curve derived from the Dolby Vision data;
// an SDR base (id 2) gives an empty answer, which hdr_kind reads as "not HDR".
std::string effective_transfer(const media::VideoTrack& track) {
    if (!track.color_transfer.empty()) return track.color_transfer;
    if (!track.dovi) return {};
    const auto& dv = *track.dovi;
    if (dv.dv_profile == 7 || dv.dv_bl_signal_compatibility_id == 1 || dv.dv_bl_signal_compatibility_id == 6) {
        return "smpte2084";
    }
    if (dv.dv_bl_signal_compatibility_id == 4) return "arib-std-b67";
    return {};
}

std::string dolby_vision_needs_vulkan_message(const media::DoviConfig& config) {
    return fill(
        "This video is {}, whose colours only look right on a Dolby Vision player. Re-encoding it needs a graphics "
        "card ffmpeg can use through Vulkan, to convert it to HDR10, and none was found. Choose Passthrough to keep "
        "the video as it is.",
        {dolby_vision_label(config)});
}

// Fails in one case only: Dolby Vision without a usable base layer and no libplacebo. A null track
// gives an empty plan, as does HDR kept at a higher bit depth without Dolby Vision.
std::expected<HdrPlan, std::string> plan_hdr_with(const media::VideoTrack* track, BitDepth bit_depth,
                                                  const HdrConversionTools& machine) {
    HdrPlan plan;
    if (track == nullptr) return plan;
    const bool to_8bit = bit_depth == BitDepth::Eight;
    // Has to come before the transfer check: such a track may also be tagged smpte2084, and would
    // then be tone-mapped as if it were ordinary HDR10. The processor filters can't convert these
    // colours, so there is no fallback.
    if (track->dovi && lacks_compatible_base_layer(*track->dovi)) {
        if (!machine.libplacebo) return std::unexpected(dolby_vision_needs_vulkan_message(*track->dovi));
        plan.front_filters = libplacebo_filters(to_8bit ? ToneTarget::Sdr : ToneTarget::Hdr10);
        // HDR metadata left on an SDR picture could make a player treat it as HDR. The HDR10
        // output isn't stripped.
        if (to_8bit) push_args(plan.front_filters, strip_hdr_side_data_filters(machine.side_data_types));
        plan.on_vulkan = true;
        const std::string label = dolby_vision_label(*track->dovi);
        plan.message = to_8bit ? fill(
                                     "This video is {}, whose colours only look right on a Dolby Vision player. "
                                     "It's converted to standard dynamic range (SDR) as it's encoded, since 8-bit "
                                     "video can't carry HDR, so it looks right everywhere.",
                                     {label})
                               : fill(
                                     "This video is {}, whose colours only look right on a Dolby Vision player. "
                                     "It's converted to HDR10 as it's encoded, so it looks right everywhere; the "
                                     "Dolby Vision itself isn't kept.",
                                     {label});
        return plan;
    }
    const std::string transfer = effective_transfer(*track);
    const std::string kind = hdr_kind(transfer);
    if (!kind.empty() && to_8bit) {
        // Unlike the case above, the processor can do this conversion too, so a missing graphics
        // card isn't an error.
        if (machine.libplacebo) {
            plan.tail_filters = libplacebo_filters(ToneTarget::Sdr);
            plan.on_vulkan = true;
        } else {
            plan.tail_filters = cpu_tonemap_filters(transfer);
        }
        push_args(plan.tail_filters, strip_hdr_side_data_filters(machine.side_data_types));
        if (track->dovi) {
            plan.message = fill(
                "This video is {}. 8-bit video can't carry HDR, so it's converted to standard dynamic "
                "range (SDR) as it's encoded; neither {} nor the Dolby Vision is kept. Choose "
                "Passthrough to keep both, or set Bit depth to 10 to keep {}.",
                {dolby_vision_label(*track->dovi), kind, kind});
        } else {
            plan.message = fill(
                "This video is {}. 8-bit video can't carry HDR, so it's converted to standard dynamic "
                "range (SDR) as it's encoded, and looks right on any screen. Set Bit depth to 10 to "
                "keep {}.",
                {kind, kind});
        }
        return plan;
    }
    // Reached when the base layer can be encoded as it stands: no filters are added, only the
    // message.
    if (track->dovi) {
        plan.message = fill(
            "This video is {}. Re-encoding keeps its {} picture, which is what players without Dolby "
            "Vision show, but not the Dolby Vision itself. Choose Passthrough to keep it.",
            {dolby_vision_label(*track->dovi), base_kind(*track->dovi)});
    }
    return plan;
}

// Must cover every case in which plan_hdr_with reads `machine`. For a case missed here, plan_hdr
// would pass empty tools and the plan would be made as if there were no graphics card.
bool hdr_needs_conversion(const media::VideoTrack& track, BitDepth bit_depth) {
    return (track.dovi && lacks_compatible_base_layer(*track.dovi)) ||
           (!hdr_kind(effective_transfer(track)).empty() && bit_depth == BitDepth::Eight);
}

std::expected<HdrPlan, std::string> plan_hdr(const media::VideoTrack* track, BitDepth bit_depth,
                                             const tools::ToolPaths& tools) {
    if (track == nullptr) return HdrPlan{};
    // Ordinary video leaves here without starting ffmpeg.
    if (!hdr_needs_conversion(*track, bit_depth)) return plan_hdr_with(track, bit_depth, {});
    return plan_hdr_with(track, bit_depth,
                         {.libplacebo = libplacebo_available(tools), .side_data_types = known_side_data_types(tools)});
}

// Looks at the first video track only. Copying is never blocked, since it leaves the colours
// untouched.
std::optional<std::string> dolby_vision_blocker_with(const std::vector<media::VideoTrack>& video_tracks,
                                                     VideoEncoder encoder, const HdrConversionTools& machine) {
    if (video_tracks.empty() || encoder == VideoEncoder::Copy) return std::nullopt;
    const auto& dovi = video_tracks.front().dovi;
    if (!dovi || !lacks_compatible_base_layer(*dovi) || machine.libplacebo) return std::nullopt;
    return dolby_vision_needs_vulkan_message(*dovi);
}

std::optional<std::string> dolby_vision_blocker(const std::vector<media::VideoTrack>& video_tracks,
                                                VideoEncoder encoder, const tools::ToolPaths& tools) {
    if (video_tracks.empty() || encoder == VideoEncoder::Copy) return std::nullopt;
    const auto& dovi = video_tracks.front().dovi;
    // Repeats the other function's tests so that the Vulkan probe runs only for a track that could
    // be blocked.
    if (!dovi || !lacks_compatible_base_layer(*dovi)) return std::nullopt;
    return dolby_vision_blocker_with(video_tracks, encoder, {.libplacebo = libplacebo_available(tools)});
}

// Concurrent first calls wait for one probe. Without ffmpeg the answer stays false for the whole
// process and nothing is logged.
bool libplacebo_available(const tools::ToolPaths& tools) {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [&tools] {
        if (!tools.ffmpeg) return;
        // Starts from 10-bit frames and tries only the HDR10 form; its answer stands for the SDR
        // form as well.
        std::vector<std::string> filters = {"format=yuv420p10le"};
        push_args(filters, libplacebo_filters(ToneTarget::Hdr10));
        available = vulkan_filter_works(tools, joined(filters));
        log::log_line(log::Level::Info,
                      fill("HDR conversion (libplacebo) {}",
                           {available ? "runs on the graphics card (Vulkan)"
                                      : "is unavailable (no Vulkan device ffmpeg can use); tone-mapping "
                                        "runs on the processor"}));
    });
    return available;
}

bool probe_nlmeans_vulkan(const tools::ToolPaths& tools) {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [&tools] {
        if (!tools.ffmpeg) return;
        // Also fails on an ffmpeg that lacks the nlmeans_vulkan filter, as it then exits with an
        // error.
        available = vulkan_filter_works(tools, "format=yuv420p,hwupload,nlmeans_vulkan,hwdownload,format=yuv420p");
        log::log_line(log::Level::Info,
                      fill("NLMeans denoise runs on the {}",
                           {available ? "graphics card (Vulkan)" : "processor (no Vulkan device ffmpeg can use)"}));
    });
    return available;
}

// Reduces ffprobe's pixel format to one of two upload formats. "yuv420p10le,\n" loses its newline
// and then its comma, and the "10" in it selects yuv420p10le; "yuv420p12le" is lowered to the
// same, and "yuv444p" becomes yuv420p.
std::string upload_format_for(std::string_view answer) {
    std::string_view text = trim(answer);
    while (text.ends_with(',')) text.remove_suffix(1);
    text = trim(text);
    if (text.empty()) return "yuv420p";
    for (std::string_view depth : {"10", "12", "14", "16"}) {
        if (text.find(depth) != std::string_view::npos) return "yuv420p10le";
    }
    return "yuv420p";
}

std::optional<std::string> nlmeans_upload_format(const tools::ToolPaths& tools, std::string_view source_path,
                                                 const support::Cancel& cancel) {
    if (!probe_nlmeans_vulkan(tools)) return std::nullopt;
    // From here on the card is known to work, so a missing or failed ffprobe costs only the 10-bit
    // upload, not the graphics card path.
    if (!tools.ffprobe) return "yuv420p";
    const auto out =
        tools::run_tool_cancellable({.program = *tools.ffprobe,
                                     .args = {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "stream=pix_fmt", "-of", "csv=p=0", std::string(source_path)}},
                                    cancel);
    if (!out || out->exit_code != 0) return "yuv420p";
    return upload_format_for(out->stdout_bytes);
}

// Uses the processor filters whatever the machine offers, and doesn't look at bit depth. Dolby
// Vision without a usable base layer gets no filters, because zscale would misread its colours.
std::vector<std::string> tonemap_filters_for(const media::VideoTrack* track) {
    if (track == nullptr) return {};
    if (track->dovi && lacks_compatible_base_layer(*track->dovi)) return {};
    const std::string transfer = effective_transfer(*track);
    if (!hdr_kind(transfer).empty()) return cpu_tonemap_filters(transfer);
    return {};
}

}  // namespace qb::encode
