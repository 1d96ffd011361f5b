/*
 * Builds the video part of an ffmpeg command line from the user's settings, one list element per
 * option name or value. The chosen encoder first selects a row of a constant table, which gives
 * its ffmpeg name, its quality range and whether that quality is rounded. A switch on the family
 * then adds the speed preset and either a quality or a bitrate, since each encoder spells these
 * differently. Profile, level, pixel format and colour range follow, with the pixel format worked
 * out before the profile because the profile check depends on it. Choices are made on the typed
 * `options`, while names and numbers are mostly copied from `settings`, so both must describe the
 * same job.
 */
#include "core/encode/video_encoder_options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/encode/encode_options.h"
#include "core/encode/encoder_option_safety.h"
#include "core/support/number_text.h"
#include "core/support/text_fill.h"

namespace qb::encode {

namespace {

using Family = VideoEncoder;

struct FamilyInfo {
    Family family;
    std::string_view ffmpeg_name;
    std::string_view display_name;
    double min_quality;
    double max_quality;
    // Rounding comes after the limits are applied; as the limits are whole numbers, it can't push
    // a value out of range.
    bool rounded;
};

constexpr std::array<FamilyInfo, 6> family_table = {{
    {Family::X264, "libx264", "H.264 (x264)", 0, 51, false},
    {Family::X265, "libx265", "H.265 (x265)", 0, 51, false},
    {Family::SvtAv1, "libsvtav1", "AV1 (SVT-AV1)", 0, 63, true},
    {Family::Nvenc, "hevc_nvenc", "H.265 (NVENC)", 1, 51, false},
    {Family::Qsv, "hevc_qsv", "H.265 (Quick Sync)", 1, 51, false},
    {Family::Amf, "hevc_amf", "H.265 (AMD AMF)", 0, 51, true},
}};

// Passthrough, and the row any other text gets.
constexpr FamilyInfo copy_family = {Family::Copy, "copy", "Passthrough (no re-encode)", 0, 51, false};

// The reference is to a constant, so it stays valid for the whole run. Rows are found by their
// `family` field, not by position, so their order is free.
const FamilyInfo& family_of(Family family) {
    for (const auto& info : family_table) {
        if (info.family == family) return info;
    }
    return copy_family;
}

// The speed preset of the families that don't take x264's names, by the
// name the page offers; any other text is "medium".
struct PresetRow {
    std::string_view vpreset;
    std::string_view svtav1;
    std::string_view nvenc;
    std::string_view qsv;
    std::string_view amf;
};

// The order matters for the fallback, which is taken by index. SVT-AV1 numbers run the other way
// from NVENC's: "slow" is 4 for the first and p5 for the second, and a lower SVT-AV1 number means
// slower.
constexpr std::array<PresetRow, 7> presets = {{
    {"ultrafast", "12", "p1", "veryfast", "speed"},
    {"veryfast", "10", "p2", "veryfast", "speed"},
    {"fast", "8", "p3", "fast", "speed"},
    {"medium", "6", "p4", "medium", "balanced"},
    {"slow", "4", "p5", "slow", "quality"},
    {"slower", "2", "p6", "slower", "quality"},
    {"veryslow", "0", "p7", "veryslow", "quality"},
}};

const PresetRow& preset_row(std::string_view vpreset) {
    for (const auto& row : presets) {
        if (row.vpreset == vpreset) return row;
    }
    // Index 3 is the "medium" row; a row added above it would silently change the default.
    return presets[3];
}

// The "-pix_fmt" value for the family and `bit_depth`; none where the
// encoder is left to choose.
std::optional<std::string_view> pixel_format(Family family, BitDepth bit_depth) {
    switch (family) {
    case Family::X264:
    case Family::SvtAv1:
        if (bit_depth == BitDepth::Eight) return "yuv420p";
        if (bit_depth == BitDepth::Ten) return "yuv420p10le";
        // Twelve bits ends here too: no "-pix_fmt" is passed, and the profile check then treats
        // the depth as not given.
        return std::nullopt;
    case Family::X265:
        if (bit_depth == BitDepth::Eight) return "yuv420p";
        if (bit_depth == BitDepth::Ten) return "yuv420p10le";
        if (bit_depth == BitDepth::Twelve) return "yuv420p12le";
        return std::nullopt;
    case Family::Nvenc:
    case Family::Qsv:
    case Family::Amf:
        // The hardware encoders take 10-bit frames as p010le, not the planar yuv420p10le of the
        // software ones.
        if (bit_depth == BitDepth::Ten) return "p010le";
        return std::nullopt;
    case Family::Copy:
    case Family::Other: return std::nullopt;
    }
    return std::nullopt;
}

// The profile setting beside the depth the encoder is given.
struct ProfileRequest {
    VideoProfile profile;
    std::string_view profile_name;  // as written, for the sentence and the argument
    BitDepth depth;
    std::string_view depth_name;  // as written, for the sentence
    // Whether the encoder is told the depth (a "-pix_fmt" goes with it);
    // else it keeps the source's and any profile may fit.
    bool depth_given;
};

// x264 and x265 refuse to open with a profile that can't carry the pixel
// format they are given, and x265 knows no "rext" (its range-extension
// profiles are named by depth). Returns the profile to pass (none: let the
// encoder choose), appending a sentence when it differs from the setting.
std::optional<std::string> fitting_profile(const FamilyInfo& info, const ProfileRequest& request,
                                           std::vector<std::string>& warnings) {
    const std::string profile(request.profile_name);
    if (info.family == Family::X264) {
        const bool eight_bit_profile = request.profile == VideoProfile::Baseline ||
                                       request.profile == VideoProfile::Main || request.profile == VideoProfile::High;
        // With a depth given, x264 can only be at 8 or 10 bits here, so high10 is always enough.
        // "main" at 10 bits becomes "high10" with a warning; "main" at 8 bits passes unchanged.
        if (request.depth_given && request.depth != BitDepth::Eight && eight_bit_profile) {
            warnings.push_back(
                support::fill("{} can't use the {} profile for {}-bit video, so the {} profile is used instead.",
                              {info.display_name, profile, request.depth_name, "high10"}));
            return "high10";
        }
        return profile;
    }
    // Families other than x264 and x265 get the profile as written, without a warning.
    if (info.family != Family::X265) return profile;

    // "main12" also catches depths other than 8 and 10, but the value is used only when a depth is
    // given, which for x265 leaves just 12.
    const std::string by_depth = request.depth == BitDepth::Eight ? "main"
                                 : request.depth == BitDepth::Ten ? "main10"
                                                                  : "main12";
    if (request.profile == VideoProfile::Rext) {
        // Without a depth there is nothing to pick a replacement by, so the caller adds no
        // "-profile:v" at all.
        if (!request.depth_given) {
            warnings.push_back(support::fill(
                "{} has no profile called rext, so the encoder chooses the profile itself.", {info.display_name}));
            return std::nullopt;
        }
        warnings.push_back(support::fill("{} has no profile called rext, so the {} profile is used for {}-bit video.",
                                         {info.display_name, by_depth, request.depth_name}));
        return by_depth;
    }
    // 0 marks a profile with no depth limit listed here; it skips the comparison below and is
    // passed as written.
    const int profile_depth = request.profile == VideoProfile::Main     ? 8
                              : request.profile == VideoProfile::Main10 ? 10
                              : request.profile == VideoProfile::Main12 ? 12
                                                                        : 0;
    const int bits = request.depth == BitDepth::Eight ? 8 : request.depth == BitDepth::Ten ? 10 : 12;
    // Only a profile too shallow for the video is replaced: main10 at 12 bits becomes main12,
    // while main12 at 8 bits stays, as a deeper profile can carry fewer bits.
    if (request.depth_given && profile_depth != 0 && profile_depth < bits) {
        warnings.push_back(
            support::fill("{} can't use the {} profile for {}-bit video, so the {} profile is used instead.",
                          {info.display_name, profile, request.depth_name, by_depth}));
        return by_depth;
    }
    return profile;
}

double clamped_quality(const FamilyInfo& info, double setting) {
    // A NaN read from a file counts as the lowest value rather than passing
    // through every comparison.
    const double quality =
        std::clamp(std::isnan(setting) ? info.min_quality : setting, info.min_quality, info.max_quality);
    // For SVT-AV1 a setting of 30.5 gives 31 and 70 gives 63; x264 keeps 30.5 as it is.
    return info.rounded ? std::round(quality) : quality;
}

}  // namespace

std::string_view ffmpeg_encoder_name(std::string_view encoder) {
    return family_of(video_encoder_of(encoder)).ffmpeg_name;
}

std::string_view encoder_display_name(std::string_view encoder) {
    return family_of(video_encoder_of(encoder)).display_name;
}

// Calls the overload above that takes a table row, not itself.
double clamped_quality(VideoEncoder encoder, double quality) { return clamped_quality(family_of(encoder), quality); }

std::vector<std::string> video_encoder_args(const EncodeSettings& settings, const EncodeOptions& options,
                                            std::vector<std::string>& warnings) {
    const FamilyInfo& info = family_of(options.encoder);
    std::vector<std::string> args = {"-c:v", std::string(info.ffmpeg_name)};
    // A copied stream isn't encoded, so the encoder name is the whole result.
    if (options.encoder == VideoEncoder::Copy) return args;

    const bool quality_mode = options.quality_mode == QualityMode::Quality;
    const std::string quality = support::shortest_decimal(clamped_quality(info, settings.quality));
    // ffmpeg reads the "k" suffix as thousands, so the setting counts kilobits per second.
    const std::string bitrate = std::to_string(settings.bitrate) + "k";
    const PresetRow& preset = preset_row(settings.vpreset);
    // Each text is copied into the list, so views of short-lived strings may be passed.
    const auto append = [&args](std::initializer_list<std::string_view> items) {
        for (auto item : items) args.emplace_back(item);
    };

    switch (info.family) {
    case Family::X264:
    case Family::X265:
        // These two take the preset name directly; the table only serves the other families.
        append({"-preset", settings.vpreset});
        if (options.tune) append({"-tune", *options.tune});
        if (quality_mode) {
            append({"-crf", quality});
        } else {
            append({"-b:v", bitrate});
        }
        if (info.family == Family::X265) {
            // libx265 reads no level from ffmpeg's own option: it goes in
            // its parameters, before the user's own.
            std::string params;
            if (options.level) params = "level-idc=" + *options.level;
            if (extra_options_are_safe(settings.extra_options)) {
                // The colon separates x265 parameters, so it is added only between two non-empty
                // parts: level 4.1 with "aq-mode=3" gives "level-idc=4.1:aq-mode=3".
                if (!params.empty() && !settings.extra_options.empty()) params += ':';
                params += settings.extra_options;
            }
            // With neither part present the option is left out, as its name would otherwise stand
            // with an empty value.
            if (!params.empty()) append({"-x265-params", params});
        } else if (extra_options_are_safe(settings.extra_options)) {
            append({"-x264-params", settings.extra_options});
        }
        break;
    case Family::SvtAv1:
        append({"-preset", preset.svtav1});
        if (quality_mode) {
            append({"-crf", quality});
        } else {
            append({"-b:v", bitrate});
        }
        break;
    case Family::Nvenc:
        append({"-preset", preset.nvenc});
        if (quality_mode) {
            // NVENC has no "-crf"; "-cq" sets the target quality of its variable bitrate mode, so
            // the two go together.
            append({"-rc", "vbr", "-cq", quality});
        } else {
            append({"-b:v", bitrate});
        }
        break;
    case Family::Qsv:
        append({"-preset", preset.qsv});
        if (quality_mode) {
            append({"-global_quality", quality});
        } else {
            append({"-b:v", bitrate});
        }
        break;
    case Family::Amf:
        // AMF's "-quality" is its speed preset, not the quality number, which goes into the "-qp_"
        // options below.
        append({"-quality", preset.amf});
        if (quality_mode) {
            // Constant-QP mode takes a separate value for I, P and B frames; all three get the
            // same one.
            append({"-rc", "cqp", "-qp_i", quality, "-qp_p", quality, "-qp_b", quality});
        } else {
            append({"-b:v", bitrate});
        }
        break;
    case Family::Copy:
    case Family::Other: break;
    }

    // Needed before the profile, which must fit this format, though it is appended after it.
    const auto pix_fmt = pixel_format(info.family, options.bit_depth);
    if (options.profile != VideoProfile::Auto && info.family != Family::SvtAv1) {
        const ProfileRequest request{.profile = options.profile,
                                     .profile_name = settings.profile,
                                     .depth = options.bit_depth,
                                     .depth_name = settings.bit_depth,
                                     .depth_given = pix_fmt.has_value()};
        if (const auto profile = fitting_profile(info, request, warnings)) append({"-profile:v", *profile});
    }
    // x265 already has its level in "-x265-params"; Quick Sync and SVT-AV1 are given none.
    if (options.level && info.family != Family::Qsv && info.family != Family::SvtAv1 && info.family != Family::X265) {
        append({"-level", *options.level});
    }
    if (pix_fmt) append({"-pix_fmt", *pix_fmt});
    // "pc" is ffmpeg's name for full range and "tv" for limited; Source adds nothing.
    switch (options.color_range) {
    case ColorRange::Full: append({"-color_range", "pc"}); break;
    case ColorRange::Limited: append({"-color_range", "tv"}); break;
    case ColorRange::Source: break;
    }
    return args;
}

}  // namespace qb::encode
