#pragma once
// The video options of an ffmpeg pass: "-c:v" and the encoder, then the
// speed preset, the rate control, the user's extra encoder parameters,
// profile, level, pixel format and colour range. Seven encoder families are
// known by their `encoder` text: "x264", "x265", "svtav1", "nvenc", "qsv",
// "amf" (the three hardware families always encode H.265) and "copy". The
// hardware options are built the same way everywhere; they only run where
// the device exists.

#include <string>
#include <string_view>
#include <vector>

#include "core/encode/encode_options.h"
#include "core/encode/encode_settings.h"

namespace qb::encode {

// The ffmpeg encoder of an `encoder` text ("libx265", "hevc_nvenc"…); any
// text outside the families gives "copy".
std::string_view ffmpeg_encoder_name(std::string_view encoder);

// "H.265 (x265)", "AV1 (SVT-AV1)"…; any text outside the encoding families
// gives "Passthrough (no re-encode)".
std::string_view encoder_display_name(std::string_view encoder);

// `quality` limited to the family's range: 0–51 (x264, x265, copy and any
// other text), 0–63 rounded (SVT-AV1), 1–51 (NVENC, Quick Sync), 0–51
// rounded (AMF). Rounding is half away from zero.
double clamped_quality(VideoEncoder encoder, double quality);

// The video option texts of the settings. Never fails: values outside a
// member's known set fall back to that member's default. A profile that
// x264 or x265 can't use at the chosen bit depth is replaced by one that
// fits (or left out), and a sentence saying so is appended to `warnings`.
// `options` is the settings' typed reading.
std::vector<std::string> video_encoder_args(const EncodeSettings& settings, const EncodeOptions& options,
                                            std::vector<std::string>& warnings);

}  // namespace qb::encode
