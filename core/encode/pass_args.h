#pragma once
// The complete ffmpeg argument list of one pass of an encode, built from the
// plan the job builder fills: element 0 is ffmpeg, the last the output.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/encode/audio_plan.h"
#include "core/encode/encode_options.h"
#include "core/encode/encode_settings.h"
#include "core/encode/subtitle_plan.h"

namespace qb::encode {

// The output of a first pass and of probe runs.
inline constexpr std::string_view null_output_path = "/dev/null";

// An extra input standing in for an embedded subtitle track: a temporary
// WebVTT copy of it (stream "0"), or the source read again with an offset.
struct ExtraSubtitleInput {
    std::string path;
    std::string map_stream;
    std::int64_t track_index = 0;
    std::int64_t offset_ms = 0;

    bool operator==(const ExtraSubtitleInput&) const = default;
};

// Everything the passes of one file are built from. The builder owns it.
struct EncodePlan {
    std::string ffmpeg_path;
    bool nlmeans_on_vulkan = false;
    bool hdr_on_vulkan = false;
    std::vector<std::string> video_filters;
    std::string source_path;
    bool include_external_subtitles = false;
    std::vector<ExternalSubtitleFile> external_subtitles;
    std::vector<std::int64_t> external_subtitle_offsets_ms;
    std::vector<ExtraSubtitleInput> extra_subtitle_inputs;
    std::vector<std::string> video_args;
    std::optional<std::string> container_title;
    bool video_copy = false;
    EncodeSettings settings;
    // The typed reading of `settings`.
    EncodeOptions options;
    std::string null_output{null_output_path};
    std::vector<TrackRef> audio_tracks;
    std::vector<AudioTrackPlan> audio_plans;
    std::vector<TrackRef> subtitle_tracks;
    std::uint64_t extra_subtitle_input_base = 1;
    std::optional<std::string> subtitle_codec;
    std::vector<bool> subtitle_default_flags;
};

// Which pass of an encode an argument list is for.
enum class PassRole {
    Only,         // the one pass, writing the output
    FirstOfTwo,   // writes only the statistics
    SecondOfTwo,  // reads them back and writes the output
};

// One pass. The two-pass roles count only when the plan's settings ask for
// two passes. x265 gets its pass number and statistics file inside
// "-x265-params"; the "-pass" option alone is what x264 reads.
std::vector<std::string> ffmpeg_pass_args(const EncodePlan& plan, PassRole role, const std::string& output);

// Puts "-passlogfile" and the prefix before the first "-pass", and for x265
// the statistics file "{prefix}-0.log" into its "stats=" parameter.
std::vector<std::string> insert_passlogfile(const std::string& prefix, std::vector<std::string> args);

// Milliseconds as seconds with three decimals: 1500 is "1.500", -250 "-0.250".
std::string offset_seconds(std::int64_t ms);

}  // namespace qb::encode
