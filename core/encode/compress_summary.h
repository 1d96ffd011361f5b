#pragma once
// What the Compress page shows for the selected file: a short summary of
// the encode as label and value pairs, and one row per audio track with the
// decision for it. Both only read their inputs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/encode/encode_settings.h"
#include "core/media/media_model.h"
#include "core/media/track_plan.h"
#include "core/support/json_writer.h"

namespace qb::encode {

// One summary line; in JSON an array [label, value].
struct CompressSummaryRow {
    std::string label;
    std::string value;

    bool operator==(const CompressSummaryRow&) const = default;
};

// Where an audio track stands: analysed still, or pending, kept or removed
// by its analysis.
enum class AudioTrackStatus { Scanning, Pending, Keep, Remove };

// One audio track as the page shows it.
struct AudioTrackRow {
    std::int64_t track_index = 0;
    // The audio number, else the 1-based position among the audio tracks.
    std::int64_t number = 0;
    std::string language;
    std::string title;
    // The verdict text; empty while the file is analysed.
    std::string role;
    std::string codec;
    std::int64_t channels = 0;
    std::int64_t bitrate_kbps = 0;
    // Written as "scanning", "pending", "keep" or "remove".
    AudioTrackStatus status = AudioTrackStatus::Scanning;
    // "7.1", "5.1", "stereo" or "mono".
    std::string preference;
    AudioChoice choice;
    bool has_override = false;
    // The plan's summary; none when the track is removed or refused.
    std::optional<std::string> output;
    std::vector<std::string> warnings;
    // The refusal of the track's plan.
    std::optional<std::string> error;

    bool operator==(const AudioTrackRow&) const = default;
};

// Preset, Container, Video, Quality, Cropping, Framerate, Audio, and
// "Lossy audio" when a preference encodes. The settings are the file's
// effective ones after the output container is resolved; `analyses` are the
// file's planned tracks, audio and subtitle.
std::vector<CompressSummaryRow> compress_summary_rows(const EncodeSettings& settings, std::string_view preset_name,
                                                      std::span<const media::TrackAnalysis> analyses);

// One row per probed audio track, in probe order. `analysing` is true while
// the file's track analysis still runs.
std::vector<AudioTrackRow> audio_track_rows(std::span<const media::AudioTrack> tracks,
                                            std::span<const media::TrackAnalysis> analyses, bool analysing,
                                            const EncodeSettings& settings);

// The JSON forms: a row as [label, value]; an audio row as an object with
// its members in declaration order.
void write_compress_summary_rows(support::JsonWriter& writer, std::span<const CompressSummaryRow> rows);
void write_audio_track_row(support::JsonWriter& writer, const AudioTrackRow& row);

}  // namespace qb::encode
