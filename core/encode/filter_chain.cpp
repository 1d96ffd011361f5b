#include "core/encode/filter_chain.h"

#include <array>

#include "core/encode/encode_options.h"
#include "core/encode/encoder_option_safety.h"
#include "core/support/text_fill.h"

namespace qb::encode {

namespace {

using support::fill;

std::string_view deblock_value(std::string_view deblock) {
    if (deblock == "ultralight") return "filter=weak:alpha=0.05:beta=0.02:gamma=0.02:delta=0.02";
    if (deblock == "light") return "filter=weak:alpha=0.098:beta=0.05:gamma=0.05:delta=0.05";
    if (deblock == "strong") return "filter=strong:alpha=0.2:beta=0.1:gamma=0.1:delta=0.1";
    if (deblock == "stronger") return "filter=strong:alpha=0.4:beta=0.2:gamma=0.2:delta=0.2";
    if (deblock == "verystrong") return "filter=strong:alpha=0.6:beta=0.3:gamma=0.3:delta=0.3";
    return "filter=strong:alpha=0.098:beta=0.05:gamma=0.05:delta=0.05";
}

std::string_view hqdn3d_value(std::string_view preset) {
    if (preset == "ultralight") return "2:1:2:3";
    if (preset == "light") return "4:2:4:3";
    if (preset == "strong") return "8:6:8:9";
    return "4:3:6:4.5";
}

struct LimitBox {
    std::string_view name;
    int width;
    int height;
};

constexpr std::array<LimitBox, 7> limits = {{
    {"8k", 7680, 4320},
    {"4k", 3840, 2160},
    {"1440p", 2560, 1440},
    {"1080p", 1920, 1080},
    {"720p", 1280, 720},
    {"576p", 720, 576},
    {"480p", 720, 480},
}};

void append_telecine(const EncodeSettings& settings, std::vector<std::string>& chain) {
    if (settings.detelecine == "default") {
        chain.emplace_back("detelecine");
    } else if (settings.detelecine == "custom") {
        chain.push_back(filter_param_is_safe(settings.detelecine_custom) ? "detelecine=" + settings.detelecine_custom
                                                                         : "detelecine");
    }
}

void append_deinterlace(const EncodeSettings& settings, std::vector<std::string>& chain) {
    const std::string& deinterlace = settings.deinterlace;
    const std::size_t underscore = deinterlace.find('_');
    if (deinterlace == "off" || underscore == std::string::npos) return;
    const std::string filter = deinterlace.substr(0, underscore);
    const std::string field_mode = deinterlace.substr(underscore + 1);

    const std::string& detect = settings.interlace_detect;
    if (detect == "default") {
        chain.emplace_back("idet=intl_thres=1.04:prog_thres=1.5:rep_thres=3");
    } else if (detect == "fast") {
        chain.emplace_back("idet=intl_thres=1.04:prog_thres=1.5:rep_thres=3:half_life=1");
    } else if (detect == "lesssensitive") {
        chain.emplace_back("idet=intl_thres=2.0:prog_thres=2.5:rep_thres=4");
    } else if (detect == "custom" && filter_param_is_safe(settings.interlace_detect_custom)) {
        chain.push_back("idet=" + settings.interlace_detect_custom);
    }
    chain.push_back(fill("{}=mode=send_{}:deint={}", {filter, field_mode, detect == "off" ? "all" : "interlaced"}));
}

void append_denoise(const EncodeSettings& settings, const FilterChainInputs& inputs, std::vector<std::string>& chain) {
    const Denoise denoise = denoise_of(settings.denoise);
    const bool custom_preset = denoise_preset_of(settings.denoise_preset) == DenoisePreset::Custom;
    if (denoise == Denoise::Hqdn3d) {
        const bool custom = custom_preset && filter_param_is_safe(settings.denoise_custom);
        chain.push_back("hqdn3d=" +
                        (custom ? settings.denoise_custom : std::string(hqdn3d_value(settings.denoise_preset))));
    } else if (denoise == Denoise::Nlmeans) {
        if (custom_preset && filter_param_is_safe(settings.denoise_custom)) {
            chain.push_back("nlmeans=" + settings.denoise_custom);
        } else if (!custom_preset && inputs.vulkan_upload_format) {
            const std::string& format = *inputs.vulkan_upload_format;
            chain.push_back(fill("format={},hwupload,nlmeans_vulkan={},hwdownload,format={}",
                                 {format, nlmeans_params(settings, DenoiseDevice::GraphicsCard), format}));
        } else {
            chain.push_back("nlmeans=" + nlmeans_params(settings, DenoiseDevice::Processor));
        }
    }
}

}  // namespace

std::string nlmeans_params(const EncodeSettings& settings, DenoiseDevice device) {
    const std::string& preset = settings.denoise_preset;
    const std::string_view strength = preset == "ultralight" ? "s=1.0"
                                      : preset == "light"    ? "s=2.0"
                                      : preset == "strong"   ? "s=6.0"
                                                             : "s=3.0";
    const std::string& tune = settings.denoise_tune;
    int patch = 7;
    int research = 15;
    if (tune == "grain" || tune == "tape" || tune == "animation") {
        patch = 9;
    } else if (tune == "sprite") {
        patch = 5;
        research = 7;
    } else if (tune == "highmotion") {
        research = 9;
    }
    if (device == DenoiseDevice::Processor) research = 3;
    return support::fill_values("{}:p={}:r={}", strength, patch, research);
}

std::vector<std::string> geometry_filters(const EncodeSettings& settings, const std::optional<std::string>& auto_crop) {
    std::vector<std::string> chain;
    const CropMode crop = crop_mode_of(settings.crop_mode);
    if (crop == CropMode::Manual) {
        if (crop_rect_is_valid(settings.crop_rect)) chain.push_back("crop=" + settings.crop_rect);
    } else if (crop == CropMode::Auto && auto_crop) {
        chain.push_back("crop=" + *auto_crop);
    }

    const bool fill_pad = settings.pad_mode == "fill";
    const bool square_pixels = settings.anamorphic == "off" || fill_pad;
    if (square_pixels) {
        chain.emplace_back("scale=trunc(iw*sar/2)*2:ih");
        chain.emplace_back("setsar=1");
    }

    if (settings.rotate == "90") {
        chain.emplace_back("transpose=1");
    } else if (settings.rotate == "270") {
        chain.emplace_back("transpose=2");
    } else if (settings.rotate == "180") {
        chain.emplace_back("transpose=2,transpose=2");
    }

    const bool width_set = settings.width > 0;
    const bool height_set = settings.height > 0;
    bool sized = false;
    if (width_set && height_set) {
        if (fill_pad) {
            chain.push_back(
                support::fill_values("scale=w={}:h={}:force_original_aspect_ratio=decrease:force_divisible_by=2",
                                     settings.width, settings.height));
            chain.push_back(support::fill_values("pad={}:{}:(ow-iw)/2:(oh-ih)/2", settings.width, settings.height));
        } else {
            chain.push_back(support::fill_values("scale={}:{}", settings.width, settings.height));
        }
        sized = true;
    } else if (width_set) {
        chain.push_back(support::fill_values("scale={}:-2", settings.width));
        sized = true;
    } else if (height_set) {
        chain.push_back(support::fill_values("scale=-2:{}", settings.height));
        sized = true;
    } else {
        for (const auto& box : limits) {
            if (box.name != settings.resolution_limit) continue;
            const std::string w =
                settings.allow_upscaling ? std::to_string(box.width) : support::fill_values("'min({},iw)'", box.width);
            const std::string h = settings.allow_upscaling ? std::to_string(box.height)
                                                           : support::fill_values("'min({},ih)'", box.height);
            chain.push_back(fill("scale=w={}:h={}:force_original_aspect_ratio=decrease:force_divisible_by=2", {w, h}));
            if (fill_pad) chain.push_back(support::fill_values("pad={}:{}:(ow-iw)/2:(oh-ih)/2", box.width, box.height));
            sized = true;
            break;
        }
    }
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
    std::string graph;
    for (char c : value) {
        if (c == '\\' || c == '\'' || c == ';') graph += '\\';
        graph += c;
    }
    return "subtitles=filename=" + graph;
}

std::vector<std::string> video_filter_chain(const EncodeSettings& settings, const FilterChainInputs& inputs) {
    std::vector<std::string> chain;
    append_telecine(settings, chain);
    append_deinterlace(settings, chain);
    if (settings.deblock != "off") chain.push_back(fill("deblock={}", {deblock_value(settings.deblock)}));
    append_denoise(settings, inputs, chain);
    for (auto& filter : geometry_filters(settings, inputs.auto_crop)) chain.push_back(std::move(filter));
    for (const auto& filter : inputs.hdr_tail_filters) chain.push_back(filter);
    if (settings.sharpen == "unsharp") {
        chain.emplace_back("unsharp=5:5:0.8");
    } else if (settings.sharpen == "lapsharp") {
        chain.emplace_back("unsharp=7:7:1.5");
    }
    if (settings.grayscale) chain.emplace_back("format=gray");
    if (inputs.burn_in_file) {
        if (auto filter = burn_in_filter(*inputs.burn_in_file)) chain.push_back(std::move(*filter));
    }
    return chain;
}

}  // namespace qb::encode
