#pragma once
// HDR and Dolby Vision: whether an encode keeps the source's dynamic range,
// tone-maps it to standard dynamic range (on the processor with zscale and
// tonemap, or through libplacebo on a Vulkan graphics card), converts a
// Dolby Vision picture that has no compatible base layer, or refuses it.
// Also the two once-only Vulkan probes, the ffprobe of the pixel format the
// NLMeans Vulkan filter is fed, and the Dolby Vision muxing options of a
// copied video.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/encode/encode_options.h"
#include "core/media/media_model.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"

namespace qb::encode {

struct HdrPlan {
    // Before the whole filter chain.
    std::vector<std::string> front_filters;
    // Handed to the filter chain, which places them after the geometry.
    std::vector<std::string> tail_filters;
    // The sentence for the user.
    std::optional<std::string> message;
    // The passes need the Vulkan device options.
    bool on_vulkan = false;

    bool operator==(const HdrPlan&) const = default;
};

// What the machine offers a conversion.
struct HdrConversionTools {
    // libplacebo works on a hardware Vulkan device.
    bool libplacebo = false;
    // The side-data types ffmpeg knows.
    std::set<std::string> side_data_types;
};

// The plan for the first video track (none: the empty plan) written at
// `bit_depth`, or the Dolby Vision refusal. Runs the once-only probes it
// needs.
std::expected<HdrPlan, std::string> plan_hdr(const media::VideoTrack* track, BitDepth bit_depth,
                                             const tools::ToolPaths& tools);

// Whether the picture has to be converted (a Dolby Vision picture without a
// usable base layer, or HDR going into 8 bits): only then do the graphics
// card and the side-data types matter.
bool hdr_needs_conversion(const media::VideoTrack& track, BitDepth bit_depth);

// The same decision with what the machine offers given, so it runs no tool.
std::expected<HdrPlan, std::string> plan_hdr_with(const media::VideoTrack* track, BitDepth bit_depth,
                                                  const HdrConversionTools& machine);

// The refusal of a Dolby Vision picture that can't be re-encoded here, for
// the queue to give before a file is queued; nothing otherwise.
std::optional<std::string> dolby_vision_blocker(const std::vector<media::VideoTrack>& video_tracks,
                                                VideoEncoder encoder, const tools::ToolPaths& tools);
std::optional<std::string> dolby_vision_blocker_with(const std::vector<media::VideoTrack>& video_tracks,
                                                     VideoEncoder encoder, const HdrConversionTools& machine);
std::string dolby_vision_needs_vulkan_message(const media::DoviConfig& config);

// The Dolby Vision picture only looks right with its metadata applied.
bool lacks_compatible_base_layer(const media::DoviConfig& config);
// The transfer the picture really has: its tag, or what its Dolby Vision
// record implies; empty for none.
std::string effective_transfer(const media::VideoTrack& track);
// The dynamic range a transfer tag names: "HDR10" for "smpte2084", "HLG"
// for "arib-std-b67", empty for any other.
std::string hdr_kind(std::string_view transfer);

// Once per process: libplacebo works on a hardware Vulkan device (a software
// device does not count). Logs the answer at INFO.
bool libplacebo_available(const tools::ToolPaths& tools);
// Once per process: nlmeans_vulkan works on a hardware Vulkan device.
bool probe_nlmeans_vulkan(const tools::ToolPaths& tools);
// "yuv420p10le" or "yuv420p" for the source, none without NLMeans on Vulkan.
std::optional<std::string> nlmeans_upload_format(const tools::ToolPaths& tools, std::string_view source_path,
                                                 const support::Cancel& cancel = {});
// The upload format of a probed pixel-format answer.
std::string upload_format_for(std::string_view pix_fmt_answer);

std::vector<std::string> vulkan_device_args();
void push_args(std::vector<std::string>& command, const std::vector<std::string>& list);
// What a libplacebo conversion makes of the picture.
enum class ToneTarget {
    Sdr,    // 8-bit standard dynamic range (BT.709)
    Hdr10,  // 10-bit HDR10 (BT.2020, PQ)
};
std::vector<std::string> libplacebo_filters(ToneTarget target);
std::vector<std::string> cpu_tonemap_filters(std::string_view transfer);

// Once per process: the side-data type names ffmpeg's sidedata filter
// accepts (from its option help). Empty when ffmpeg can't be asked.
const std::set<std::string>& known_side_data_types(const tools::ToolPaths& tools);
// The type names in `help`, the text of "ffmpeg -h filter=sidedata".
std::set<std::string> side_data_types_in_help(std::string_view help);
// "sidedata=mode=delete:type=…" for each HDR side-data type this ffmpeg
// knows, in a fixed order; a type it doesn't know is left out, since naming
// it would fail the whole encode.
std::vector<std::string> strip_hdr_side_data_filters(const std::set<std::string>& known_types);

// The processor tone-mapping chain of a track, or empty.
std::vector<std::string> tonemap_filters_for(const media::VideoTrack* track);

}  // namespace qb::encode
