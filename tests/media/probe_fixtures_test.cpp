// Every fixture probed for real, with mkvmerge and with ffprobe where both
// apply.

#include <utility>

#include <gtest/gtest.h>

#include "core/media/ffprobe_probe.h"
#include "core/media/media_probe.h"
#include "core/media/mkvmerge_probe.h"
#include "core/media/tool_json.h"
#include "tests/fixtures/media_fixtures.h"

namespace qb::media {
namespace {

using test::FixtureTrack;

// Runs the real mkvmerge and ffprobe programs on generated media files and compares the tracks
// they report with what went into those files. Two helpers each run one prober, turn a failed
// probe into a test failure and hand back a plain ProbedFile; two more hold the checks that both
// probers must pass alike. The tests around them pin down where the tools part: codec and
// container names, track numbering, and values that stay empty or zero under one of them. Others
// go through probe_media_file, which picks the prober itself. The tool paths come from one table,
// which must hold both programs.
tools::ToolPaths tools_found() { return tools::tool_paths(); }

// Needs the mkvmerge path to be set, while ffprobe is handed on as an optional. With ffprobe
// present the result is therefore not pure mkvmerge output: values that mkvmerge lacks, such as an
// audio bit rate, may have been filled in.
ProbedFile probed_by_mkvmerge(const std::filesystem::path& path) {
    const tools::ToolPaths tools = tools_found();
    std::expected<ProbedFile, std::string> file = probe_with_mkvmerge(path.string(), *tools.mkvmerge, tools.ffprobe);
    // error() may be called only when there is no value, hence the condition inside the message.
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error());
    // gtest's fatal ASSERT macros need a function that returns void, so a failed probe is recorded
    // above and a default ProbedFile goes back to the test.
    return file.value_or(ProbedFile{});
}

ProbedFile probed_by_ffprobe(const std::filesystem::path& path) {
    // ffprobe works alone here, with no mkvmerge path passed, so a value found in this result owes
    // nothing to the other tool.
    std::expected<ProbedFile, std::string> file = probe_with_ffprobe(path.string(), *tools_found().ffprobe);
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error());
    return file.value_or(ProbedFile{});
}

// Language, name and the six flags of a probed track against the recipe.
template <class Track>
void expect_label(const Track& track, const FixtureTrack& expected, const std::string& prober) {
    // The trace stays active until the function returns and is added to each failure below, which
    // would otherwise not tell which prober or track it belongs to.
    SCOPED_TRACE(prober + " track " + std::to_string(track.track_index) + " " + expected.name);
    EXPECT_EQ(track.language, expected.language);
    EXPECT_EQ(track.name, expected.name);
    EXPECT_EQ(track.flags.is_default, expected.is_default);
    EXPECT_EQ(track.flags.forced, expected.forced);
    EXPECT_EQ(track.flags.hearing_impaired, expected.hearing_impaired);
    EXPECT_EQ(track.flags.visual_impaired, expected.visual_impaired);
    EXPECT_EQ(track.flags.commentary, expected.commentary);
    EXPECT_EQ(track.flags.original, expected.original);
}

// Holds what must be equal under both probers, so codec and container names, which differ, are
// left to the callers. The recipe lists tracks in file order: entry 0 comes before the audio,
// entries 1 to 3 are audio and 4 to 10 are subtitles.
void expect_recipe_tracks(const ProbedFile& file, const std::string& prober) {
    const std::vector<FixtureTrack>& recipe = test::text_subtitle_tracks();
    // The counts are fatal because the loops below run over the probed lists but index the recipe:
    // with seven subtitles the last one reads recipe[4 + 6], entry 10.
    ASSERT_EQ(file.video_tracks.size(), 1u);
    ASSERT_EQ(file.audio_tracks.size(), 3u);
    ASSERT_EQ(file.subtitle_tracks.size(), 7u);
    for (std::size_t i = 0; i < file.audio_tracks.size(); ++i) {
        const AudioTrack& track = file.audio_tracks[i];
        expect_label(track, recipe[1 + i], prober);
        // Two numberings are checked side by side. track_index counts from zero over the whole
        // file, audio_number from one among audio tracks only: the third audio track, i = 2, has
        // index 3 and number 3.
        EXPECT_EQ(track.track_index, static_cast<std::int64_t>(1 + i));
        EXPECT_EQ(track.audio_number, i + 1);
        EXPECT_EQ(track.channels, recipe[1 + i].channels);
        // Probing alone leaves the kind undecided, even for a track that is flagged or named as
        // commentary.
        EXPECT_EQ(track.kind, AudioKind::Unknown);
    }
    for (std::size_t i = 0; i < file.subtitle_tracks.size(); ++i) {
        const SubtitleTrack& track = file.subtitle_tracks[i];
        expect_label(track, recipe[4 + i], prober);
        EXPECT_EQ(track.track_index, static_cast<std::int64_t>(4 + i));
        // Here the two numberings drift apart: the first subtitle has index 4 but number 1, the
        // last has index 10 and number 7.
        EXPECT_EQ(track.subtitle_number, i + 1);
        EXPECT_FALSE(track.is_image_based);
        EXPECT_EQ(track.kind, SubtitleKind::Unknown);
        EXPECT_TRUE(track.scanned);
    }
    EXPECT_EQ(file.video_tracks[0].width, 160);
    EXPECT_EQ(file.video_tracks[0].height, 120);
    // The length may be off by 100 ms either way, since the tracks of a file need not end at
    // exactly the same moment.
    EXPECT_NEAR(static_cast<double>(file.duration_ms), 6000.0, 100.0);
}

TEST(ProbeFixtures, text_subtitle_tracks_keep_languages_names_and_every_flag_with_mkvmerge) {
    const ProbedFile file = probed_by_mkvmerge(test::text_subtitles_mkv());
    expect_recipe_tracks(file, "mkvmerge");
    EXPECT_EQ(file.container, "Matroska");
    // mkvmerge's descriptive codec names are kept as it gives them, not mapped to ffmpeg's short
    // ones. Code that compares codec strings has to expect both forms.
    EXPECT_EQ(file.video_tracks[0].codec, "AVC/H.264/MPEG-4p10");
    EXPECT_EQ(file.audio_tracks[2].codec, "AC-3");
    EXPECT_EQ(file.subtitle_tracks[0].codec, "SubRip/SRT");
    EXPECT_EQ(file.subtitle_tracks[2].codec, "SubStationAlpha");
    EXPECT_EQ(file.subtitle_tracks[3].codec, "WebVTT");
    EXPECT_EQ(file.audio_tracks[1].sample_rate, 44100);
}

TEST(ProbeFixtures, text_subtitle_tracks_keep_languages_names_and_every_flag_with_ffprobe) {
    const ProbedFile file = probed_by_ffprobe(test::text_subtitles_mkv());
    expect_recipe_tracks(file, "ffprobe");
    // ffprobe names the container by its demuxer's list of formats. This string against "Matroska"
    // is what shows which prober produced a result.
    EXPECT_EQ(file.container, "matroska,webm");
    EXPECT_EQ(file.video_tracks[0].codec, "h264");
    EXPECT_EQ(file.subtitle_tracks[0].codec, "subrip");
    EXPECT_EQ(file.subtitle_tracks[2].codec, "ass");
    // ffmpeg 5.1 knows WebVTT in Matroska only under its own codec id
    // (D_WEBVTT/SUBTITLES), not mkvmerge's S_TEXT/WEBVTT: no codec name.
    EXPECT_EQ(file.subtitle_tracks[3].codec, "");
    EXPECT_EQ(file.audio_tracks[2].profile, "");
    // Only the first audio track has a profile to show. The third is AC-3, for which the field has
    // to stay empty and not hold a placeholder text.
    EXPECT_EQ(file.audio_tracks[0].profile, "LC");
}

TEST(ProbeFixtures, mkvmerge_lacks_its_own_statistics_and_ffprobe_fills_in_the_bit_rate) {
    // mkvmerge 74 reports neither its own statistics tags nor any channel
    // layout: per-track length and cue count stay unknown, and the bit rate
    // it lacks is read from the stream headers by ffprobe instead.
    const ProbedFile mkvmerge = probed_by_mkvmerge(test::text_subtitles_mkv());
    // A nonzero rate here can only come from the ffprobe path that probed_by_mkvmerge passes
    // along. The margin of 40 is about a tenth of the nominal 384.
    EXPECT_NEAR(static_cast<double>(mkvmerge.audio_tracks[2].bit_rate_kbps), 384.0, 40.0);
    for (const AudioTrack& track : mkvmerge.audio_tracks) {
        // Unknown values are an empty text and a zero, not an error: the probe as a whole still
        // succeeds.
        EXPECT_EQ(track.channel_layout, "");
        EXPECT_EQ(track.duration_ms, 0);
    }
    for (const SubtitleTrack& track : mkvmerge.subtitle_tracks) EXPECT_FALSE(track.header_frames);
    EXPECT_EQ(mkvmerge.video_tracks[0].duration_ms, 0);

    // ffprobe shows the same tags, so the same file gives them all.
    const ProbedFile ffprobe = probed_by_ffprobe(test::text_subtitles_mkv());
    EXPECT_EQ(ffprobe.audio_tracks[0].channel_layout, "mono");
    EXPECT_EQ(ffprobe.audio_tracks[1].channel_layout, "stereo");
    EXPECT_EQ(ffprobe.audio_tracks[2].channel_layout, "5.1(side)");
    EXPECT_NEAR(static_cast<double>(ffprobe.audio_tracks[2].bit_rate_kbps), 384.0, 40.0);
    EXPECT_NEAR(static_cast<double>(ffprobe.audio_tracks[0].duration_ms), 6000.0, 100.0);
    // The counts follow the recipe's subtitle order. The fourth track has its count of 1 although
    // ffprobe cannot name its codec, because the number is read from a tag and needs no decoding.
    const std::uint64_t cues[] = {2, 2, 1, 1, 2, 1, 1};
    for (std::size_t i = 0; i < std::size(cues); ++i) {
        EXPECT_EQ(ffprobe.subtitle_tracks[i].header_frames, cues[i]) << "subtitle " << i + 1;
    }
}

TEST(ProbeFixtures, an_audio_bit_rate_ffmpeg_leaves_unstated_is_measured_by_both_probers) {
    // ffmpeg's Matroska carries no statistics tags, and AAC states no rate
    // in its headers: only the packets tell. Noise, which the encoder
    // spends its whole rate on, after a video stream so both are read.
    const auto clip = test::ffmpeg_fixture(
        "unstated-aac-rates.mkv",
        {"-i",     test::video_clip().string(),
         "-f",     "lavfi",
         "-i",     "anoisesrc=duration=6:sample_rate=48000:amplitude=0.3,aformat=channel_layouts=mono",
         "-f",     "lavfi",
         "-i",     "anoisesrc=duration=6:sample_rate=44100:amplitude=0.3,aformat=channel_layouts=stereo",
         "-map",   "0:v",
         "-map",   "1:a",
         "-map",   "2:a",
         "-c:v",   "copy",
         "-c:a",   "aac",
         "-b:a:0", "32k",
         "-b:a:1", "128k"});
    // Both probes run while the list is built, before the loop body starts, so a probe that fails
    // is reported without the trace below. The list lives as long as the loop, which keeps the
    // bound references valid.
    for (const auto& [prober, file] :
         {std::pair{"mkvmerge", probed_by_mkvmerge(clip)}, std::pair{"ffprobe", probed_by_ffprobe(clip)}}) {
        SCOPED_TRACE(prober);
        // A wrong count ends the whole test, not just this round, because the lines below index
        // both tracks.
        ASSERT_EQ(file.audio_tracks.size(), 2u);
        // Each margin is an eighth of the rate asked for, 4 of 32 and 16 of 128. The two ranges
        // lie far apart, so swapping the tracks or adding their packets together would fail.
        EXPECT_NEAR(static_cast<double>(file.audio_tracks[0].bit_rate_kbps), 32.0, 4.0);
        EXPECT_NEAR(static_cast<double>(file.audio_tracks[1].bit_rate_kbps), 128.0, 16.0);
    }
}

TEST(ProbeFixtures, statistics_tags_written_by_ffmpeg_reach_both_probers) {
    // One set of checks serves both probers, so the tags have to lead to the same values whichever
    // tool read them.
    for (const auto& [prober, file] : {std::pair{"mkvmerge", probed_by_mkvmerge(test::ffmpeg_tagged_mkv())},
                                       std::pair{"ffprobe", probed_by_ffprobe(test::ffmpeg_tagged_mkv())}}) {
        SCOPED_TRACE(prober);
        ASSERT_EQ(file.audio_tracks.size(), 3u);
        ASSERT_EQ(file.subtitle_tracks.size(), 1u);
        EXPECT_EQ(file.audio_tracks[0].bit_rate_kbps, 96);  // the BPS tag, not the encoder's 64k
        EXPECT_EQ(file.audio_tracks[0].language, "eng");
        EXPECT_EQ(file.audio_tracks[0].name, "Mono");
        // The second track is the default one, not the first, so a flag guessed from the position
        // would be caught.
        EXPECT_FALSE(file.audio_tracks[0].flags.is_default);
        EXPECT_TRUE(file.audio_tracks[1].flags.is_default);
        EXPECT_EQ(file.audio_tracks[1].language, "fre");
        EXPECT_EQ(file.audio_tracks[2].language, "ger");
        EXPECT_TRUE(file.audio_tracks[2].flags.commentary);
        EXPECT_EQ(file.audio_tracks[2].channels, 6);
        EXPECT_EQ(file.subtitle_tracks[0].header_frames, 2u);
        EXPECT_TRUE(file.subtitle_tracks[0].flags.forced);
        EXPECT_GT(file.audio_tracks[0].duration_ms, 5900);  // ffmpeg's DURATION tag
    }
}

TEST(ProbeFixtures, an_mp4_is_probed_with_ffprobe_so_track_indices_are_ffmpeg_stream_indices) {
    const std::filesystem::path mp4 = test::mov_text_first_mp4();
    // The tool table offers both programs, so the choice of ffprobe is made by probe_media_file
    // from the file itself.
    std::expected<ProbedFile, std::string> probed = probe_media_file(mp4.string(), tools_found());
    ASSERT_TRUE(probed) << probed.error();
    ASSERT_EQ(probed->subtitle_tracks.size(), 1u);
    EXPECT_EQ(probed->subtitle_tracks[0].codec, "mov_text");
    // The subtitle comes first in this file, which makes the indices telling: subtitle 0, video 1,
    // audio 2. In a file with the video first, the two tools' numbers could agree by chance.
    EXPECT_EQ(probed->subtitle_tracks[0].track_index, 0);
    EXPECT_EQ(probed->subtitle_tracks[0].language, "eng");
    ASSERT_EQ(probed->video_tracks.size(), 1u);
    EXPECT_EQ(probed->video_tracks[0].track_index, 1);
    ASSERT_EQ(probed->audio_tracks.size(), 1u);
    EXPECT_EQ(probed->audio_tracks[0].track_index, 2);
    EXPECT_EQ(probed->container, "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_NEAR(static_cast<double>(probed->duration_ms), 6000.0, 100.0);

    // What mkvmerge would have said: its own numbering, without the subtitle.
    // "-map 0:1" with its audio id would pick the video.
    const ProbedFile mkvmerge = probed_by_mkvmerge(mp4);
    EXPECT_TRUE(mkvmerge.subtitle_tracks.empty());
    ASSERT_EQ(mkvmerge.audio_tracks.size(), 1u);
    // Leaving out the subtitle moves the other tracks down by one: video from 1 to 0 and audio
    // from 2 to 1.
    EXPECT_EQ(mkvmerge.video_tracks.at(0).track_index, 0);
    EXPECT_EQ(mkvmerge.audio_tracks[0].track_index, 1);
}

TEST(ProbeFixtures, an_mp4_track_name_is_read_from_its_box_where_ffprobe_gives_none) {
    // ffmpeg writes each name into the track's own box, which ffprobe does
    // not read back; a timecode track adds a box and a stream of its own.
    // clang-format off
    const std::vector<std::string> named{
        "-i", test::mov_text_first_mp4().string(), "-map", "0", "-c", "copy",
        "-metadata:s:a:0", "title=Stéréo", "-metadata:s:s:0", "title=English SDH", "-timecode", "00:00:00:00"};
    // clang-format on
    // The audio track's name and the subtitle's.
    using Names = std::pair<std::string, std::string>;
    // Returns both names at once so that one comparison covers the pair. The counts also show that
    // the extra timecode stream is taken for neither audio nor a subtitle.
    const auto names = [](const std::filesystem::path& mp4) {
        const ProbedFile file = probed_by_ffprobe(mp4);
        EXPECT_EQ(file.audio_tracks.size(), 1u);
        EXPECT_EQ(file.subtitle_tracks.size(), 1u);
        // The checks above do not stop the lambda, so an empty list has to be caught before it is
        // indexed. The empty pair equals what the fragmented case expects, but by then a count
        // check has already failed the test.
        if (file.audio_tracks.empty() || file.subtitle_tracks.empty()) return Names{};
        return Names{file.audio_tracks[0].name, file.subtitle_tracks[0].name};
    };
    // The accented letters show that the bytes of a name come through unchanged.
    EXPECT_EQ(names(test::ffmpeg_fixture("named-timecode.mp4", named)), Names("Stéréo", "English SDH"));

    // In fragments the movie box does not describe the file whole: no name
    // is taken from it.
    std::vector<std::string> fragments = named;
    // Only the -movflags option is added to a copy of the same arguments, so a difference in the
    // names can come from nothing but the fragmented layout.
    fragments.insert(fragments.end(), {"-movflags", "frag_keyframe+empty_moov"});
    EXPECT_EQ(names(test::ffmpeg_fixture("named-timecode-fragments.mp4", fragments)), Names());
}

TEST(ProbeFixtures, a_container_without_a_length_takes_it_from_ffprobe_when_there_is_one) {
    // mkvmerge gives an MP4 no container duration.
    const tools::ToolPaths tools = tools_found();
    const std::string mp4 = test::mov_text_first_mp4().string();
    std::expected<ProbedFile, std::string> with = probe_with_mkvmerge(mp4, *tools.mkvmerge, tools.ffprobe);
    // The same file and the same mkvmerge, but no ffprobe to fall back on: this isolates where the
    // length comes from.
    std::expected<ProbedFile, std::string> without = probe_with_mkvmerge(mp4, *tools.mkvmerge, std::nullopt);
    ASSERT_TRUE(with && without);
    EXPECT_NEAR(static_cast<double>(with->duration_ms), 6000.0, 100.0);
    // Zero stands for an unknown length. A missing ffprobe does not make the probe fail.
    EXPECT_EQ(without->duration_ms, 0);
}

TEST(ProbeFixtures, an_hdr10_clip_is_labelled_with_its_transfer_by_both_probers) {
    const ProbedFile mkvmerge = probed_by_mkvmerge(test::hdr10_hevc_mkv());
    ASSERT_EQ(mkvmerge.video_tracks.size(), 1u);
    EXPECT_EQ(mkvmerge.video_tracks[0].codec, "HEVC/H.265/MPEG-H");
    // The codec names differ between the tools but the transfer label must not, so later code can
    // test for one spelling.
    EXPECT_EQ(mkvmerge.video_tracks[0].color_transfer, "smpte2084");
    // HDR10 on its own must not be taken for Dolby Vision, which needs a configuration record of
    // its own.
    EXPECT_FALSE(mkvmerge.video_tracks[0].dovi);

    const ProbedFile ffprobe = probed_by_ffprobe(test::hdr10_hevc_mkv());
    ASSERT_EQ(ffprobe.video_tracks.size(), 1u);
    EXPECT_EQ(ffprobe.video_tracks[0].codec, "hevc");
    EXPECT_EQ(ffprobe.video_tracks[0].color_transfer, "smpte2084");
    EXPECT_FALSE(ffprobe.video_tracks[0].dovi);
    EXPECT_NEAR(static_cast<double>(ffprobe.duration_ms), 2000.0, 100.0);
}

TEST(ProbeFixtures, avc_video_gets_no_transfer_from_mkvmerge_but_ffprobe_names_it) {
    // at(0) throws on an empty list, which gtest reports as a failure. The transfer stays empty
    // even though an ffprobe path is passed along, so that fallback does not cover this field
    // here.
    EXPECT_EQ(probed_by_mkvmerge(test::video_clip()).video_tracks.at(0).color_transfer, "");
    const ProbedFile ffprobe = probed_by_ffprobe(test::video_clip());
    EXPECT_EQ(ffprobe.video_tracks.at(0).codec, "h264");
    // The clip holds video alone, so other tests can add their own audio to it and know exactly
    // which tracks result.
    EXPECT_TRUE(ffprobe.audio_tracks.empty() && ffprobe.subtitle_tracks.empty());
}

TEST(ProbeFixtures, a_file_with_chapters_probes_like_any_other) {
    // mkvmerge is asked directly, past the prober, because a ProbedFile is not where the chapters
    // are checked.
    std::expected<nlohmann::json, std::string> identified =
        run_tool_json(*tools_found().mkvmerge, {"-J", test::chapters_mkv().string()});
    ASSERT_TRUE(identified) << identified.error();
    // Without chapters in the file the checks below would pass and prove nothing. Indexing a
    // missing entry of this non-const json yields null, which is unequal to 3, so the message is
    // shown instead of a crash.
    EXPECT_EQ((*identified)["chapters"][0]["num_entries"], 3) << "the fixture lost its chapters";
    for (const ProbedFile& file : {probed_by_mkvmerge(test::chapters_mkv()), probed_by_ffprobe(test::chapters_mkv())}) {
        EXPECT_EQ(file.video_tracks.size(), 1u);
        EXPECT_NEAR(static_cast<double>(file.duration_ms), 6000.0, 100.0);
    }
}

TEST(ProbeFixtures, picture_subtitles_are_image_based_under_both_probers) {
    // The VobSub row expects no name, so an absent title has to give an empty text under both
    // tools.
    const struct {
        std::filesystem::path file;
        const char* mkvmerge_codec;
        const char* ffprobe_codec;
        const char* name;
    } cases[] = {
        {test::pgs_mkv(), "HDMV PGS", "hdmv_pgs_subtitle", "English (PGS)"},
        {test::vobsub_mkv(), "VobSub", "dvd_subtitle", ""},
    };
    for (const auto& c : cases) {
        const ProbedFile mkvmerge = probed_by_mkvmerge(c.file);
        const ProbedFile ffprobe = probed_by_ffprobe(c.file);
        // Both counts are fatal since the loop below takes element 0 of each list.
        ASSERT_EQ(mkvmerge.subtitle_tracks.size(), 1u) << c.file;
        ASSERT_EQ(ffprobe.subtitle_tracks.size(), 1u) << c.file;
        for (const SubtitleTrack& track : {mkvmerge.subtitle_tracks[0], ffprobe.subtitle_tracks[0]}) {
            // is_picture_codec refuses the name "HDMV PGS", so under mkvmerge this flag cannot be
            // had by passing it the codec text checked below.
            EXPECT_TRUE(track.is_image_based) << c.file;
            EXPECT_EQ(track.language, "eng") << c.file;
            EXPECT_EQ(track.name, c.name) << c.file;
            EXPECT_EQ(track.track_index, 1) << c.file;
        }
        EXPECT_EQ(mkvmerge.subtitle_tracks[0].codec, c.mkvmerge_codec);
        EXPECT_EQ(ffprobe.subtitle_tracks[0].codec, c.ffprobe_codec);
    }
}

TEST(ProbeFixtures, the_process_tool_table_probes_matroska_with_mkvmerge) {
    // Called without a tool table, unlike the MP4 test, so the process's own table is used.
    std::expected<ProbedFile, std::string> file = probe_media_file(test::pgs_mkv().string());
    ASSERT_TRUE(file) << file.error();
    // This is mkvmerge's spelling; ffprobe would have given "matroska,webm".
    EXPECT_EQ(file->container, "Matroska");
    EXPECT_EQ(file->path, test::pgs_mkv().string());
}

}  // namespace
}  // namespace qb::media
