#pragma once
// Verdicts on a file's audio tracks: commentary and descriptive tracks by
// flag or title, then the main track among the rest (preferred language,
// best source, PROPER marker, matching length), every other track an
// alternate with the reason it is not main.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/media_model.h"

namespace qb::classify {

// Worst to best.
enum class AudioQualityTier { UnknownCodec = 0, Lossy = 1, HighBitrateLossy = 2, Lossless = 3 };

// "unknown codec", "lossy", "high-bitrate lossy", "lossless".
std::string_view audio_tier_name(AudioQualityTier tier);

// From the codec, profile and title.
AudioQualityTier audio_quality_tier(const media::AudioTrack& track);

// Atmos or DTS:X.
bool is_object_audio(const media::AudioTrack& track);

// The best of the given positions (at least one) of `tracks`: higher tier,
// more channels, object audio, more bits (both lossless), higher rate; the
// earlier on a tie.
std::size_t choose_main_audio(const std::vector<std::size_t>& positions, const std::vector<media::AudioTrack>& tracks);

// "2m 30s shorter than the video: …" for a length difference in ms (track
// minus reference).
std::string describe_length_difference(std::int64_t difference_ms);

// Gives every audio track of the file its kind, confidence and evidence.
void classify_audio_tracks(media::ProbedFile& file, std::string_view preferred_language);

}  // namespace qb::classify
