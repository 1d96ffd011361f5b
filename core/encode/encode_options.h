#pragma once
// The enumerated encode settings as typed values. The settings record keeps
// each option as the text the page and the stored files use, so a value
// this build doesn't know survives a round trip; planning reads those texts
// once, here, and decides on the typed values. A text outside a table reads
// as the enum's `Other`, and each planner treats it as it always has; where
// every unknown text has always meant one of the known values (most often
// "off"), it reads as that value instead. Texts that go to ffmpeg as they
// are (a tune, a level) read as absent for their "none" or "auto".

#include <optional>
#include <string>
#include <string_view>

#include "core/encode/encode_settings.h"

namespace qb::encode {

enum class VideoEncoder { X264, X265, SvtAv1, Nvenc, Qsv, Amf, Copy, Other };
enum class Container { Mkv, Mp4, Webm, Other };
enum class QualityMode { Quality, Bitrate, Other };
enum class FrameRate { Same, Other };  // "same", or a number
enum class FrameRateMode { Cfr, Other };
enum class CropMode { Auto, Manual, Other };
enum class Denoise { Hqdn3d, Nlmeans, Other };
// The denoiser's strength; "custom" takes the custom text (and Medium's
// strength where that text isn't used). Unknown: Medium.
enum class DenoisePreset { UltraLight, Light, Medium, Strong, Custom };
enum class DenoiseTune { None, Film, Grain, HighMotion, Animation, Tape, Sprite };    // unknown: None
enum class Deblock { Off, UltraLight, Light, Medium, Strong, Stronger, VeryStrong };  // unknown: Medium
enum class Detelecine { Off, Default, Custom };                                       // unknown: Off
// The interlace detector put before the deinterlacer. `Other` (a text the
// page doesn't offer) adds no detector yet deinterlaces only the frames
// flagged interlaced, as Off does not.
enum class InterlaceDetect { Off, Default, Fast, LessSensitive, Custom, Other };
enum class Sharpen { Off, Unsharp, Lapsharp };                           // unknown: Off
enum class Rotation { None, Clockwise90, UpsideDown, Anticlockwise90 };  // unknown: None
enum class PadMode { None, Fill };                                       // unknown: None
enum class Anamorphic { Auto, Off };                                     // unknown: Auto
// The box a picture is scaled down into when no size is given.
enum class ResolutionLimit { None, Uhd8k, Uhd4k, Qhd1440p, Hd1080p, Hd720p, Sd576p, Sd480p };  // unknown: None

// The audio encoders a choice or the passthrough fallback names. `None` is
// the fallback's "none" (no fallback); `Other` is any other text, which a
// choice refuses and a fallback hands to ffmpeg as written.
enum class AudioEncoder { Copy, Aac, Ac3, Eac3, Flac, Opus, None, Other };
// The layout a choice mixes down to; unknown: Keep.
enum class AudioMixdown { Keep, Mono, Stereo, DolbyProLogic2, Surround51, Surround71 };

// The deinterlacer's "<filter>_<rate>" text split in two ("yadif_frame":
// yadif, one output frame per frame). Both halves go to ffmpeg as written.
struct Deinterlacer {
    std::string filter;
    std::string rate;

    bool operator==(const Deinterlacer&) const = default;
};
enum class BurnIn { None, First, Foreign, Other };
enum class DefaultSubtitle { None, FirstKept, Preferred, Other };
enum class BitDepth { Eight, Ten, Twelve, Other };
// The encoder profiles the page offers; `Other` goes to the encoder as
// written.
enum class VideoProfile { Auto, Baseline, Main, High, Main10, Main12, Rext, Other };
enum class ColorRange { Source, Limited, Full };  // unknown: Source

// The typed form of a settings record's enumerated options.
struct EncodeOptions {
    VideoEncoder encoder = VideoEncoder::Other;
    Container container = Container::Other;
    QualityMode quality_mode = QualityMode::Other;
    FrameRate fps = FrameRate::Other;
    FrameRateMode fps_mode = FrameRateMode::Other;
    CropMode crop_mode = CropMode::Other;
    Denoise denoise = Denoise::Other;
    DenoisePreset denoise_preset = DenoisePreset::Medium;
    DenoiseTune denoise_tune = DenoiseTune::None;
    Deblock deblock = Deblock::Off;
    Detelecine detelecine = Detelecine::Off;
    InterlaceDetect interlace_detect = InterlaceDetect::Off;
    // Absent for "off" or a text without "_".
    std::optional<Deinterlacer> deinterlace;
    Sharpen sharpen = Sharpen::Off;
    Rotation rotate = Rotation::None;
    PadMode pad_mode = PadMode::None;
    Anamorphic anamorphic = Anamorphic::Auto;
    ResolutionLimit resolution_limit = ResolutionLimit::None;
    BurnIn sub_burn_in = BurnIn::Other;
    DefaultSubtitle sub_default_track = DefaultSubtitle::Other;
    BitDepth bit_depth = BitDepth::Other;
    VideoProfile profile = VideoProfile::Auto;
    ColorRange color_range = ColorRange::Source;
    // x264's and x265's "-tune"; absent for "none".
    std::optional<std::string> tune;
    // The H.264/H.265 level; absent for "auto" (the encoder chooses).
    std::optional<std::string> level;

    bool operator==(const EncodeOptions&) const = default;
};

EncodeOptions read_encode_options(const EncodeSettings& settings);

// Each option's reading of one text.
VideoEncoder video_encoder_of(std::string_view text);
Container container_of(std::string_view text);
QualityMode quality_mode_of(std::string_view text);
FrameRate frame_rate_of(std::string_view text);
FrameRateMode frame_rate_mode_of(std::string_view text);
CropMode crop_mode_of(std::string_view text);
Denoise denoise_of(std::string_view text);
DenoisePreset denoise_preset_of(std::string_view text);
DenoiseTune denoise_tune_of(std::string_view text);
Deblock deblock_of(std::string_view text);
Detelecine detelecine_of(std::string_view text);
InterlaceDetect interlace_detect_of(std::string_view text);
std::optional<Deinterlacer> deinterlacer_of(std::string_view text);
Sharpen sharpen_of(std::string_view text);
Rotation rotation_of(std::string_view text);
PadMode pad_mode_of(std::string_view text);
Anamorphic anamorphic_of(std::string_view text);
ResolutionLimit resolution_limit_of(std::string_view text);
BurnIn burn_in_of(std::string_view text);
DefaultSubtitle default_subtitle_of(std::string_view text);
BitDepth bit_depth_of(std::string_view text);
VideoProfile video_profile_of(std::string_view text);
AudioEncoder audio_encoder_of(std::string_view text);
AudioMixdown audio_mixdown_of(std::string_view text);
ColorRange color_range_of(std::string_view text);
// The text, or absent when it is `absent_text`.
std::optional<std::string> text_unless(std::string_view text, std::string_view absent_text);

// The encoders that can run two passes through ffmpeg (their statistics
// read back by the second).
inline bool runs_two_passes(VideoEncoder encoder) {
    return encoder == VideoEncoder::X264 || encoder == VideoEncoder::X265;
}

}  // namespace qb::encode
