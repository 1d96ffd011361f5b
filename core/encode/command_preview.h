#pragma once
// How the Compress stage words an encode before it runs: its ffmpeg passes
// as shell-like text, and a rough size of the file it will write.

#include <cstdint>
#include <string>
#include <vector>

#include "core/encode/encode_settings.h"
#include "core/media/track_plan.h"

namespace qb::encode {

// One argument as a shell would need it: unchanged when it is non-empty and
// made only of ASCII letters, digits and "@%_-+=:,./"; otherwise in single
// quotes, each quote inside written as '\''.
std::string shell_quoted(const std::string& argument);

// The arguments of each pass joined by spaces, the passes by line feeds.
std::string command_text(const std::vector<std::vector<std::string>>& passes);

// The output size in gigabytes (10^9 bytes) for these settings and tracks
// (kept audio tracks only: pending or not removed), from rates in kb/s: the
// video rate from the bitrate, or from the quality scaled for the encoder;
// the audio rate from the audio plan (a copy at its probed rate, else 448;
// FLAC 1000; else the planned bitrate, else 160), or from the probed rates
// when planning fails. An unknown length counts as one hour.
double estimated_size_gb(const EncodeSettings& settings, const std::vector<media::TrackAnalysis>& tracks,
                         std::int64_t duration_ms);

// "same" for a video copy; else the estimate with two decimals below 1 GB
// ("0.22 GB") and one from there ("4.6 GB").
std::string estimated_size_text(const EncodeSettings& settings, const std::vector<media::TrackAnalysis>& tracks,
                                std::int64_t duration_ms);

}  // namespace qb::encode
