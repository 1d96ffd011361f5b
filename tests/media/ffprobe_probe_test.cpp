// ffprobe's JSON answer read into the media model, over canned answers.

#include "core/media/ffprobe_probe.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qb::media {
namespace {

using nlohmann::json;

// Feeds small hand-written ffprobe answers to probed_file_from_ffprobe and checks the ProbedFile
// that comes back. Some tests parse their JSON through this helper under a fixed path; the table
// tests add codec_type to a bare stream first, so that a row names only the keys it is about. The
// reader gets its path, its JSON and, in one test, a list of Mp4Track boxes as arguments, so no
// tool has to run. Together the tests fix the numbering per type, which of several sources for a
// value wins, and the neutral values that stay when input is absent or of the wrong JSON type.
ProbedFile read(const char* text) { return probed_file_from_ffprobe("/v/film.mp4", json::parse(text)); }

TEST(FfprobeProbe, streams_are_numbered_per_type_and_other_types_leave_no_trace) {
    ProbedFile file = read(R"j({
      "streams": [
        {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080},
        {"index": 1, "codec_type": "audio", "codec_name": "aac"},
        {"index": 2, "codec_type": "subtitle", "codec_name": "subrip"},
        {"index": 3, "codec_type": "attachment", "codec_name": "ttf"},
        {"index": 4, "codec_type": "audio", "codec_name": "ac3"},
        {"index": 5, "codec_type": "data"},
        {"index": 6}
      ],
      "format": {"format_name": "matroska,webm", "duration": "5423.9999"}
    })j");
    EXPECT_EQ(file.path, "/v/film.mp4");
    EXPECT_EQ(file.container, "matroska,webm");
    // The container's length is cut, not rounded: 5423.9999 s is 5,423,999.9 ms and gives
    // 5,423,999. An audio stream's own length is rounded instead, as the 2.0006 s in the next test
    // shows.
    EXPECT_EQ(file.duration_ms, 5'423'999);
    ASSERT_EQ(file.video_tracks.size(), 1u);
    EXPECT_EQ(file.video_tracks[0].width, 1920);
    EXPECT_EQ(file.video_tracks[0].height, 1080);
    ASSERT_EQ(file.audio_tracks.size(), 2u);
    EXPECT_EQ(file.audio_tracks[0].audio_number, 1u);
    EXPECT_EQ(file.audio_tracks[1].audio_number, 2u);
    // Two numberings live side by side: audio_number counts audio streams from 1, while
    // track_index keeps ffprobe's index over all streams. The second audio stream is therefore
    // number 2 with index 4.
    EXPECT_EQ(file.audio_tracks[1].track_index, 4);
    EXPECT_EQ(file.audio_tracks[1].codec, "ac3");
    ASSERT_EQ(file.subtitle_tracks.size(), 1u);
    EXPECT_EQ(file.subtitle_tracks[0].subtitle_number, 1u);
    EXPECT_EQ(file.subtitle_tracks[0].track_index, 2);
}

TEST(FfprobeProbe, an_audio_stream_takes_language_title_and_flags_but_keeps_a_neutral_verdict) {
    // The raw strings need the delimiter j: the layout "5.1(side)" contains a closing parenthesis
    // followed by a quote, which would end a plain raw string in the middle of the JSON.
    ProbedFile file = read(R"j({"streams": [{
      "index": 1, "codec_type": "audio", "codec_name": "eac3", "profile": "Dolby Digital Plus",
      "channels": 6, "channel_layout": "5.1(side)", "sample_rate": "48000", "bits_per_sample": 0,
      "bit_rate": "640000", "duration": "2.0006",
      "tags": {"language": "FRA", "title": "Director's commentary"},
      "disposition": {"default": 1, "forced": 0, "hearing_impaired": 1, "visual_impaired": 1,
                      "comment": 1, "original": 1}
    }]})j");
    ASSERT_EQ(file.audio_tracks.size(), 1u);
    const AudioTrack& track = file.audio_tracks[0];
    // The tag is lower-cased and turned into the bibliographic code, the form the language table
    // holds: "FRA" becomes "fre".
    EXPECT_EQ(track.language, "fre");
    EXPECT_EQ(track.name, "Director's commentary");
    EXPECT_EQ(track.profile, "Dolby Digital Plus");
    EXPECT_EQ(track.channels, 6);
    EXPECT_EQ(track.channel_layout, "5.1(side)");
    EXPECT_EQ(track.sample_rate, 48000);
    EXPECT_EQ(track.bit_rate_kbps, 640);
    // 2.0006 s is 2000.6 ms, which rounds up to 2001.
    EXPECT_EQ(track.duration_ms, 2'001);
    EXPECT_TRUE(track.flags.is_default);
    EXPECT_FALSE(track.flags.forced);
    EXPECT_TRUE(track.flags.hearing_impaired);
    EXPECT_TRUE(track.flags.visual_impaired);
    EXPECT_TRUE(track.flags.commentary);
    EXPECT_TRUE(track.flags.original);
    // The title and the commentary flag both hint at a commentary track, yet the reader only
    // records them. The kind stays Unknown with no confidence and no evidence.
    EXPECT_EQ(track.kind, AudioKind::Unknown);
    EXPECT_EQ(track.confidence, 0.0);
    EXPECT_TRUE(track.evidence.empty());
    // This answer has no "format" object, so the container falls back to "unknown" and the file's
    // length to 0, although the stream itself gave a length.
    EXPECT_EQ(file.container, "unknown");
    EXPECT_EQ(file.duration_ms, 0);
}

// The sources are tried in the order bit_rate, BPS, BPS-eng, and one that is not a positive number
// or comes to nothing in kbit/s gives way to the next. Values may be strings, with spaces around
// them, or JSON numbers. The result is rounded: 3,456,789 bit/s gives 3457. When no source is
// usable the rate is 0, which stands for unknown.
TEST(FfprobeProbe, audio_bit_rates_come_from_the_first_usable_source) {
    const struct {
        const char* stream;
        std::int64_t kbps;
    } cases[] = {
        {R"j({"bit_rate": "192000"})j", 192},
        {R"j({"bit_rate": 192000})j", 192},
        {R"j({"tags": {"BPS": "3456789"}})j", 3457},
        {R"j({"bit_rate": "400", "tags": {"BPS": "128000"}})j", 128},  // 400 bit/s is passed over
        {R"j({"bit_rate": "N/A", "tags": {"BPS": "x", "BPS-eng": "96000"}})j", 96},
        {R"j({"tags": {"BPS-eng": " 96000 "}})j", 96},
        {R"j({"bit_rate": "-5", "tags": {"BPS": "0"}})j", 0},
        {"{}", 0},
    };
    for (const auto& c : cases) {
        json stream = json::parse(c.stream);
        stream["codec_type"] = "audio";
        // The outer braces hold one key and value pair, which the library reads as an object.
        // json::array is spelled out so that the single stream is wrapped in an array.
        json root = {{"streams", json::array({stream})}};
        EXPECT_EQ(probed_file_from_ffprobe("f", root).audio_tracks.at(0).bit_rate_kbps, c.kbps) << c.stream;
    }
}

// A raw sample size of "0" counts as not given, so bits_per_sample decides and the second row
// yields 16. A negative depth ends as 0, the same as no depth at all.
TEST(FfprobeProbe, sample_depth_prefers_the_raw_sample_size) {
    const struct {
        const char* stream;
        std::int64_t bits;
    } cases[] = {
        {R"j({"bits_per_raw_sample": "24", "bits_per_sample": 16})j", 24},
        {R"j({"bits_per_raw_sample": "0", "bits_per_sample": 16})j", 16},
        {R"j({"bits_per_sample": 16})j", 16},
        {R"j({"bits_per_sample": -4})j", 0},
        {"{}", 0},
    };
    for (const auto& c : cases) {
        json stream = json::parse(c.stream);
        stream["codec_type"] = "audio";
        json root = {{"streams", json::array({stream})}};
        EXPECT_EQ(probed_file_from_ffprobe("f", root).audio_tracks.at(0).bits_per_sample, c.bits) << c.stream;
    }
}

// The codec name is compared with its case, so the upper-case PGS row is not taken for a picture
// format. A frame count must not be negative: "-5" is passed over and the "-eng" form of the tag
// supplies 77. A language that is empty or no string, or tags that are no object, give "und".
TEST(FfprobeProbe, subtitle_streams_read_language_picture_codec_and_frame_count) {
    const struct {
        const char* stream;
        const char* language;
        bool picture;
        std::optional<std::uint64_t> frames;
    } cases[] = {
        {R"j({"codec_name": "hdmv_pgs_subtitle", "tags": {"language": "eng", "NUMBER_OF_FRAMES": " 1234 "}})j", "eng",
         true, 1234},
        {R"j({"codec_name": "HDMV_PGS_SUBTITLE"})j", "und", false, std::nullopt},
        {R"j({"codec_name": "dvd_subtitle", "tags": {"language": "deu", "NUMBER_OF_FRAMES": "-5",
             "NUMBER_OF_FRAMES-eng": "77"}})j",
         "ger", true, 77},
        {R"j({"codec_name": "subrip", "tags": {"language": ""}})j", "und", false, std::nullopt},
        {R"j({"codec_name": "ass", "tags": {"language": 5}})j", "und", false, std::nullopt},
        {R"j({"codec_name": "mov_text", "tags": "eng"})j", "und", false, std::nullopt},
    };
    for (const auto& c : cases) {
        json stream = json::parse(c.stream);
        stream["codec_type"] = "subtitle";
        json root = {{"streams", json::array({stream})}};
        // The track is copied because the ProbedFile is a temporary that dies at the end of this
        // statement; a reference to its element would dangle.
        const SubtitleTrack track = probed_file_from_ffprobe("f", root).subtitle_tracks.at(0);
        EXPECT_EQ(track.language, c.language) << c.stream;
        EXPECT_EQ(track.is_image_based, c.picture) << c.stream;
        EXPECT_EQ(track.header_frames, c.frames) << c.stream;
        EXPECT_EQ(track.name, "") << c.stream;
        EXPECT_EQ(track.kind, SubtitleKind::Unknown);
        EXPECT_TRUE(track.scanned);
    }
}

TEST(FfprobeProbe, a_track_without_a_title_takes_its_box_name_only_where_the_boxes_match_the_streams) {
    // Video, audio with a title tag, audio without, subtitle, timecode.
    const json root = json::parse(R"j({"streams": [
        {"index": 0, "codec_type": "video"},
        {"index": 1, "codec_type": "audio", "tags": {"title": "Tagged"}},
        {"index": 2, "codec_type": "audio"},
        {"index": 3, "codec_type": "subtitle", "tags": {"title": ""}},
        {"index": 4, "codec_type": "data"}
      ], "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2"}})j");
    // One box for each stream, in the same order. The second audio box is named "Boxed" although
    // its stream has a title tag, so the expectation below shows that the tag wins.
    const std::vector<Mp4Track> boxes{{.handler = "vide", .name = "Picture"},
                                      {.handler = "soun", .name = "Boxed"},
                                      {.handler = "soun", .name = "Stéréo"},
                                      {.handler = "sbtl", .name = "English SDH"},
                                      {.handler = "tmcd", .name = "Clock"}};
    // Gathers the names in a fixed order: video, first audio, second audio, subtitle. The data
    // stream yields no track, so its box name "Clock" can't turn up here.
    const auto names = [](const ProbedFile& file) {
        return std::vector<std::string>{file.video_tracks.at(0).name, file.audio_tracks.at(0).name,
                                        file.audio_tracks.at(1).name, file.subtitle_tracks.at(0).name};
    };
    EXPECT_EQ(names(probed_file_from_ffprobe("f", root, boxes)),
              (std::vector<std::string>{"Picture", "Tagged", "Stéréo", "English SDH"}));

    // Without boxes just the title tag is left as a source, and an empty title counts as none.
    const std::vector<std::string> tags_only{"", "Tagged", "", ""};
    EXPECT_EQ(names(probed_file_from_ffprobe("f", root)), tags_only);
    // Each edit breaks the pairing of boxes and streams in one way. A single mismatch must discard
    // all box names, even for pairs that still fit, since one shifted entry could put a name on
    // the wrong track.
    const struct {
        const char* what;
        std::function<void(std::vector<Mp4Track>&, json&)> edit;
    } cases[] = {
        {"a box fewer", [](auto& b, auto&) { b.pop_back(); }},
        {"a stream fewer", [](auto&, auto& r) { r["streams"].erase(4); }},
        {"a stream of another kind than its box", [](auto& b, auto&) { b[3].handler = "soun"; }},
        {"a data stream in a subtitle box", [](auto& b, auto&) { b[4].handler = "text"; }},
        {"streams out of order", [](auto&, auto& r) { std::swap(r["streams"][1], r["streams"][2]); }},
    };
    for (const auto& c : cases) {
        // Every case edits fresh copies, so that one case's damage does not carry over into the
        // next.
        std::vector<Mp4Track> changed_boxes = boxes;
        json changed_root = root;
        c.edit(changed_boxes, changed_root);
        const ProbedFile file = probed_file_from_ffprobe("f", changed_root, changed_boxes);
        // The swapped streams come out as untitled, then "Tagged", so the check accepts either
        // name at either place. What it rules out is a name taken from a box.
        for (const auto& audio : file.audio_tracks) {
            EXPECT_TRUE(audio.name.empty() || audio.name == "Tagged") << c.what;
        }
        EXPECT_EQ(file.video_tracks.at(0).name, "") << c.what;
        EXPECT_EQ(file.subtitle_tracks.at(0).name, "") << c.what;
    }
}

// The JSON type counts as well as the value: 1.0 is a float, "1" a string and true a boolean, and
// none of them sets a flag. Among integers just 0 means off, so 2 and -1 both set theirs.
TEST(FfprobeProbe, dispositions_must_be_integers_other_than_zero) {
    ProbedFile file = read(R"j({"streams": [{"codec_type": "subtitle",
      "disposition": {"default": 0, "forced": 1.0, "hearing_impaired": "1", "visual_impaired": true,
                      "comment": 2, "original": -1}}]})j");
    const SubtitleTrack& track = file.subtitle_tracks.at(0);
    EXPECT_FALSE(track.flags.is_default);
    EXPECT_FALSE(track.flags.forced);
    EXPECT_FALSE(track.flags.hearing_impaired);
    EXPECT_FALSE(track.flags.visual_impaired);
    EXPECT_TRUE(track.flags.commentary);
    EXPECT_TRUE(track.flags.original);
}

TEST(FfprobeProbe, video_streams_carry_transfer_and_dolby_vision_from_the_same_run) {
    ProbedFile file = read(R"j({"streams": [{
      "index": 0, "codec_type": "video", "codec_name": "hevc", "width": 3840, "height": 2160,
      "color_transfer": "smpte2084", "tags": {"DURATION": "00:00:10.000000000"},
      "side_data_list": [{"side_data_type": "DOVI configuration record", "dv_profile": 8,
                          "dv_bl_signal_compatibility_id": 1}]}]})j");
    const VideoTrack& video = file.video_tracks.at(0);
    EXPECT_EQ(video.codec, "hevc");
    EXPECT_EQ(video.color_transfer, "smpte2084");
    // The stream has no "duration" key, so the length comes from the DURATION tag, a clock text
    // with nine decimals: ten seconds give 10,000 ms.
    EXPECT_EQ(video.duration_ms, 10'000);
    EXPECT_EQ(video.video_number, 1u);
    EXPECT_EQ(video.dovi, (DoviConfig{8, 1}));
}

// Valid JSON of the wrong shape must neither throw nor invent a track: roots that are no object,
// "streams" as an object, "format" as an array, and entries in "streams" that are no objects.
TEST(FfprobeProbe, an_answer_without_the_expected_keys_gives_an_empty_file) {
    for (const char* text :
         {"{}", "[]", "null", R"j({"streams": {}, "format": []})j", R"j({"streams": [1, "x", null]})j"}) {
        ProbedFile file = read(text);
        EXPECT_EQ(file.container, "unknown") << text;
        EXPECT_EQ(file.duration_ms, 0) << text;
        EXPECT_TRUE(file.video_tracks.empty() && file.audio_tracks.empty() && file.subtitle_tracks.empty()) << text;
    }
}

}  // namespace
}  // namespace qb::media
