// mkvmerge's JSON answer and the HDR pass read into the media model, over
// canned answers (Dolby Vision can't be made here, so its forms are canned).

#include "core/media/mkvmerge_probe.h"

#include <gtest/gtest.h>

#include "core/media/media_probe.h"

namespace qb::media {
namespace {

using nlohmann::json;

// Reads canned mkvmerge answers into a ProbedFile through this helper or directly, then covers the
// second pass that adds HDR facts and the choice between the two probers. needs_hdr_pass decides
// from the video codecs whether the pass is wanted, read_hdr_side_data turns ffprobe's streams
// into StreamHdrInfo entries, and apply_hdr_info puts them on the video tracks by index.
// choose_prober looks at the tools found and the file's extension. The tests pass all input as
// arguments and run no tool.
ProbedFile read_mkvmerge(const char* text) { return probed_file_from_mkvmerge("/v/film.mkv", json::parse(text)); }

TEST(MkvmergeProbe, tracks_are_numbered_per_type_and_other_types_leave_no_gap) {
    ProbedFile file = read_mkvmerge(R"j({
      "container": {"type": "Matroska", "properties": {"duration": 7200000999999}},
      "tracks": [
        {"id": 0, "type": "video", "codec": "AVC/H.264/MPEG-4p10", "properties": {"pixel_dimensions": "1920x1080"}},
        {"id": 1, "type": "audio", "codec": "E-AC-3"},
        {"id": 2, "type": "audio", "codec": "AAC"},
        {"id": 3, "type": "subtitles", "codec": "SubRip/SRT"},
        {"id": 4, "type": "buttons", "codec": "x"},
        "not a track",
        {"id": 5, "type": "subtitles", "codec": "HDMV PGS", "properties": {"codec_id": "S_HDMV/PGS"}},
        {"id": 6, "type": "subtitles", "codec": "SubStationAlpha"}
      ]
    })j");
    EXPECT_EQ(file.container, "Matroska");
    // mkvmerge gives nanoseconds: 7,200,000,999,999 of them are 7,200,000.999999 ms, cut to
    // 7,200,000.
    EXPECT_EQ(file.duration_ms, 7'200'000);
    ASSERT_EQ(file.video_tracks.size(), 1u);
    EXPECT_EQ(file.video_tracks[0].width, 1920);
    EXPECT_EQ(file.video_tracks[0].color_transfer, "");
    EXPECT_FALSE(file.video_tracks[0].dovi);
    ASSERT_EQ(file.audio_tracks.size(), 2u);
    EXPECT_EQ(track_selector(file.audio_tracks[1]), "track:a2");
    ASSERT_EQ(file.subtitle_tracks.size(), 3u);
    EXPECT_EQ(file.subtitle_tracks[1].subtitle_number, 2u);
    // The "buttons" track and the entry that is no object take no subtitle number, so the second
    // subtitle has number 2 while track_index keeps mkvmerge's id 5.
    EXPECT_EQ(file.subtitle_tracks[1].track_index, 5);
    EXPECT_EQ(track_selector(file.subtitle_tracks[2]), "track:s3");
    EXPECT_FALSE(file.subtitle_tracks[0].is_image_based);
    EXPECT_TRUE(file.subtitle_tracks[1].is_image_based);
    // Every track lacks "properties" but one: its properties all read absent.
    EXPECT_EQ(file.subtitle_tracks[2].language, "und");
}

// The duration must be a JSON integer: the quoted number and the float 2.5e9 both give 0. A
// duration below one millisecond, such as 999,999 ns, gives 0 too. A container type that is absent
// or no string becomes "unknown", independently of the duration.
TEST(MkvmergeProbe, container_durations_are_nanoseconds_cut_to_milliseconds) {
    const struct {
        const char* root;
        std::int64_t ms;
        const char* container;
    } cases[] = {
        {R"j({"container": {"type": "Matroska", "properties": {"duration": 2023000000}}})j", 2023, "Matroska"},
        {R"j({"container": {"type": "Matroska", "properties": {"duration": 999999}}})j", 0, "Matroska"},
        {R"j({"container": {"type": "QuickTime/MP4", "properties": {}}})j", 0, "QuickTime/MP4"},
        {R"j({"container": {"properties": {"duration": "2023000000"}}})j", 0, "unknown"},
        {R"j({"container": {"type": 5, "properties": {"duration": 2.5e9}}})j", 0, "unknown"},
        {R"j({"container": []})j", 0, "unknown"},
        {"{}", 0, "unknown"},
    };
    for (const auto& c : cases) {
        ProbedFile file = read_mkvmerge(c.root);
        EXPECT_EQ(file.duration_ms, c.ms) << c.root;
        EXPECT_EQ(file.container, c.container) << c.root;
    }
}

// Each side must be a whole number by itself or it becomes 0, without spoiling the other side.
// "720x576x2" splits into "720" and "576x2", and the second is no number, so the result is 720 and
// 0. Signs are accepted, a leading space is not, and without an x both sides are 0.
TEST(MkvmergeProbe, pixel_dimensions_split_at_the_first_x) {
    const struct {
        const char* text;
        std::int64_t width, height;
    } cases[] = {
        {"1920x1080", 1920, 1080}, {"1920", 0, 0},       {"1920x", 1920, 0},    {"x1080", 0, 1080},
        {"+720x-576", 720, -576},  {" 720x576", 0, 576}, {"720x576x2", 720, 0}, {"", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_pixel_dimensions(c.text), std::make_pair(c.width, c.height)) << c.text;
    }
}

TEST(MkvmergeProbe, audio_properties_give_language_flags_and_statistics_when_present) {
    // Two tracks in one answer: the first has nearly every property, some of the wrong JSON type
    // on purpose, the second just three. Reading both from one file also shows that nothing of the
    // first leaks into the second.
    ProbedFile file = read_mkvmerge(R"j({"tracks": [
      {"id": 1, "type": "audio", "codec": "AC-3", "properties": {
        "language": "deu", "language_ietf": "en", "track_name": "Kommentar",
        "default_track": true, "forced_track": false, "flag_hearing_impaired": true,
        "flag_visual_impaired": 1, "flag_commentary": true, "flag_original": "true",
        "audio_channels": 6, "audio_channel_layout": "5.1(side)", "audio_bits_per_sample": 16,
        "audio_sampling_frequency": 48000, "tag_bps": "640000", "tag_duration": "00:01:00.000000000"}},
      {"id": 2, "type": "audio", "codec": "AAC", "properties": {
        "language": "und", "audio_channels": 2, "audio_sampling_frequency": 44100}}
    ]})j");
    const AudioTrack& present = file.audio_tracks.at(0);
    EXPECT_EQ(present.language, "ger");  // "language" alone, whatever the IETF tag says
    EXPECT_EQ(present.language_ietf, "en");
    EXPECT_EQ(present.name, "Kommentar");
    EXPECT_TRUE(present.flags.is_default);
    EXPECT_FALSE(present.flags.forced);
    EXPECT_TRUE(present.flags.hearing_impaired);
    EXPECT_FALSE(present.flags.visual_impaired);  // 1 is not a JSON boolean
    EXPECT_TRUE(present.flags.commentary);
    EXPECT_FALSE(present.flags.original);  // nor is "true"
    EXPECT_EQ(present.channels, 6);
    EXPECT_EQ(present.channel_layout, "5.1(side)");
    EXPECT_EQ(present.bits_per_sample, 16);
    EXPECT_EQ(present.sample_rate, 48000);
    // tag_bps is in bits per second and given as a string; 640,000 becomes 640 kbit/s.
    EXPECT_EQ(present.bit_rate_kbps, 640);
    EXPECT_EQ(present.duration_ms, 60'000);
    EXPECT_EQ(present.profile, "");

    // The form mkvmerge 74 gives for a file it wrote itself: no statistics
    // tags, no channel layout. Those fields stay at "unknown".
    const AudioTrack& absent = file.audio_tracks.at(1);
    EXPECT_EQ(absent.language, "und");
    EXPECT_EQ(absent.language_ietf, "");
    EXPECT_EQ(absent.channels, 2);
    EXPECT_EQ(absent.channel_layout, "");
    EXPECT_EQ(absent.bit_rate_kbps, 0);
    EXPECT_EQ(absent.duration_ms, 0);
}

// Rounded to the nearest kilobit: 1499 gives 1 and 499 gives 0. The value may be a string or a
// JSON number; text that is no number, or null, gives 0.
TEST(MkvmergeProbe, tag_bps_rounds_to_kilobits) {
    const struct {
        const char* bps;
        std::int64_t kbps;
    } cases[] = {{R"j("640000")j", 640}, {R"j("1499")j", 1}, {R"j("499")j", 0},
                 {"128000", 128},        {R"j("x")j", 0},    {"null", 0}};
    for (const auto& c : cases) {
        // The value is pasted into the JSON as it stands, so each row brings its own quotes. That
        // is what lets a row hold a bare number or null.
        json root =
            json::parse(std::string(R"j({"tracks": [{"type": "audio", "properties": {"tag_bps": )j") + c.bps + "}}]}");
        EXPECT_EQ(probed_file_from_mkvmerge("f", root).audio_tracks.at(0).bit_rate_kbps, c.kbps) << c.bps;
    }
    // Here "properties" is absent altogether, not just the tag inside it.
    json none = json::parse(R"j({"tracks": [{"type": "audio"}]})j");
    EXPECT_EQ(probed_file_from_mkvmerge("f", none).audio_tracks.at(0).bit_rate_kbps, 0);
}

// The codec ID inside "properties" decides, not the "codec" text. The third row calls itself PGS
// but has a text ID and is no picture; the fourth has the right ID in the wrong place and is none
// either. A negative frame count reads as absent.
TEST(MkvmergeProbe, subtitles_are_pictures_by_codec_id_and_count_frames_from_the_tag) {
    const struct {
        const char* track;
        bool picture;
        std::optional<std::uint64_t> frames;
    } cases[] = {
        {R"j({"codec": "HDMV PGS", "properties": {"codec_id": "S_HDMV/PGS", "tag_number_of_frames": "1234"}})j", true,
         1234},
        {R"j({"codec": "VobSub", "properties": {"codec_id": "S_VOBSUB"}})j", true, std::nullopt},
        {R"j({"codec": "HDMV PGS", "properties": {"codec_id": "S_TEXT/UTF8"}})j", false, std::nullopt},
        {R"j({"codec": "S_HDMV/PGS"})j", false, std::nullopt},
        {R"j({"codec": "SubRip/SRT", "properties": {"codec_id": "S_TEXT/UTF8", "tag_number_of_frames": "-3"}})j", false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        json track = json::parse(c.track);
        track["type"] = "subtitles";
        json root = {{"tracks", json::array({track})}};
        // A copy, since the file it is taken from is a temporary that ends with this statement.
        const SubtitleTrack read_track = probed_file_from_mkvmerge("f", root).subtitle_tracks.at(0);
        EXPECT_EQ(read_track.is_image_based, c.picture) << c.track;
        EXPECT_EQ(read_track.header_frames, c.frames) << c.track;
    }
}

// The codec is found by name within mkvmerge's longer text and in any case, as "HEVC/H.265/MPEG-H"
// and "h.265" both count.
TEST(MkvmergeProbe, the_hdr_pass_is_needed_only_for_hevc_av1_and_vp9) {
    const struct {
        const char* codec;
        bool needed;
    } cases[] = {
        {"HEVC/H.265/MPEG-H", true},    {"h.265", true}, {"AV1", true},       {"VP9", true},
        {"AVC/H.264/MPEG-4p10", false}, {"VP8", false},  {"MPEG-4p2", false}, {"", false},
    };
    for (const auto& c : cases) {
        ProbedFile file;
        file.video_tracks.push_back(VideoTrack{});
        file.video_tracks[0].codec = c.codec;
        EXPECT_EQ(needs_hdr_pass(file), c.needed) << c.codec;
    }
    // A file without video has nothing to add HDR facts to.
    EXPECT_FALSE(needs_hdr_pass(ProbedFile{}));
}

// The index is what ties an entry to a track later, so an entry without an integer one is dropped:
// 1.0 is a float, "2" a string and "x" no object. A faulty transfer is milder: stream 3 stays,
// with an empty text in place of the number 7.
TEST(MkvmergeProbe, hdr_side_data_skips_streams_without_an_integer_index) {
    json streams = json::parse(R"j([
      {"index": 0, "color_transfer": "smpte2084",
       "side_data_list": [{"side_data_type": "DOVI configuration record", "dv_profile": 8,
                           "dv_bl_signal_compatibility_id": 1}]},
      {"index": 1.0, "color_transfer": "bt709"},
      {"index": "2"},
      "x",
      {"index": 3, "color_transfer": 7}
    ])j");
    std::vector<StreamHdrInfo> infos = read_hdr_side_data(streams);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0], (StreamHdrInfo{0, "smpte2084", DoviConfig{8, 1}}));
    EXPECT_EQ(infos[1], (StreamHdrInfo{3, "", std::nullopt}));
    // Streams given as an object instead of an array yield an empty list and no error.
    EXPECT_TRUE(read_hdr_side_data(json::object()).empty());
}

// Matching goes by track_index, not by position or codec. Where two entries share an index the
// first one counts, so "second" is not used for track 0. A matched track has both its values
// overwritten, even by empty ones; track 2 has no entry and keeps what it had.
TEST(MkvmergeProbe, every_video_track_takes_the_stream_with_its_index) {
    ProbedFile file;
    file.video_tracks.resize(3);
    file.video_tracks[0].track_index = 0;
    file.video_tracks[0].codec = "HEVC/H.265/MPEG-H";
    file.video_tracks[1].track_index = 1;
    file.video_tracks[1].codec = "AVC/H.264/MPEG-4p10";
    file.video_tracks[1].color_transfer = "kept";
    file.video_tracks[1].dovi = DoviConfig{5, 0};
    file.video_tracks[2].track_index = 2;
    file.video_tracks[2].color_transfer = "stays";

    apply_hdr_info(file, {{0, "smpte2084", DoviConfig{8, 1}}, {1, "", std::nullopt}, {0, "second", std::nullopt}});
    EXPECT_EQ(file.video_tracks[0].color_transfer, "smpte2084");
    EXPECT_EQ(file.video_tracks[0].dovi, (DoviConfig{8, 1}));
    // The AVC track is matched too, and an empty transfer replaces its text.
    EXPECT_EQ(file.video_tracks[1].color_transfer, "");
    EXPECT_FALSE(file.video_tracks[1].dovi);
    EXPECT_EQ(file.video_tracks[2].color_transfer, "stays");
}

TEST(MediaProbe, the_prober_is_chosen_from_the_tools_found_and_the_container) {
    // The choice depends on which paths are set, so a made-up one is enough for every tool.
    const std::filesystem::path x = "/bin/x";
    // ToolPaths is filled by position, here and for only_ffprobe below. A new or moved member
    // changes which tools these lines stand for.
    tools::ToolPaths all{x, x, x, x, x, std::nullopt};
    tools::ToolPaths no_mkvextract = all;
    no_mkvextract.mkvextract.reset();
    tools::ToolPaths only_mkvtoolnix = all;
    only_mkvtoolnix.ffmpeg.reset();
    only_mkvtoolnix.ffprobe.reset();
    tools::ToolPaths only_ffprobe{std::nullopt, x, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    tools::ToolPaths no_ffmpeg = all;
    no_ffmpeg.ffmpeg.reset();

    const struct {
        // A reference is enough, as the named tool sets outlive the table. The unnamed empty
        // ToolPaths in the last row lives on too, since braces that bind a temporary to a
        // reference member extend its life to that of the array.
        const tools::ToolPaths& tools;
        const char* path;
        Prober prober;
    } cases[] = {
        {all, "/v/a.mkv", Prober::Mkvmerge},
        {all, "/v/a.MKA", Prober::Mkvmerge},
        {all, "/v/a.webm", Prober::Mkvmerge},
        {all, "/v/a.mp4", Prober::Ffprobe},  // ffmpeg names its streams by ffprobe's index
        {all, "/v/a.m2ts", Prober::Ffprobe},
        {all, "/v/.mkv", Prober::Ffprobe},
        {no_mkvextract, "/v/a.mkv", Prober::Ffprobe},
        {only_mkvtoolnix, "/v/a.mp4", Prober::Mkvmerge},
        {no_ffmpeg, "/v/a.mp4", Prober::Mkvmerge},
        {only_ffprobe, "/v/a.mkv", Prober::None},
        {tools::ToolPaths{}, "/v/a.mkv", Prober::None},
    };
    // With every tool found, Matroska files go to mkvmerge and others to ffprobe. Without
    // mkvextract a Matroska file goes to ffprobe too, and without ffmpeg an MP4 goes to mkvmerge.
    // ffprobe on its own is not enough and gives None. "/v/.mkv" is a bare name without an
    // extension, so it does not count as Matroska.
    for (const auto& c : cases) {
        EXPECT_EQ(choose_prober(c.tools, c.path), c.prober) << c.path;
    }
    // With no prober to choose, the caller gets this message as the error, whatever the state of
    // the file itself.
    EXPECT_EQ(probe_media_file("/v/a.mkv", only_ffprobe).error(),
              "No prober available: install MKVToolNix (preferred) or ffmpeg.");
}

// Just the last extension of the file name counts: "a.mkv.mp4" is not Matroska, "a.mp4.mkv" is. A
// dot in a folder's name has no say, and a name that is nothing but ".mkv" has no extension.
TEST(MediaProbe, matroska_is_told_by_the_last_extension_in_any_case) {
    const struct {
        const char* path;
        bool matroska;
    } cases[] = {
        {"a.mkv", true},      {"a.MkV", true},     {"a.mka", true},           {"a.webm", true},
        {"a.mkv.mp4", false}, {"a.mp4.mkv", true}, {".mkv", false},           {"dir.mkv/a", false},
        {"a", false},         {"a.", false},       {"/x/y.z/file.mkv", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_matroska_path(c.path), c.matroska) << c.path;
    }
}

}  // namespace
}  // namespace qb::media
