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
#include "core/support/json_binding.h"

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

}  // namespace qb::encode

template <>
struct qb::support::EnumNames<qb::encode::AudioTrackStatus> {
    static constexpr std::array<std::string_view, 4> names{"scanning", "pending", "keep", "remove"};
};

template <>
struct qb::support::JsonOf<qb::encode::CompressSummaryRow> {
    static nlohmann::json value(const qb::encode::CompressSummaryRow& row) {
        return nlohmann::json::array({row.label, row.value});
    }
    static JsonShape shape() {
        return {.kind = JsonShape::Kind::Named, .name = "SummaryRow", .text = "[string, string]"};
    }
};

namespace qb::encode {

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

// The name the page shows for the row's codec.
std::string audio_row_codec_name(const AudioTrackRow& row);

// The page's form of a row: its members, and the codec's shown name.
constexpr auto json_keys(std::type_identity<AudioTrackRow>) {
    using support::key;
    using R = AudioTrackRow;
    return support::json_record<R>("AudioTrackRow", key("track_index", &R::track_index), key("number", &R::number),
                                   key("language", &R::language), key("title", &R::title), key("role", &R::role),
                                   key("codec", &R::codec), support::derived("codec_name", &audio_row_codec_name),
                                   key("channels", &R::channels), key("bitrate_kbps", &R::bitrate_kbps),
                                   key("status", &R::status), key("preference", &R::preference),
                                   key("choice", &R::choice), key("has_override", &R::has_override),
                                   key("output", &R::output), key("warnings", &R::warnings), key("error", &R::error));
}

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

}  // namespace qb::encode
