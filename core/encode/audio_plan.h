#pragma once
// How every kept audio track of an encode is written: copied unchanged
// (passthrough) or encoded, with which encoder, channel count, bit rate,
// sample rate, gain, dynamic range compression and channel layout. Each
// decision is explained in a sentence (a warning, which never stops an
// encode); a combination that can't be written is refused with a sentence
// that says what to choose instead. Planning is pure: no tool, no state.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encode/encode_options.h"
#include "core/encode/encode_settings.h"
#include "core/media/track_plan.h"

namespace qb::encode {

// How one kept audio track is written. When `encoder` is absent the track
// is copied: `channels`, `bitrate`, `samplerate` and `channel_layout` are
// absent then and `gain` and `drc` empty.
struct AudioTrackPlan {
    // The output channel count, only when it differs from the source's.
    std::optional<std::int64_t> channels;
    // As written in the settings or the choice, unchecked.
    std::string gain;
    std::string drc;
    // "aac", "ac3", "eac3", "flac", "opus" (or a fallback text).
    std::optional<std::string> encoder;
    // Decimal kb/s; absent for FLAC and a passthrough.
    std::optional<std::string> bitrate;
    // Absent: the source rate is kept.
    std::optional<std::string> samplerate;
    // Why a planned encode became a passthrough.
    std::optional<std::string> passthrough_reason;
    // Opus only: the layout name the encoder is given.
    std::optional<std::string> channel_layout;

    bool operator==(const AudioTrackPlan&) const = default;
};

struct AudioPlans {
    std::vector<AudioTrackPlan> plans;  // one per given track, same order
    std::vector<std::string> warnings;  // in the order produced
};

// Plans the kept audio tracks (analyses whose track is an audio track), in
// output order. The first refused track ends planning with its refusal.
std::expected<AudioPlans, std::string> plan_audio_tracks(
    const std::vector<std::reference_wrapper<const media::TrackAnalysis>>& tracks, const EncodeSettings& settings);

// One kept audio track as planning sees it.
struct AudioTrackFacts {
    std::string_view label;          // "Audio track 2 (truehd)"
    std::string_view codec;          // as probed
    std::int64_t channels = 0;       // 0 or less: unknown
    std::int64_t bit_rate_kbps = 0;  // 0 or less: unknown
};

// Where the choice in force for a track comes from: the preference for its
// channel layout, or the file's own choice for that track.
enum class ChoiceSource { Preference, TrackOverride };

// Plans one track under the choice in force. Sentences are appended to
// `warnings`.
std::expected<AudioTrackPlan, std::string> plan_audio_track(const AudioTrackFacts& track, const AudioChoice& choice,
                                                            ChoiceSource source, const EncodeSettings& settings,
                                                            std::vector<std::string>& warnings);

// One line for the page: "Passthrough", "Passthrough (already AAC at 128
// kbps)" or "AAC · 5.1 · 384 kbps · 48 kHz · +2 dB".
std::string audio_plan_summary(const AudioTrackPlan& plan, std::int64_t source_channels);

// "AAC", "AC3", "E-AC3", "FLAC", "Opus"; any other text as it is.
std::string audio_codec_display_name(std::string_view encoder);

// "mono", "stereo", "5.1", "6.1", "7.1", else "{n}-channel".
std::string channel_layout_name(std::int64_t channels);

// Whether a source codec (as probed) can be copied into the container.
bool audio_copy_allowed(std::string_view codec, std::string_view container);
bool audio_copy_allowed(std::string_view codec, Container container);

// The highest bit rate in kb/s the encoder takes at the channel count
// (0 or less: unknown), if it has one.
std::optional<std::int64_t> audio_bitrate_ceiling(std::string_view encoder, std::int64_t channels);
std::optional<std::int64_t> audio_bitrate_ceiling(AudioEncoder encoder, std::int64_t channels);

// The label of an audio track in sentences: "Audio track {n}" or "Audio
// track {n} ({codec})".
std::string audio_track_label(std::int64_t number, std::string_view codec);

// The preference a probed channel count selects ("7.1", "5.1", "stereo",
// "mono") and the choice it holds.
struct AudioPreference {
    std::string_view name;
    const AudioChoice* choice;
};
AudioPreference audio_preference_for(const AudioPreferences& preferences, std::int64_t channels);

// The ffmpeg audio encoder of a plan's `encoder` text: "libopus" for Opus,
// any other text as it is.
std::string ffmpeg_audio_encoder(std::string_view encoder);

// The ffmpeg options of a plan at output audio position `position`:
// "-c:a:N" and the rest, with the audio filters after "-filter:a:N".
std::vector<std::string> audio_plan_args(const AudioTrackPlan& plan, std::size_t position);

}  // namespace qb::encode
