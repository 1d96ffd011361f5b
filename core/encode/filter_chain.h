#pragma once
// The video filters of an encode, in their fixed order: telecine removal,
// interlace detection and deinterlacing, deblocking, denoising, geometry
// (crop, square pixels, rotation, size, padding), the HDR filters the job
// builder hands in, sharpening, greyscale and burnt-in subtitles. Each
// element is one filter text (a few hold two joined by ","); the pass joins
// them with "," after "-vf".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encode/encode_options.h"
#include "core/encode/encode_settings.h"

namespace qb::encode {

// What the job builder has worked out for the file.
struct FilterChainInputs {
    // The detected crop "w:h:x:y", used when `crop_mode` is "auto".
    std::optional<std::string> auto_crop;
    // The subtitle file to draw onto the picture.
    std::optional<std::string> burn_in_file;
    // Present only when NLMeans runs on the graphics card: the pixel format
    // uploaded to it ("yuv420p" or "yuv420p10le").
    std::optional<std::string> vulkan_upload_format;
    // Tone mapping and the like, placed after the geometry.
    std::vector<std::string> hdr_tail_filters;
};

// The whole chain. Never fails: unknown values fall back to a member's
// default, and a custom text that fails `filter_param_is_safe` is replaced
// by the built-in form. `options` is the settings' typed reading.
std::vector<std::string> video_filter_chain(const EncodeSettings& settings, const EncodeOptions& options,
                                            const FilterChainInputs& inputs);

// Crop, square pixels, rotation, size and padding only (the comparison
// frames of a sample use these alone).
std::vector<std::string> geometry_filters(const EncodeSettings& settings, const EncodeOptions& options,
                                          const std::optional<std::string>& auto_crop);

enum class DenoiseDevice { GraphicsCard, Processor };
// The NLMeans parameters "s=…:p=…:r=…" for the options' preset and tune;
// the research size is smaller on the processor.
std::string nlmeans_params(const EncodeOptions& options, DenoiseDevice device);

// The subtitles filter that draws the file, its path escaped for both levels
// of ffmpeg's filter-graph parsing; none for a path holding ",", "[" or "]".
std::optional<std::string> burn_in_filter(std::string_view path);

}  // namespace qb::encode
