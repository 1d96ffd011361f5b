#pragma once
// Which video encoder families really work with this ffmpeg on this computer:
// each is asked to encode one tiny frame, once per run.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qb::encode {

// Family name ("copy", "x264", "x265", "svtav1", "nvenc", "qsv", "amf") to
// whether it can encode here. Always exactly those seven; "copy" is true.
using EncoderCapabilities = std::map<std::string, bool>;

// How long the whole probe may take. A hardware driver that hangs must not
// freeze the Compress stage: a family whose test encode is still running at
// the end counts as not available, and so does every family not yet tried.
inline constexpr std::chrono::milliseconds encoder_probe_budget{20'000};

// Probes the families one after another (x264, x265, svtav1, nvenc, qsv,
// amf) with this ffmpeg; without one every family but "copy" is false. A
// family is available when its test encode ends with exit code 0 in time; a
// probe cut short by the budget is logged at WARN.
EncoderCapabilities probe_encoder_capabilities(const std::optional<std::filesystem::path>& ffmpeg,
                                               std::chrono::milliseconds budget);

// The capabilities of this run: the first probe made with ffmpeg present is
// kept and answered from afterwards; without ffmpeg nothing is kept and the
// answer is rebuilt (cheaply) each time. Never fails.
EncoderCapabilities encoder_capabilities();

// The JSON object of one boolean per family.
nlohmann::json encoder_capabilities_value(const EncoderCapabilities& capabilities);

}  // namespace qb::encode
