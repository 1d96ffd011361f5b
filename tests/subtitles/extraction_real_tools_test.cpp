// Track extraction with the real mkvextract and ffmpeg on small files made
// at test time: text, PGS and VobSub tracks out of Matroska and MP4 files,
// one by one and in batches, and a cancelled run.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/media_probe.h"
#include "core/subtitles/batch_extraction.h"
#include "core/subtitles/text_formats.h"
#include "core/subtitles/track_extraction.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/subtitles/test_tracks.h"

namespace qb::subtitles {
namespace {

namespace fs = std::filesystem;
using qb::test::read_file;

// Runs the extraction functions against the installed tools and compares the files they write with
// known texts, bytes and index lines. A test builds a small media file, probes it for its subtitle
// tracks, passes those tracks with m_tools to a single or batch extraction, then reads the result
// back through the helpers here. SetUp looks the tools up before each body runs. Files that come
// out belong to the test, which removes them once it has read them.
class RealExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The paths must be filled in before the check below, which reads them. GoogleTest makes a
        // new fixture object for each test, so no test sees another's m_tools.
        m_tools = tools::tool_paths();
        QB_REQUIRE(has_mkvtoolnix(m_tools) && has_ffmpeg(m_tools), "MKVToolNix and ffmpeg needed");
    }

    // The format is detected from the content and the name together, then picks the parser, so a
    // file is read as what it turned out to be and not as what the test expected.
    std::vector<media::SubtitleCue> read_cues(const fs::path& path) const {
        const std::string text = read_file(path);
        return parse_subtitle_text(detect_subtitle_format(text, path.string()), text);
    }

    // Drops the times, so that a comparison covers wording and cue order alone.
    std::vector<std::string> texts(const std::vector<media::SubtitleCue>& cues) const {
        std::vector<std::string> out;
        for (const auto& cue : cues) out.push_back(cue.text);
        return out;
    }

    // The subtitle tracks of a file as the prober describes them.
    std::vector<media::SubtitleTrack> probed_subtitles(const fs::path& path) const {
        auto probed = media::probe_media_file(path.string(), m_tools);
        if (!probed) {
            // ASSERT macros can't be used in a function that returns a value. ADD_FAILURE marks
            // the test as failed and carries on, and the empty list then stops a caller that
            // checks the track count.
            ADD_FAILURE() << path << ": " << probed.error();
            return {};
        }
        return probed->subtitle_tracks;
    }

    tools::ToolPaths m_tools;
};

// What the text subtitle tracks of the fixture hold, in container order.
struct TextTrack {
    // With its leading dot, as fs::path::extension() returns it.
    const char* extension;
    // One string per cue; a line break inside a cue is a plain \n.
    std::vector<std::string> texts;
};

// Entry i describes the i-th probed track, because the tests pair the two lists by position. A
// track added to the fixture needs its entry at the same place here.
const std::vector<TextTrack>& text_tracks() {
    static const std::vector<TextTrack> tracks = {
        {".srt", {"Hello there", "General Kenobi"}},
        {".srt", {"[DOOR CREAKS]\nHello there", "General Kenobi"}},
        {".ass", {"PANNEAU"}},
        {".vtt", {"Hier haben wir lange gedreht."}},
        {".srt", {"Hola", "General Kenobi"}},
        {".srt", {"\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"}},
        {".srt", {"..."}},
    };
    return tracks;
}

TEST_F(RealExtractionTest, text_tracks_of_a_matroska_file_come_out_readable_one_by_one) {
    const fs::path mkv = qb::test::text_subtitles_mkv();
    const auto tracks = probed_subtitles(mkv);
    // Must stop the test on a mismatch, since the loop uses i to index both lists.
    ASSERT_EQ(tracks.size(), text_tracks().size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto path = extract_track_to_temp(mkv, tracks[i], never, m_tools);
        ASSERT_TRUE(path.has_value()) << tracks[i].codec << ": " << path.error();
        EXPECT_EQ(path->extension(), text_tracks()[i].extension) << tracks[i].codec;
        EXPECT_EQ(texts(read_cues(*path)), text_tracks()[i].texts) << tracks[i].track_index;
        // The times are checked on the first track alone; the others are compared by text.
        if (i == 0) {
            const auto cues = read_cues(*path);
            ASSERT_EQ(cues.size(), 2u);
            EXPECT_EQ(cues[0].start_ms, 1000);
            EXPECT_EQ(cues[0].end_ms, 2500);
            EXPECT_EQ(cues[1].start_ms, 3000);
            EXPECT_EQ(cues[1].end_ms, 4800);
        }
        fs::remove(*path);
    }
}

TEST_F(RealExtractionTest, a_batch_takes_every_text_track_of_a_matroska_file_in_one_run) {
    const fs::path mkv = qb::test::text_subtitles_mkv();
    const auto tracks = probed_subtitles(mkv);
    ASSERT_EQ(tracks.size(), text_tracks().size());
    auto files = extract_subtitle_batch(mkv, tracks, never, m_tools);
    ASSERT_EQ(files.size(), tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // The batch result is keyed by track index, not by position. at() throws when a track got
        // no file, which fails the test instead of adding an empty entry.
        const fs::path& path = files.at(tracks[i].track_index);
        EXPECT_EQ(path.extension(), text_tracks()[i].extension);
        EXPECT_EQ(texts(read_cues(path)), text_tracks()[i].texts) << tracks[i].track_index;
    }
    // Comes last because path in the loop refers into files and the contents are read from disk.
    clear_extracted_files(files);
}

TEST_F(RealExtractionTest, a_mov_text_track_of_an_mp4_is_converted_by_ffmpeg) {
    const fs::path mp4 = qb::test::mov_text_first_mp4();
    const auto tracks = probed_subtitles(mp4);
    ASSERT_EQ(tracks.size(), 1u);
    const auto path = extract_track_to_temp(mp4, tracks[0], never, m_tools);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(path->extension(), ".srt");
    EXPECT_EQ(texts(read_cues(*path)), (std::vector<std::string>{"Hello there", "General Kenobi"}));
    fs::remove(*path);

    // A batch from MP4 goes track by track through ffmpeg; asked for WebVTT,
    // ffmpeg converts.
    auto as_webvtt = tracks;
    // Changing the codec on a copy leaves the track index as probed, so the lookup below still
    // works with tracks[0]. The codec decides the output: mov_text gave .srt above, WebVTT gives
    // .vtt here.
    as_webvtt[0].codec = "WebVTT";
    auto files = extract_subtitle_batch(mp4, as_webvtt, never, m_tools);
    ASSERT_EQ(files.size(), 1u);
    const fs::path& vtt = files.at(tracks[0].track_index);
    EXPECT_EQ(vtt.extension(), ".vtt");
    // Shows that the content was converted too, and not just the extension.
    EXPECT_TRUE(read_file(vtt).starts_with("WEBVTT"));
    EXPECT_EQ(texts(read_cues(vtt)), (std::vector<std::string>{"Hello there", "General Kenobi"}));
    clear_extracted_files(files);
}

TEST_F(RealExtractionTest, a_pgs_track_comes_out_as_a_sup_file) {
    const fs::path mkv = qb::test::pgs_mkv();
    const auto tracks = probed_subtitles(mkv);
    ASSERT_EQ(tracks.size(), 1u);
    ASSERT_TRUE(tracks[0].is_image_based);
    // The stand-alone stream built from the sample cues, against which the extracted bytes are
    // compared in full.
    const std::string whole = read_file(qb::test::pgs_sup("sample.sup", qb::test::sample_cues()));

    const auto path = extract_track_to_temp(mkv, tracks[0], never, m_tools);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(path->extension(), ".sup");
    EXPECT_EQ(read_file(*path), whole) << "mkvextract gives back the PGS stream as it was muxed";
    fs::remove(*path);

    auto files = extract_subtitle_batch(mkv, tracks, never, m_tools);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_file(files.at(tracks[0].track_index)), whole);
    clear_extracted_files(files);

    // The same track through ffmpeg, as when MKVToolNix is incomplete.
    auto without_mkvtoolnix = m_tools;
    // Taking away one tool of the set is enough to send the track to ffmpeg. It is done on a copy,
    // so m_tools stays complete.
    without_mkvtoolnix.mkvpropedit.reset();
    const auto by_ffmpeg = extract_track_to_temp(mkv, tracks[0], never, without_mkvtoolnix);
    ASSERT_TRUE(by_ffmpeg.has_value()) << by_ffmpeg.error();
    // Checks just the two letters that open a PGS segment; unlike the mkvextract result, this one
    // isn't held to byte equality.
    EXPECT_TRUE(read_file(*by_ffmpeg).starts_with("PG"));
    fs::remove(*by_ffmpeg);
}

TEST_F(RealExtractionTest, a_vobsub_track_comes_out_as_an_idx_and_sub_pair_from_mkv_and_mp4) {
    const fs::path mkv = qb::test::vobsub_mkv();
    // The same track in an MP4: ffmpeg alone would leave the .idx empty;
    // a copy into Matroska lets mkvextract write the pair.
    const fs::path mp4 = qb::test::ffmpeg_fixture("vobsub.mp4", {"-i", mkv.string(), "-map", "0", "-c", "copy"});
    for (const fs::path& source : {mkv, mp4}) {
        const auto tracks = probed_subtitles(source);
        ASSERT_EQ(tracks.size(), 1u) << source;
        ASSERT_TRUE(tracks[0].is_image_based) << source;
        const auto idx = extract_vobsub_pair(source, tracks[0], never, m_tools);
        ASSERT_TRUE(idx.has_value()) << source << ": " << idx.error();
        const std::string index = read_file(*idx);
        EXPECT_NE(index.find("palette:"), std::string::npos) << index;
        // An .idx file writes a colon before the milliseconds, so these are cue starts at 1 s and
        // 3 s.
        EXPECT_NE(index.find("timestamp: 00:00:01:000"), std::string::npos) << index;
        EXPECT_NE(index.find("timestamp: 00:00:03:000"), std::string::npos) << index;
        // The call returns the .idx path, and its .sub partner shares the stem. replace_extension
        // changes the path it is called on, hence the copy.
        const fs::path sub = fs::path(*idx).replace_extension("sub");
        EXPECT_GT(fs::file_size(sub), 0u);
        fs::remove(*idx);
        fs::remove(sub);
    }
}

TEST_F(RealExtractionTest, a_missing_track_fails_with_the_tools_own_words) {
    const fs::path mkv = qb::test::text_subtitles_mkv();
    const fs::path mp4 = qb::test::mov_text_first_mp4();
    const auto by_mkvextract = extract_track_to_temp(mkv, track(42, "SubRip/SRT", false), never, m_tools);
    ASSERT_FALSE(by_mkvextract.has_value());
    // Compared whole, so the message must arrive without a trailing line break or other output
    // around it. The ffmpeg check below just looks for the track number.
    EXPECT_EQ(by_mkvextract.error(), "Error: No track with the ID 42 was found in the source file.");

    const auto by_ffmpeg = extract_track_to_temp(mp4, track(42, "mov_text", false), never, m_tools);
    ASSERT_FALSE(by_ffmpeg.has_value());
    EXPECT_NE(by_ffmpeg.error().find("42"), std::string::npos) << by_ffmpeg.error();

    // mkvextract checks every id before it writes anything: a batch naming
    // a missing track gets no file at all, and leaves none behind.
    qb::test::TempDir tmp;
    // Set after the media files are built, so that the directory starts empty and anything a run
    // leaves there shows up in the is_empty check.
    qb::test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    auto tracks = probed_subtitles(mkv);
    tracks.push_back(track(42, "SubRip/SRT", false));
    EXPECT_TRUE(extract_subtitle_batch(mkv, tracks, never, m_tools).empty());
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(RealExtractionTest, a_run_cancelled_at_once_leaves_nothing_behind) {
    const fs::path mkv = qb::test::text_subtitles_mkv();
    const fs::path vobsub = qb::test::vobsub_mkv();
    // Probing happens before TMPDIR is switched, so the directory sees the cancelled runs alone.
    const auto text = probed_subtitles(mkv);
    const auto pictures = probed_subtitles(vobsub);
    ASSERT_FALSE(text.empty());
    ASSERT_FALSE(pictures.empty());
    qb::test::TempDir tmp;
    qb::test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    // The condition already holds the first time it is asked. A single extraction reports that as
    // an error, a batch as an empty result.
    const support::Cancel stop = support::Cancel::when([] { return true; });
    EXPECT_FALSE(extract_track_to_temp(mkv, text[0], stop, m_tools).has_value());
    EXPECT_FALSE(extract_vobsub_pair(vobsub, pictures[0], stop, m_tools).has_value());
    EXPECT_TRUE(extract_subtitle_batch(mkv, text, stop, m_tools).empty());
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace qb::subtitles
