/*
 * Turns mkvmerge's JSON answer into a ProbedFile and fills its gaps from ffprobe.
 * probe_with_mkvmerge drives the rest: it runs the tool, stops on an answer that marks the file as
 * unreadable, builds the model, and then adds the length, the audio bit rates and the HDR data in
 * place. Only the first run can fail the probe; without ffprobe the model is returned as mkvmerge
 * gave it. HDR records find their video track by comparing ffprobe's stream index with the
 * mkvmerge id kept in track_index.
 */
#include "core/media/mkvmerge_probe.h"

#include <algorithm>

#include "core/media/ffprobe_probe.h"
#include "core/media/probe_readers.h"
#include "core/media/tool_json.h"
#include "core/media/track_flags.h"
#include "core/support/unicode_case.h"

namespace qb::media {
namespace {

// Language, title and the six flags, which audio and subtitle tracks share.
// The track's language is "language" alone; "language_ietf" is kept apart,
// as reported, so that a writer can tell when the two disagree.
template <class Track>
void read_label(Track& track, const json* properties) {
    track.language = normalize_probed_language(json_text(json_member(properties, "language")));
    track.language_ietf = json_text(json_member(properties, "language_ietf"));
    track.name = json_text(json_member(properties, "track_name"));
    // Each table row pairs a member of TrackFlags with mkvmerge's key for it, so a row added to
    // the table is read here without further change.
    for (const TrackFlagSpelling& flag : track_flag_spellings) {
        track.flags.*flag.member = json_bool(json_member(properties, flag.mkvmerge_key));
    }
}

}  // namespace

std::pair<std::int64_t, std::int64_t> parse_pixel_dimensions(const std::string& text) {
    // "1920x1080" gives {1920, 1080}. Only the first "x" splits, so "1920x1080x2" leaves "1080x2"
    // as the height, which is no integer, and gives {1920, 0}.
    std::size_t x = text.find('x');
    if (x == std::string::npos) return {0, 0};
    return {parse_signed_integer(std::string_view(text).substr(0, x)).value_or(0),
            parse_signed_integer(std::string_view(text).substr(x + 1)).value_or(0)};
}

ProbedFile probed_file_from_mkvmerge(const std::string& path, const json& root) {
    ProbedFile file;
    file.path = path;
    const json* container = json_member(root, "container");
    const json* container_properties = json_member(container, "properties");
    // mkvmerge states the duration in nanoseconds: 5,400,000,000,000 becomes 5,400,000 ms.
    // Anything below one millisecond rounds down to 0, which later counts as having no length.
    file.duration_ms = json_integer(json_member(container_properties, "duration")) / 1'000'000;
    file.title = json_text(json_member(container_properties, "title"));

    // Positions are counted per kind, apart from the container's ids: a video with id 0, audio
    // with ids 1 and 2 and subtitles with id 3 give audio numbers 1 and 2 and subtitle number 1.
    // Track selectors are built on these numbers, so an element that is skipped or of another type
    // must not advance them.
    std::uint32_t videos = 0;
    std::uint32_t audios = 0;
    std::uint32_t subtitles = 0;
    const json* tracks = json_member(root, "tracks");
    if (tracks != nullptr && tracks->is_array()) {
        for (const json& element : *tracks) {
            if (!element.is_object()) continue;
            const std::string type = json_text(json_member(element, "type"));
            const std::string codec = json_text(json_member(element, "codec"));
            const std::int64_t id = json_integer(json_member(element, "id"));
            const json* properties = json_member(element, "properties");

            if (type == "video") {
                auto [width, height] = parse_pixel_dimensions(json_text(json_member(properties, "pixel_dimensions")));
                VideoTrack track;
                track.codec = codec;
                track.name = json_text(json_member(properties, "track_name"));
                track.track_index = id;
                track.video_number = ++videos;
                track.width = width;
                track.height = height;
                track.duration_ms = parse_hms_duration(json_member(properties, "tag_duration"));
                file.video_tracks.push_back(std::move(track));
            } else if (type == "audio") {
                AudioTrack track;
                read_label(track, properties);
                track.codec = codec;
                track.channel_layout = json_text(json_member(properties, "audio_channel_layout"));
                track.track_index = id;
                track.audio_number = ++audios;
                track.channels = json_integer(json_member(properties, "audio_channels"));
                // This rate comes from the statistics tags; where they are missing,
                // probe_with_mkvmerge has ffprobe supply it afterwards.
                track.bit_rate_kbps = kbps_from_bps(json_i64(json_member(properties, "tag_bps")));
                track.bits_per_sample = json_integer(json_member(properties, "audio_bits_per_sample"));
                track.sample_rate = json_integer(json_member(properties, "audio_sampling_frequency"));
                track.duration_ms = parse_hms_duration(json_member(properties, "tag_duration"));
                file.audio_tracks.push_back(std::move(track));
            } else if (type == "subtitles") {
                SubtitleTrack track;
                read_label(track, properties);
                track.header_frames = json_u64(json_member(properties, "tag_number_of_frames"));
                track.codec = codec;
                track.track_index = id;
                track.subtitle_number = ++subtitles;
                // The picture test takes the codec id, not the readable codec text that the track
                // keeps.
                track.is_image_based = is_picture_codec(json_text(json_member(properties, "codec_id")));
                file.subtitle_tracks.push_back(std::move(track));
            }
        }
    }

    const json* type = json_member(container, "type");
    file.container = type != nullptr && type->is_string() ? type->get<std::string>() : "unknown";
    return file;
}

std::optional<std::string> unreadable_container_error(const json& root, const std::filesystem::path& mkvmerge,
                                                      const std::string& path) {
    const json* container = json_member(root, "container");
    // Only an explicit false refuses the file; a missing mark, or one that is not a boolean, lets
    // it pass. Both marks are tested before the track list, because a refused container may have
    // no tracks either and the message should give the closer reason.
    const json* recognized = json_member(container, "recognized");
    if (recognized != nullptr && recognized->is_boolean() && !recognized->get<bool>()) {
        return mkvmerge.string() + ": the type of file '" + path + "' could not be recognized.";
    }
    const json* supported = json_member(container, "supported");
    if (supported != nullptr && supported->is_boolean() && !supported->get<bool>()) {
        return mkvmerge.string() + ": the file type of '" + path + "' is not supported.";
    }
    const json* tracks = json_member(root, "tracks");
    // Only an empty array counts as damage. An answer without a "tracks" array passes and becomes
    // a model without tracks.
    if (tracks != nullptr && tracks->is_array() && tracks->empty()) {
        return "no video, audio or subtitle track could be read from '" + path +
               "' — the file may be damaged or cut short.";
    }
    return std::nullopt;
}

std::vector<StreamHdrInfo> read_hdr_side_data(const json& streams) {
    std::vector<StreamHdrInfo> infos;
    if (!streams.is_array()) return infos;
    for (const json& element : streams) {
        const json* index = json_member(element, "index");
        // A record without an index could not be matched to a track, and a default of 0 would hand
        // its colour data to the track with id 0.
        if (!is_json_i64(index)) continue;
        infos.push_back(StreamHdrInfo{
            .index = index->get<std::int64_t>(),
            .color_transfer = json_text(json_member(element, "color_transfer")),
            .dovi = parse_dovi_config(element),
        });
    }
    return infos;
}

bool needs_hdr_pass(const ProbedFile& file) {
    for (const VideoTrack& track : file.video_tracks) {
        // mkvmerge writes codec names such as "HEVC/H.265/MPEG-H", hence the lower case and the
        // search for a part of the text. "AVC/H.264/MPEG-4p10" contains none of the names and
        // spares the extra run.
        const std::string codec = support::to_ascii_lower(track.codec);
        for (const char* name : {"hevc", "h.265", "av1", "vp9"}) {
            if (codec.find(name) != std::string::npos) return true;
        }
    }
    return false;
}

void apply_hdr_info(ProbedFile& file, const std::vector<StreamHdrInfo>& streams) {
    for (VideoTrack& track : file.video_tracks) {
        for (const StreamHdrInfo& info : streams) {
            if (info.index != track.track_index) continue;
            track.color_transfer = info.color_transfer;
            track.dovi = info.dovi;
            // Stopping here keeps a later stream with the same index from overwriting the first
            // match.
            break;
        }
    }
}

void apply_format_duration(ProbedFile& file, const json& root) {
    if (file.duration_ms > 0) return;
    const json* duration = json_member(json_member(root, "format"), "duration");
    // ffprobe writes the duration as text in seconds, such as "5400.040000". The parse serves only
    // as a test, so that text which is no number leaves duration_ms alone; the value itself comes
    // from format_duration_ms, which takes the whole answer.
    if (duration != nullptr && duration->is_string() && parse_decimal(duration->get_ref<const std::string&>())) {
        file.duration_ms = format_duration_ms(root);
    }
}

std::expected<ProbedFile, std::string> probe_with_mkvmerge(const std::string& path,
                                                           const std::filesystem::path& mkvmerge,
                                                           const std::optional<std::filesystem::path>& ffprobe,
                                                           const support::Cancel& cancel) {
    std::expected<json, std::string> root = run_tool_json(mkvmerge, {"-J", path}, cancel);
    if (!root) return std::unexpected(root.error());
    // This check has to come before the model is built: probed_file_from_mkvmerge accepts any
    // answer and would turn a refused file into one without tracks.
    if (std::optional<std::string> refusal = unreadable_container_error(*root, mkvmerge, path)) {
        return std::unexpected(*refusal);
    }
    ProbedFile file = probed_file_from_mkvmerge(path, *root);
    if (!ffprobe) return file;

    // mkvmerge gives no length for some containers; ffprobe's format
    // duration stands in.
    if (file.duration_ms <= 0) {
        std::expected<json, std::string> format =
            run_tool_json(*ffprobe, {"-v", "quiet", "-print_format", "json", "-show_format", path}, cancel);
        // When the run fails, the length stays as it was and the probe goes on.
        if (format) apply_format_duration(file, *format);
    }

    // A file muxed without statistics tags gives mkvmerge no audio bit rate.
    fill_missing_audio_bit_rates(file, *ffprobe, cancel);

    if (needs_hdr_pass(file)) {
        // Selecting only video streams does not renumber them: ffprobe still prints each stream's
        // index within the whole file, which the match with track_index needs. The side data is
        // requested for the Dolby Vision record.
        std::expected<json, std::string> hdr =
            run_tool_json(*ffprobe,
                          {"-v", "quiet", "-print_format", "json", "-select_streams", "v", "-show_entries",
                           "stream=index,color_transfer:stream_side_data", path},
                          cancel);
        if (hdr) {
            const json* streams = json_member(*hdr, "streams");
            // An answer without "streams" gives an empty list, which changes no track.
            apply_hdr_info(file, streams != nullptr ? read_hdr_side_data(*streams) : std::vector<StreamHdrInfo>{});
        }
    }
    return file;
}

}  // namespace qb::media
