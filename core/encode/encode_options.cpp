/*
 * Turns the texts of an encode settings record into the typed values that planning decides on.
 * Each fixed option has a constant table of text and value pairs, and its reader passes that table
 * to one shared search together with the value an unlisted text should give. The deinterlacer, the
 * tune and the level carry free text, so they are split or copied instead of searched for.
 * read_encode_options runs the readers over a whole record, while the two audio readers stand
 * apart from it and are called with one text at a time. The tables are constant and the readers
 * share no other state, so they can be called in whatever order suits.
 */
#include "core/encode/encode_options.h"

#include <utility>

namespace qb::encode {

namespace {

// The texts each option takes, as the page and the stored files write them.
template <typename Enum, std::size_t N>
Enum lookup(const std::pair<std::string_view, Enum> (&table)[N], std::string_view text, Enum unknown = Enum::Other) {
    // The match is on the whole text and is case-sensitive, so "x264" is found but "X264" or "x264
    // " falls through to `unknown`. The default argument `Enum::Other` is compiled only where a
    // call relies on it, which is why an enum without an `Other`, such as Deblock, must be given
    // its fallback by its reader.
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
// A number such as "25" reads as Other, which says only that a rate was given; the number itself
// stays in the settings text, and whoever needs it must read it there.
constexpr std::pair<std::string_view, FrameRate> frame_rates[] = {{"same", FrameRate::Same}};
constexpr std::pair<std::string_view, FrameRateMode> frame_rate_modes[] = {{"cfr", FrameRateMode::Cfr}};
constexpr std::pair<std::string_view, CropMode> crop_modes[] = {{"auto", CropMode::Auto}, {"manual", CropMode::Manual}};
// There is no entry for switching denoising off: a text other than these two reads as Other.
constexpr std::pair<std::string_view, Denoise> denoisers[] = {{"hqdn3d", Denoise::Hqdn3d},
                                                              {"nlmeans", Denoise::Nlmeans}};
constexpr std::pair<std::string_view, DenoisePreset> denoise_presets[] = {{"ultralight", DenoisePreset::UltraLight},
                                                                          {"light", DenoisePreset::Light},
                                                                          {"medium", DenoisePreset::Medium},
                                                                          {"strong", DenoisePreset::Strong},
                                                                          {"custom", DenoisePreset::Custom}};
constexpr std::pair<std::string_view, DenoiseTune> denoise_tunes[] = {
    {"none", DenoiseTune::None},           {"film", DenoiseTune::Film},
    {"grain", DenoiseTune::Grain},         {"highmotion", DenoiseTune::HighMotion},
    {"animation", DenoiseTune::Animation}, {"tape", DenoiseTune::Tape},
    {"sprite", DenoiseTune::Sprite}};
// "off" needs its own entry because the fallback here is Medium; without it, switching deblocking
// off would turn on medium deblocking.
constexpr std::pair<std::string_view, Deblock> deblocks[] = {{"off", Deblock::Off},
                                                             {"ultralight", Deblock::UltraLight},
                                                             {"light", Deblock::Light},
                                                             {"medium", Deblock::Medium},
                                                             {"strong", Deblock::Strong},
                                                             {"stronger", Deblock::Stronger},
                                                             {"verystrong", Deblock::VeryStrong}};
constexpr std::pair<std::string_view, Detelecine> detelecines[] = {
    {"off", Detelecine::Off}, {"default", Detelecine::Default}, {"custom", Detelecine::Custom}};
// "off" has to be listed, since an unlisted text reads as Other and Other still affects which
// frames are deinterlaced.
constexpr std::pair<std::string_view, InterlaceDetect> interlace_detects[] = {
    {"off", InterlaceDetect::Off},
    {"default", InterlaceDetect::Default},
    {"fast", InterlaceDetect::Fast},
    {"lesssensitive", InterlaceDetect::LessSensitive},
    {"custom", InterlaceDetect::Custom}};
constexpr std::pair<std::string_view, Sharpen> sharpeners[] = {
    {"off", Sharpen::Off}, {"unsharp", Sharpen::Unsharp}, {"lapsharp", Sharpen::Lapsharp}};
// The texts are degrees clockwise, so "270" is a quarter turn anticlockwise. Another angle, such
// as "45", reads as None.
constexpr std::pair<std::string_view, Rotation> rotations[] = {{"0", Rotation::None},
                                                               {"90", Rotation::Clockwise90},
                                                               {"180", Rotation::UpsideDown},
                                                               {"270", Rotation::Anticlockwise90}};
constexpr std::pair<std::string_view, PadMode> pad_modes[] = {{"none", PadMode::None}, {"fill", PadMode::Fill}};
constexpr std::pair<std::string_view, Anamorphic> anamorphics[] = {{"auto", Anamorphic::Auto},
                                                                   {"off", Anamorphic::Off}};
constexpr std::pair<std::string_view, ResolutionLimit> resolution_limits[] = {
    {"none", ResolutionLimit::None},      {"8k", ResolutionLimit::Uhd8k},      {"4k", ResolutionLimit::Uhd4k},
    {"1440p", ResolutionLimit::Qhd1440p}, {"1080p", ResolutionLimit::Hd1080p}, {"720p", ResolutionLimit::Hd720p},
    {"576p", ResolutionLimit::Sd576p},    {"480p", ResolutionLimit::Sd480p}};
// "none" is a known answer here and stays distinct from Other, so code that compares with None
// doesn't catch an unknown text.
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
constexpr std::pair<std::string_view, AudioEncoder> audio_encoders[] = {
    {"copy", AudioEncoder::Copy}, {"aac", AudioEncoder::Aac},   {"ac3", AudioEncoder::Ac3},
    {"eac3", AudioEncoder::Eac3}, {"flac", AudioEncoder::Flac}, {"opus", AudioEncoder::Opus},
    {"none", AudioEncoder::None}};
constexpr std::pair<std::string_view, AudioMixdown> audio_mixdowns[] = {
    {"keep", AudioMixdown::Keep},          {"mono", AudioMixdown::Mono},
    {"stereo", AudioMixdown::Stereo},      {"dpl2", AudioMixdown::DolbyProLogic2},
    {"5point1", AudioMixdown::Surround51}, {"7point1", AudioMixdown::Surround71}};
// Source has no entry and is reached only through the fallback in color_range_of, so a misspelt
// range also reads as Source.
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
DenoisePreset denoise_preset_of(std::string_view text) { return lookup(denoise_presets, text, DenoisePreset::Medium); }
DenoiseTune denoise_tune_of(std::string_view text) { return lookup(denoise_tunes, text, DenoiseTune::None); }
// The fallback differs from the field's default in EncodeOptions: a default-built record has
// Deblock::Off, but an unknown text read here gives Medium.
Deblock deblock_of(std::string_view text) { return lookup(deblocks, text, Deblock::Medium); }
Detelecine detelecine_of(std::string_view text) { return lookup(detelecines, text, Detelecine::Off); }
InterlaceDetect interlace_detect_of(std::string_view text) { return lookup(interlace_detects, text); }
Sharpen sharpen_of(std::string_view text) { return lookup(sharpeners, text, Sharpen::Off); }
Rotation rotation_of(std::string_view text) { return lookup(rotations, text, Rotation::None); }
PadMode pad_mode_of(std::string_view text) { return lookup(pad_modes, text, PadMode::None); }
Anamorphic anamorphic_of(std::string_view text) { return lookup(anamorphics, text, Anamorphic::Auto); }
ResolutionLimit resolution_limit_of(std::string_view text) {
    return lookup(resolution_limits, text, ResolutionLimit::None);
}

std::optional<Deinterlacer> deinterlacer_of(std::string_view text) {
    // The split is at the first underscore, so "yadif_frame" gives "yadif" and "frame", and
    // "a_b_c" would give "a" and "b_c". Neither half is checked: "yadif_" still yields a
    // Deinterlacer, with an empty rate.
    const std::size_t underscore = text.find('_');
    // This must come before the substr calls: with npos, `underscore + 1` wraps to 0, and "yadif"
    // would come back as both filter and rate.
    if (text == "off" || underscore == std::string_view::npos) return std::nullopt;
    return Deinterlacer{.filter = std::string(text.substr(0, underscore)),
                        .rate = std::string(text.substr(underscore + 1))};
}
BurnIn burn_in_of(std::string_view text) { return lookup(burn_ins, text); }
DefaultSubtitle default_subtitle_of(std::string_view text) { return lookup(default_subtitles, text); }
BitDepth bit_depth_of(std::string_view text) { return lookup(bit_depths, text); }
VideoProfile video_profile_of(std::string_view text) { return lookup(video_profiles, text); }
AudioEncoder audio_encoder_of(std::string_view text) { return lookup(audio_encoders, text); }
// Keep covers both the "keep" text and unknown ones, so a caller can't tell from the result that a
// mixdown wasn't recognised.
AudioMixdown audio_mixdown_of(std::string_view text) { return lookup(audio_mixdowns, text, AudioMixdown::Keep); }
ColorRange color_range_of(std::string_view text) { return lookup(color_ranges, text, ColorRange::Source); }

std::optional<std::string> text_unless(std::string_view text, std::string_view absent_text) {
    // Only the exact `absent_text` is dropped; other texts are copied unchecked into a string of
    // their own, so the result doesn't depend on the lifetime of `text`.
    if (text == absent_text) return std::nullopt;
    return std::string(text);
}

// The result owns its strings and doesn't refer back to `settings`. It doesn't keep a text that
// read as Other, so code that passes such a text on needs the settings record as well.
EncodeOptions read_encode_options(const EncodeSettings& settings) {
    // Designated initializers must follow the order in which EncodeOptions declares its fields. A
    // field left out here still compiles and silently keeps its default, so a new option needs a
    // line in this list to take effect.
    return {
        .encoder = video_encoder_of(settings.encoder),
        .container = container_of(settings.container),
        .quality_mode = quality_mode_of(settings.quality_mode),
        .fps = frame_rate_of(settings.fps),
        .fps_mode = frame_rate_mode_of(settings.fps_mode),
        .crop_mode = crop_mode_of(settings.crop_mode),
        .denoise = denoise_of(settings.denoise),
        .denoise_preset = denoise_preset_of(settings.denoise_preset),
        .denoise_tune = denoise_tune_of(settings.denoise_tune),
        .deblock = deblock_of(settings.deblock),
        .detelecine = detelecine_of(settings.detelecine),
        .interlace_detect = interlace_detect_of(settings.interlace_detect),
        .deinterlace = deinterlacer_of(settings.deinterlace),
        .sharpen = sharpen_of(settings.sharpen),
        .rotate = rotation_of(settings.rotate),
        .pad_mode = pad_mode_of(settings.pad_mode),
        .anamorphic = anamorphic_of(settings.anamorphic),
        .resolution_limit = resolution_limit_of(settings.resolution_limit),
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
