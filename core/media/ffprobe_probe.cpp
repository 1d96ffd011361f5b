/*
 * Turns ffprobe's JSON answer into a ProbedFile. probe_with_ffprobe runs the tool, adds the track
 * boxes when the MP4 reader was used, and builds the model in one pass over the streams. A second
 * run follows only when an audio track still has a rate below 1, and its answer is matched back to
 * the tracks by track_index. That step needs the finished model, since it takes the path and the
 * rates from it. Only a failure of the first run is returned as an error.
 */
#include "core/media/ffprobe_probe.h"

#include <algorithm>
#include <string_view>

#include "core/media/probe_readers.h"
#include "core/media/tool_json.h"
#include "core/media/track_flags.h"

namespace qb::media {
namespace {

// Language and the six flags, which audio and subtitle streams share.
template <class Track>
void read_label(Track& track, const json* tags, const json* disposition) {
    track.language = normalize_probed_language(json_text(json_member(tags, "language")));
    for (const TrackFlagSpelling& flag : track_flag_spellings) {
        // The table pairs each flag's pointer to member with its ffprobe key, so a row added there
        // is read here without a change.
        track.flags.*flag.member = json_disposition(json_member(disposition, flag.ffprobe_disposition));
    }
}

// Whether ffprobe read the file with its MP4 reader (format "mov,mp4,…").
bool read_as_mp4(const json& root) {
    const std::string names = json_text(json_member(json_member(root, "format"), "format_name"));
    std::string_view rest = names;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        // Compares whole names, so a longer name holding "mp4" doesn't match. In "mov,mp4,m4a" the
        // first piece is "mov"; four characters are dropped and the next piece matches. Without a
        // comma substr takes all that is left, and the loop ends after it.
        if (rest.substr(0, comma) == "mp4") return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// The name in each stream's track box, by stream index; none unless the
// boxes and the streams match one for one, in order and kind.
std::optional<std::vector<std::string>> box_names(const json* streams,
                                                  const std::optional<std::vector<Mp4Track>>& boxes) {
    // One mismatch drops all the names, because a list shifted by one would put names on the wrong
    // tracks.
    if (!boxes || streams == nullptr || !streams->is_array() || streams->size() != boxes->size()) return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < boxes->size(); ++i) {
        const json& stream = (*streams)[i];
        // The index must equal the position, which lets the caller look a name up by its stream's
        // index.
        if (json_integer(json_member(stream, "index")) != static_cast<std::int64_t>(i)) return std::nullopt;
        const std::string type = json_text(json_member(stream, "codec_type"));
        const bool named_kind = type == "video" || type == "audio" || type == "subtitle";
        // A stream of another kind, such as "data", is compared as empty text, so it passes only
        // beside a box whose handler gives no type either.
        if (mp4_stream_type((*boxes)[i].handler) != (named_kind ? type : std::string())) return std::nullopt;
        names.push_back((*boxes)[i].name);
    }
    return names;
}

// The raw size wins when it is at least 1: 24 raw bits beside 32 stored ones give 24. With raw 0
// and 16 stored the result is 16, and a negative stored size becomes 0.
std::int64_t audio_bits_per_sample(const json& stream) {
    if (std::int64_t raw = json_i64(json_member(stream, "bits_per_raw_sample")); raw >= 1) return raw;
    std::int64_t bits = json_i64(json_member(stream, "bits_per_sample"));
    return bits < 0 ? 0 : bits;
}

}  // namespace

std::expected<json, std::string> run_ffprobe_probe(const std::string& path, const std::filesystem::path& ffprobe,
                                                   const support::Cancel& cancel) {
    return run_tool_json(ffprobe, {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path},
                         cancel);
}

std::expected<ProbedFile, std::string> probe_with_ffprobe(const std::string& path, const std::filesystem::path& ffprobe,
                                                          const support::Cancel& cancel) {
    std::expected<json, std::string> root = run_ffprobe_probe(path, ffprobe, cancel);
    if (!root) return std::unexpected(root.error());
    // The boxes take a separate read of the file, so they are fetched only for MP4; otherwise
    // names come from the tags alone.
    ProbedFile file = read_as_mp4(*root) ? probed_file_from_ffprobe(path, *root, read_mp4_tracks(path))
                                         : probed_file_from_ffprobe(path, *root);
    // Matroska written by ffmpeg states no audio bit rate anywhere.
    fill_missing_audio_bit_rates(file, ffprobe, cancel);
    return file;
}

void apply_audio_bit_rates(ProbedFile& file, const json& root) {
    const json* streams = json_member(root, "streams");
    const json* packets = json_member(root, "packets");
    for (AudioTrack& track : file.audio_tracks) {
        if (track.bit_rate_kbps >= 1) continue;
        if (streams != nullptr && streams->is_array()) {
            for (const json& stream : *streams) {
                const json* index = json_member(stream, "index");
                // The index is checked to be an integer before get, and a stream without one is
                // skipped, so it can't pass for a track.
                if (!is_json_i64(index) || index->get<std::int64_t>() != track.track_index) continue;
                track.bit_rate_kbps = audio_kbps(stream, json_member(stream, "tags"));
                break;
            }
        }
        if (track.bit_rate_kbps < 1) track.bit_rate_kbps = measured_audio_kbps(packets, track.track_index);
    }
}

void fill_missing_audio_bit_rates(ProbedFile& file, const std::filesystem::path& ffprobe,
                                  const support::Cancel& cancel) {
    // Also true for a file without audio tracks, which saves the second run.
    if (std::ranges::none_of(file.audio_tracks, [](const AudioTrack& track) { return track.bit_rate_kbps < 1; })) {
        return;
    }
    // The answer holds just the entries named here, so a further key that apply_audio_bit_rates
    // comes to need has to be added to this list.
    std::expected<json, std::string> answer = run_tool_json(
        ffprobe,
        {"-v", "quiet", "-print_format", "json", "-read_intervals", std::string(audio_measure_interval),
         "-show_entries", "stream=index,bit_rate:stream_tags=BPS,BPS-eng:packet=stream_index,size,pts_time", file.path},
        cancel);
    // On failure the tracks keep a rate below 1 and the probe still succeeds.
    if (answer) apply_audio_bit_rates(file, *answer);
}

ProbedFile probed_file_from_ffprobe(const std::string& path, const json& root,
                                    const std::optional<std::vector<Mp4Track>>& mp4_tracks) {
    ProbedFile file;
    file.path = path;
    file.duration_ms = format_duration_ms(root);
    file.title = json_text(json_member(json_member(json_member(root, "format"), "tags"), "title"));

    // These count from 1 within their own kind, while track_index is the stream's index in the
    // file. For video, audio, audio, subtitle the last one has index 3 and subtitle_number 1.
    std::uint32_t videos = 0;
    std::uint32_t audios = 0;
    std::uint32_t subtitles = 0;
    const json* streams = json_member(root, "streams");
    const auto names = box_names(streams, mp4_tracks);
    // The "title" tag, or where it gives none the track's box name.
    const auto name_of = [&](const json* tags, std::int64_t index) {
        std::string name = json_text(json_member(tags, "title"));
        // The sign is tested before the cast, which would turn a negative index into a huge
        // position.
        if (name.empty() && names && index >= 0 && static_cast<std::size_t>(index) < names->size()) {
            name = (*names)[static_cast<std::size_t>(index)];
        }
        return name;
    };
    if (streams != nullptr && streams->is_array()) {
        for (const json& stream : *streams) {
            const std::string type = json_text(json_member(stream, "codec_type"));
            const json* tags = json_member(stream, "tags");
            const json* disposition = json_member(stream, "disposition");
            const std::string codec = json_text(json_member(stream, "codec_name"));
            const std::int64_t index = json_integer(json_member(stream, "index"));

            if (type == "video") {
                // Designated initialisers have to follow the order in which VideoTrack declares
                // its fields.
                file.video_tracks.push_back(VideoTrack{
                    .dovi = parse_dovi_config(stream),
                    .codec = codec,
                    .color_transfer = json_text(json_member(stream, "color_transfer")),
                    .name = name_of(tags, index),
                    .track_index = index,
                    .video_number = ++videos,
                    .width = json_integer(json_member(stream, "width")),
                    .height = json_integer(json_member(stream, "height")),
                    .duration_ms = stream_duration_ms(stream, tags),
                });
            } else if (type == "audio") {
                AudioTrack track;
                read_label(track, tags, disposition);
                track.name = name_of(tags, index);
                track.codec = codec;
                track.channel_layout = json_text(json_member(stream, "channel_layout"));
                track.profile = json_text(json_member(stream, "profile"));
                track.track_index = index;
                track.audio_number = ++audios;
                track.channels = json_integer(json_member(stream, "channels"));
                track.bit_rate_kbps = audio_kbps(stream, tags);
                track.bits_per_sample = audio_bits_per_sample(stream);
                track.sample_rate = json_i64(json_member(stream, "sample_rate"));
                track.duration_ms = stream_duration_ms(stream, tags);
                file.audio_tracks.push_back(std::move(track));
            } else if (type == "subtitle") {
                SubtitleTrack track;
                read_label(track, tags, disposition);
                track.name = name_of(tags, index);
                track.header_frames = json_u64(json_member(tags, "NUMBER_OF_FRAMES"));
                // The tag also occurs with a language suffix; this spelling is read only when the
                // plain one gave nothing.
                if (!track.header_frames) track.header_frames = json_u64(json_member(tags, "NUMBER_OF_FRAMES-eng"));
                track.codec = codec;
                track.track_index = index;
                track.subtitle_number = ++subtitles;
                track.is_image_based = is_picture_codec(codec);
                file.subtitle_tracks.push_back(std::move(track));
            }
        }
    }

    // Read without json_text so that a missing or non-text name becomes "unknown"; an empty text
    // stays empty.
    const json* format_name = json_member(json_member(root, "format"), "format_name");
    file.container = format_name != nullptr && format_name->is_string() ? format_name->get<std::string>() : "unknown";
    return file;
}

}  // namespace qb::media
