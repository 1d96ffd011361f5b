/*
 * Turns an encode's settings into an ordered list of ffmpeg video filter texts. video_filter_chain
 * fixes the order: small helpers append to one shared vector, and geometry_filters builds a list
 * of its own that is then moved in. The typed options choose the branches, while the raw settings
 * supply sizes and custom texts. A custom text from the settings enters a filter only after
 * filter_param_is_safe or crop_rect_is_valid has accepted it. No state is kept between calls.
 */
#include "core/encode/filter_chain.h"

#include <array>

#include "core/encode/encode_options.h"
#include "core/encode/encoder_option_safety.h"
#include "core/support/text_fill.h"

namespace qb::encode {

namespace {

using support::fill;

// Off shares Medium's values only to complete the switch: video_filter_chain adds no deblock
// filter for Off and so doesn't ask.
std::string_view deblock_value(Deblock deblock) {
    switch (deblock) {
    case Deblock::UltraLight: return "filter=weak:alpha=0.05:beta=0.02:gamma=0.02:delta=0.02";
    case Deblock::Light: return "filter=weak:alpha=0.098:beta=0.05:gamma=0.05:delta=0.05";
    case Deblock::Strong: return "filter=strong:alpha=0.2:beta=0.1:gamma=0.1:delta=0.1";
    case Deblock::Stronger: return "filter=strong:alpha=0.4:beta=0.2:gamma=0.2:delta=0.2";
    case Deblock::VeryStrong: return "filter=strong:alpha=0.6:beta=0.3:gamma=0.3:delta=0.3";
    case Deblock::Off:
    case Deblock::Medium: break;
    }
    return "filter=strong:alpha=0.098:beta=0.05:gamma=0.05:delta=0.05";
}

// Custom lands on the Medium numbers, which append_denoise relies on when a custom text is turned
// away.
std::string_view hqdn3d_value(DenoisePreset preset) {
    switch (preset) {
    case DenoisePreset::UltraLight: return "2:1:2:3";
    case DenoisePreset::Light: return "4:2:4:3";
    case DenoisePreset::Strong: return "8:6:8:9";
    case DenoisePreset::Medium:
    case DenoisePreset::Custom: break;
    }
    return "4:3:6:4.5";
}

struct LimitBox {
    ResolutionLimit limit;
    int width;
    int height;
};

// Searched by `limit`, not by position. A limit without a row here leaves the picture size alone.
constexpr std::array<LimitBox, 7> limits = {{
    {ResolutionLimit::Uhd8k, 7680, 4320},
    {ResolutionLimit::Uhd4k, 3840, 2160},
    {ResolutionLimit::Qhd1440p, 2560, 1440},
    {ResolutionLimit::Hd1080p, 1920, 1080},
    {ResolutionLimit::Hd720p, 1280, 720},
    {ResolutionLimit::Sd576p, 720, 576},
    {ResolutionLimit::Sd480p, 720, 480},
}};

void append_telecine(const EncodeSettings& settings, const EncodeOptions& options, std::vector<std::string>& chain) {
    if (options.detelecine == Detelecine::Default) {
        chain.emplace_back("detelecine");
    } else if (options.detelecine == Detelecine::Custom) {
        // A custom text that is turned away still gets telecine removed, with the filter's own
        // defaults.
        chain.push_back(filter_param_is_safe(settings.detelecine_custom) ? "detelecine=" + settings.detelecine_custom
                                                                         : "detelecine");
    }
}

// idet has to come before the deinterlacer: it marks frames as interlaced or progressive, and
// "deint=interlaced" then changes only the marked ones. With detection off, every frame is
// deinterlaced.
void append_deinterlace(const EncodeSettings& settings, const EncodeOptions& options, std::vector<std::string>& chain) {
    if (!options.deinterlace) return;
    const InterlaceDetect detect = options.interlace_detect;
    switch (detect) {
    case InterlaceDetect::Default: chain.emplace_back("idet=intl_thres=1.04:prog_thres=1.5:rep_thres=3"); break;
    case InterlaceDetect::Fast:
        chain.emplace_back("idet=intl_thres=1.04:prog_thres=1.5:rep_thres=3:half_life=1");
        break;
    case InterlaceDetect::LessSensitive: chain.emplace_back("idet=intl_thres=2.0:prog_thres=2.5:rep_thres=4"); break;
    case InterlaceDetect::Custom:
        // A rejected text leaves idet out altogether; the deinterlacer then goes by the flags the
        // frames arrive with.
        if (filter_param_is_safe(settings.interlace_detect_custom)) {
            chain.push_back("idet=" + settings.interlace_detect_custom);
        }
        break;
    case InterlaceDetect::Off:
    case InterlaceDetect::Other: break;
    }
    chain.push_back(fill("{}=mode=send_{}:deint={}", {options.deinterlace->filter, options.deinterlace->rate,
                                                      detect == InterlaceDetect::Off ? "all" : "interlaced"}));
}

}  // namespace

// Strength comes from the preset, patch and research size from the tune. Sprite with the Medium
// preset gives "s=3.0:p=5:r=7" on the graphics card and "s=3.0:p=5:r=3" on the processor.
std::string nlmeans_params(const EncodeOptions& options, DenoiseDevice device) {
    std::string_view strength = "s=3.0";
    switch (options.denoise_preset) {
    case DenoisePreset::UltraLight: strength = "s=1.0"; break;
    case DenoisePreset::Light: strength = "s=2.0"; break;
    case DenoisePreset::Strong: strength = "s=6.0"; break;
    case DenoisePreset::Medium:
    case DenoisePreset::Custom: break;
    }
    int patch = 7;
    int research = 15;
    switch (options.denoise_tune) {
    case DenoiseTune::Grain:
    case DenoiseTune::Tape:
    case DenoiseTune::Animation: patch = 9; break;
    case DenoiseTune::Sprite:
        patch = 5;
        research = 7;
        break;
    case DenoiseTune::HighMotion: research = 9; break;
    case DenoiseTune::None:
    case DenoiseTune::Film: break;
    }
    // Must stay after the tune switch, as it overrides the tune's choice. The work grows with the
    // square of this size: 15 means 225 positions compared per pixel, 3 means 9.
    if (device == DenoiseDevice::Processor) research = 3;
    return support::fill_values("{}:p={}:r={}", strength, patch, research);
}

namespace {

void append_denoise(const EncodeSettings& settings, const EncodeOptions& options, const FilterChainInputs& inputs,
                    std::vector<std::string>& chain) {
    const Denoise denoise = options.denoise;
    const bool custom_preset = options.denoise_preset == DenoisePreset::Custom;
    if (denoise == Denoise::Hqdn3d) {
        const bool custom = custom_preset && filter_param_is_safe(settings.denoise_custom);
        chain.push_back("hqdn3d=" +
                        (custom ? settings.denoise_custom : std::string(hqdn3d_value(options.denoise_preset))));
    } else if (denoise == Denoise::Nlmeans) {
        // A custom text runs on the processor filter even when an upload format is present. One
        // that is turned away ends in the last branch, also on the processor, with Medium
        // strength.
        if (custom_preset && filter_param_is_safe(settings.denoise_custom)) {
            chain.push_back("nlmeans=" + settings.denoise_custom);
        } else if (!custom_preset && inputs.vulkan_upload_format) {
            const std::string& format = *inputs.vulkan_upload_format;
            // The frame is put into the upload format before hwupload, and the same format is
            // named after hwdownload so that ffmpeg knows what to read back. All five filters form
            // one element, so nothing can be placed between them.
            chain.push_back(fill("format={},hwupload,nlmeans_vulkan={},hwdownload,format={}",
                                 {format, nlmeans_params(options, DenoiseDevice::GraphicsCard), format}));
        } else {
            chain.push_back("nlmeans=" + nlmeans_params(options, DenoiseDevice::Processor));
        }
    }
}

}  // namespace

std::vector<std::string> geometry_filters(const EncodeSettings& settings, const EncodeOptions& options,
                                          const std::optional<std::string>& auto_crop) {
    std::vector<std::string> chain;
    const CropMode crop = options.crop_mode;
    // Cropping comes first because the rectangle is measured in source pixels, before any scaling
    // or rotation. An invalid manual rectangle means no crop; the detected one isn't used in its
    // place.
    if (crop == CropMode::Manual) {
        if (crop_rect_is_valid(settings.crop_rect)) chain.push_back("crop=" + settings.crop_rect);
    } else if (crop == CropMode::Auto && auto_crop) {
        chain.push_back("crop=" + *auto_crop);
    }

    const bool fill_pad = options.pad_mode == PadMode::Fill;
    // Padding to a fixed frame counts on square pixels, so Fill forces them whatever the
    // anamorphic setting says.
    const bool square_pixels = options.anamorphic == Anamorphic::Off || fill_pad;
    if (square_pixels) {
        // Widens the picture by its pixel shape and rounds down to an even width: 720 wide at
        // 32:27 is 853.3, so 852. The rounding leaves the ratio slightly off 1, which setsar then
        // makes exact.
        chain.emplace_back("scale=trunc(iw*sar/2)*2:ih");
        chain.emplace_back("setsar=1");
    }

    // Rotation precedes sizing, so the width, height and limits below apply to the picture as it
    // will be seen. Two quarter turns make the half turn.
    switch (options.rotate) {
    case Rotation::Clockwise90: chain.emplace_back("transpose=1"); break;
    case Rotation::Anticlockwise90: chain.emplace_back("transpose=2"); break;
    case Rotation::UpsideDown: chain.emplace_back("transpose=2,transpose=2"); break;
    case Rotation::None: break;
    }

    const bool width_set = settings.width > 0;
    const bool height_set = settings.height > 0;
    bool sized = false;
    // An explicit width or height takes precedence over the resolution limit. Both together
    // without Fill stretch the picture to exactly that size.
    if (width_set && height_set) {
        if (fill_pad) {
            // Fits the picture inside the frame, then centres it: 1440x1080 into 1280x720 becomes
            // 960x720 with 160 pixels added on each side.
            chain.push_back(
                support::fill_values("scale=w={}:h={}:force_original_aspect_ratio=decrease:force_divisible_by=2",
                                     settings.width, settings.height));
            chain.push_back(support::fill_values("pad={}:{}:(ow-iw)/2:(oh-ih)/2", settings.width, settings.height));
        } else {
            chain.push_back(support::fill_values("scale={}:{}", settings.width, settings.height));
        }
        sized = true;
    } else if (width_set) {
        // -2 lets ffmpeg work out the other side from the aspect ratio, as a multiple of 2.
        chain.push_back(support::fill_values("scale={}:-2", settings.width));
        sized = true;
    } else if (height_set) {
        chain.push_back(support::fill_values("scale=-2:{}", settings.height));
        sized = true;
    } else {
        for (const auto& box : limits) {
            if (box.limit != options.resolution_limit) continue;
            // Without upscaling the box shrinks to the picture: 1280x720 under the 1080p limit
            // stays 1280x720. The quotes keep the comma inside min() from ending the filter.
            const std::string w =
                settings.allow_upscaling ? std::to_string(box.width) : support::fill_values("'min({},iw)'", box.width);
            const std::string h = settings.allow_upscaling ? std::to_string(box.height)
                                                           : support::fill_values("'min({},ih)'", box.height);
            chain.push_back(fill("scale=w={}:h={}:force_original_aspect_ratio=decrease:force_divisible_by=2", {w, h}));
            // Pads to the full box even when the picture wasn't enlarged, so that 1280x720 sits in
            // the middle of 1920x1080.
            if (fill_pad) chain.push_back(support::fill_values("pad={}:{}:(ow-iw)/2:(oh-ih)/2", box.width, box.height));
            sized = true;
            break;
        }
    }
    // Scaling adjusts the pixel ratio to keep the displayed shape, so it has to be set to 1 again.
    // When anamorphic pixels are kept, the adjusted ratio must stay.
    if (sized && square_pixels) chain.emplace_back("setsar=1");
    return chain;
}

std::optional<std::string> burn_in_filter(std::string_view path) {
    if (path.find_first_of(",[]") != std::string_view::npos) return std::nullopt;
    // First the option value (where "'", "\" and ":" are special), then the
    // filter-graph description (where "\", "'", "[", "]", "," and ";" are).
    std::string value;
    for (char c : path) {
        if (c == '\'' || c == '\\' || c == ':') value += '\\';
        value += c;
    }
    // ffmpeg undoes the graph level first, so it is applied last and also escapes the backslashes
    // just added: "it's:1" becomes "it\'s\:1" and then "it\\\'s\\:1".
    std::string graph;
    for (char c : value) {
        if (c == '\\' || c == '\'' || c == ';') graph += '\\';
        graph += c;
    }
    return "subtitles=filename=" + graph;
}

std::vector<std::string> video_filter_chain(const EncodeSettings& settings, const EncodeOptions& options,
                                            const FilterChainInputs& inputs) {
    std::vector<std::string> chain;
    append_telecine(settings, options, chain);
    append_deinterlace(settings, options, chain);
    if (options.deblock != Deblock::Off) chain.push_back(fill("deblock={}", {deblock_value(options.deblock)}));
    // Deblocking and denoising work on the source pixels, before scaling blends block edges and
    // noise into their neighbours.
    append_denoise(settings, options, inputs, chain);
    for (auto& filter : geometry_filters(settings, options, inputs.auto_crop)) chain.push_back(std::move(filter));
    for (const auto& filter : inputs.hdr_tail_filters) chain.push_back(filter);
    switch (options.sharpen) {
    case Sharpen::Unsharp: chain.emplace_back("unsharp=5:5:0.8"); break;
    case Sharpen::Lapsharp: chain.emplace_back("unsharp=7:7:1.5"); break;
    case Sharpen::Off: break;
    }
    if (settings.grayscale) chain.emplace_back("format=gray");
    // Subtitles go last so that they are drawn at the final size and aren't cropped, rotated or
    // sharpened. A path that burn_in_filter turns away adds nothing to the chain.
    if (inputs.burn_in_file) {
        if (auto filter = burn_in_filter(*inputs.burn_in_file)) chain.push_back(std::move(*filter));
    }
    return chain;
}

}  // namespace qb::encode
