#include "core/encode/encode_options.h"

#include <utility>

namespace qb::encode {

namespace {

// The texts each option takes, as the page and the stored files write them.
template <typename Enum, std::size_t N>
Enum lookup(const std::pair<std::string_view, Enum> (&table)[N], std::string_view text, Enum unknown = Enum::Other) {
    for (const auto& [name, value] : table) {
        if (name == text) return value;
    }
    return unknown;
}

constexpr std::pair<std::string_view, VideoEncoder> video_encoders[] = {
    {"x264", VideoEncoder::X264},   {"x265", VideoEncoder::X265}, {"svtav1", VideoEncoder::SvtAv1},
    {"nvenc", VideoEncoder::Nvenc}, {"qsv", VideoEncoder::Qsv},   {"amf", VideoEncoder::Amf},
    {"copy", VideoEncoder::Copy},
};
constexpr std::pair<std::string_view, Container> containers[] = {
    {"mkv", Container::Mkv}, {"mp4", Container::Mp4}, {"webm", Container::Webm}};
constexpr std::pair<std::string_view, QualityMode> quality_modes[] = {{"quality", QualityMode::Quality},
                                                                      {"bitrate", QualityMode::Bitrate}};
constexpr std::pair<std::string_view, FrameRate> frame_rates[] = {{"same", FrameRate::Same}};
constexpr std::pair<std::string_view, FrameRateMode> frame_rate_modes[] = {{"cfr", FrameRateMode::Cfr}};
constexpr std::pair<std::string_view, CropMode> crop_modes[] = {{"auto", CropMode::Auto}, {"manual", CropMode::Manual}};
constexpr std::pair<std::string_view, Denoise> denoisers[] = {{"hqdn3d", Denoise::Hqdn3d},
                                                              {"nlmeans", Denoise::Nlmeans}};
constexpr std::pair<std::string_view, DenoisePreset> denoise_presets[] = {{"custom", DenoisePreset::Custom}};
constexpr std::pair<std::string_view, BurnIn> burn_ins[] = {
    {"none", BurnIn::None}, {"first", BurnIn::First}, {"foreign", BurnIn::Foreign}};
constexpr std::pair<std::string_view, DefaultSubtitle> default_subtitles[] = {
    {"none", DefaultSubtitle::None},
    {"first-kept", DefaultSubtitle::FirstKept},
    {"preferred", DefaultSubtitle::Preferred}};
constexpr std::pair<std::string_view, BitDepth> bit_depths[] = {
    {"8", BitDepth::Eight}, {"10", BitDepth::Ten}, {"12", BitDepth::Twelve}};
constexpr std::pair<std::string_view, VideoProfile> video_profiles[] = {
    {"auto", VideoProfile::Auto}, {"baseline", VideoProfile::Baseline}, {"main", VideoProfile::Main},
    {"high", VideoProfile::High}, {"main10", VideoProfile::Main10},     {"main12", VideoProfile::Main12},
    {"rext", VideoProfile::Rext}};
constexpr std::pair<std::string_view, ColorRange> color_ranges[] = {{"limited", ColorRange::Limited},
                                                                    {"full", ColorRange::Full}};

}  // namespace

VideoEncoder video_encoder_of(std::string_view text) { return lookup(video_encoders, text); }
Container container_of(std::string_view text) { return lookup(containers, text); }
QualityMode quality_mode_of(std::string_view text) { return lookup(quality_modes, text); }
FrameRate frame_rate_of(std::string_view text) { return lookup(frame_rates, text); }
FrameRateMode frame_rate_mode_of(std::string_view text) { return lookup(frame_rate_modes, text); }
CropMode crop_mode_of(std::string_view text) { return lookup(crop_modes, text); }
Denoise denoise_of(std::string_view text) { return lookup(denoisers, text); }
DenoisePreset denoise_preset_of(std::string_view text) { return lookup(denoise_presets, text); }
BurnIn burn_in_of(std::string_view text) { return lookup(burn_ins, text); }
DefaultSubtitle default_subtitle_of(std::string_view text) { return lookup(default_subtitles, text); }
BitDepth bit_depth_of(std::string_view text) { return lookup(bit_depths, text); }
VideoProfile video_profile_of(std::string_view text) { return lookup(video_profiles, text); }
ColorRange color_range_of(std::string_view text) { return lookup(color_ranges, text, ColorRange::Source); }

std::optional<std::string> text_unless(std::string_view text, std::string_view absent_text) {
    if (text == absent_text) return std::nullopt;
    return std::string(text);
}

EncodeOptions read_encode_options(const EncodeSettings& settings) {
    return {
        .encoder = video_encoder_of(settings.encoder),
        .container = container_of(settings.container),
        .quality_mode = quality_mode_of(settings.quality_mode),
        .fps = frame_rate_of(settings.fps),
        .fps_mode = frame_rate_mode_of(settings.fps_mode),
        .crop_mode = crop_mode_of(settings.crop_mode),
        .denoise = denoise_of(settings.denoise),
        .denoise_preset = denoise_preset_of(settings.denoise_preset),
        .sub_burn_in = burn_in_of(settings.sub_burn_in),
        .sub_default_track = default_subtitle_of(settings.sub_default_track),
        .bit_depth = bit_depth_of(settings.bit_depth),
        .profile = video_profile_of(settings.profile),
        .color_range = color_range_of(settings.color_range),
        .tune = text_unless(settings.tune, "none"),
        .level = text_unless(settings.level, "auto"),
    };
}

}  // namespace qb::encode
