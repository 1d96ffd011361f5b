// The top-level walk of Matroska files written by the real mkvmerge and
// ffmpeg, whole, cut short, damaged and of unknown sizes.

#include "core/media/matroska_layout.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tools/tool_lookup.h"
#include "tests/edits/matroska_surgery.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::media {
namespace {

namespace fs = std::filesystem;

// Runs the Matroska readers over files made by mkvmerge and ffmpeg and over byte strings damaged
// on purpose. read_matroska_layout walks the Segment and gives offsets, counts and track entries;
// read_matroska_parts gives the elements before the first Cluster and after the media, where it
// can without walking the Clusters. The layout's result serves as the yardstick for the parts, and
// its offsets tell the damage tests where to cut or patch. Both have a variant ending in _of that
// takes bytes instead of a path, and both report failure as a reason text.
TEST(MatroskaLayout, files_of_both_writers_give_their_tracks_length_and_parts_in_order) {
    struct Case {
        const char* name;
        fs::path file;
        std::uint64_t tracks;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"ffmpeg: video, three audio, one subtitle", test::ffmpeg_tagged_mkv(),  5},
        {"mkvmerge: video, three audio, seven text", test::text_subtitles_mkv(), 11},
        {"mkvmerge: video and PGS",                  test::pgs_mkv(),            2},
        {"ffmpeg: video alone, with chapters",       test::chapters_mkv(),       1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = read_matroska_layout(c.file);
        // The text after << is evaluated just when the assertion fails, so error() is not called
        // on a successful result. The same holds for the other assertions of this form.
        ASSERT_TRUE(layout) << layout.error();
        EXPECT_EQ(layout->doc_type, "matroska");
        EXPECT_EQ(layout->track_entries, c.tracks);
        // Every clip lasts six seconds; the writers round to their ticks.
        ASSERT_TRUE(layout->duration_ms());
        EXPECT_NEAR(static_cast<double>(*layout->duration_ms()), 6000.0, 250.0);
        // These offsets are optional. They are asserted here because the comparisons below
        // dereference them.
        ASSERT_TRUE(layout->info && layout->tracks && layout->first_cluster && layout->after_last_cluster);
        EXPECT_LT(*layout->info, *layout->first_cluster);
        EXPECT_LT(*layout->tracks, *layout->first_cluster);
        EXPECT_LT(*layout->first_cluster, *layout->after_last_cluster);
        // Not an equality: elements such as the Cues may stand between the last Cluster and the
        // end of the Segment.
        EXPECT_LE(*layout->after_last_cluster, layout->segment_end);
        // Nothing follows the Segment in these files, so its end must be the file's size to the
        // byte.
        EXPECT_EQ(layout->segment_end, fs::file_size(c.file));
        EXPECT_GE(layout->clusters, 1u);
    }
}

TEST(MatroskaLayout, each_track_entry_gives_its_name_language_and_six_flags) {
    const auto layout = read_matroska_layout(test::text_subtitles_mkv());
    ASSERT_TRUE(layout) << layout.error();
    const auto& expected = test::text_subtitle_tracks();
    // Asserted rather than expected, because the loop indexes both lists with the same i.
    ASSERT_EQ(layout->entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& want = expected[i];
        const auto& got = layout->entries[i];
        SCOPED_TRACE(want.name.empty() ? want.type : want.name);
        // The numbers are the track types as the file stores them. Whatever is neither video nor
        // audio in this fixture is a subtitle, 0x11.
        const std::uint64_t type = want.type == "video" ? 1 : want.type == "audio" ? 2 : 0x11;
        EXPECT_EQ(got.type, type);
        EXPECT_EQ(got.name, want.name);
        // The writer stores the bibliographic code ("fre", "ger").
        EXPECT_EQ(got.language, want.language);
        // The six flags are filled by position, so their order here must stay that of TrackFlags'
        // members.
        EXPECT_EQ(got.flags, (TrackFlags{want.is_default, want.forced, want.hearing_impaired, want.visual_impaired,
                                         want.commentary, want.original}));
    }
    // A file without a title gives none; one with a title gives it.
    EXPECT_EQ(layout->title, "");
    const fs::path titled =
        test::mkvmerge_fixture("layout-titled.mkv", {"--title", "Heat (1995)", test::video_clip().string()});
    const auto with_title = read_matroska_layout(titled);
    ASSERT_TRUE(with_title) << with_title.error();
    EXPECT_EQ(with_title->title, "Heat (1995)");
}

TEST(MatroskaLayout, a_webm_file_reads_as_one) {
    // Three seconds of generated picture are encoded here, as the other fixtures are all of
    // document type "matroska". The layout must report "webm" and accept it.
    const fs::path webm = test::ffmpeg_fixture(
        "layout.webm", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=5:duration=3", "-c:v", "libvpx", "-b:v", "50k"});
    const auto layout = read_matroska_layout(webm);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->doc_type, "webm");
    EXPECT_EQ(layout->track_entries, 1u);
    ASSERT_TRUE(layout->duration_ms());
    EXPECT_NEAR(static_cast<double>(*layout->duration_ms()), 3000.0, 250.0);
}

// ffmpeg writing to a pipe can't go back to fill in sizes: the Segment and
// every Cluster are of unknown size.
TEST(MatroskaLayout, clusters_of_unknown_size_are_walked_block_by_block) {
    test::TempDir dir;
    const fs::path piped = dir.path() / "piped.mkv";
    const auto ffmpeg = tools::tool_paths().ffmpeg;
    ASSERT_TRUE(ffmpeg);
    // The output "-" goes to ffmpeg's standard output, which it treats as a pipe, and the shell
    // redirects that into the file. The quotes keep spaces in the paths together, and "-map 0 -c
    // copy" carries over all five tracks without encoding them again.
    const std::string command = "'" + ffmpeg->string() + "' -v error -nostdin -i '" +
                                test::ffmpeg_tagged_mkv().string() + "' -map 0 -c copy -f matroska - > '" +
                                piped.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto layout = read_matroska_layout(piped);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->track_entries, 5u);
    EXPECT_GE(layout->clusters, 1u);
    // A Cluster of unknown size states no end of its own. Here nothing follows the last one, so
    // the walk has to arrive exactly at the end of the file.
    EXPECT_EQ(layout->after_last_cluster, fs::file_size(piped));
}

TEST(MatroskaLayout, a_file_cut_short_or_damaged_anywhere_is_refused_with_its_reason) {
    const std::string whole = test::read_file(test::text_subtitles_mkv());
    const auto layout = read_matroska_layout_of(whole);
    ASSERT_TRUE(layout);
    // The offsets come from the intact file, so the cuts and the patch land at the intended
    // element whatever sizes the writer chose.
    const std::size_t cluster = static_cast<std::size_t>(*layout->first_cluster);
    const std::size_t tracks = static_cast<std::size_t>(*layout->tracks);

    std::string zeroed_id = whole;
    // The leading zero bits of an ID's first byte tell its length. A byte of zero has no marker
    // bit, so the walk can't know where the size begins.
    zeroed_id[cluster] = '\0';
    std::string other_doc = whole;
    // The replacement is eight letters long like the original, so no size or offset shifts and the
    // document type is the one thing wrong.
    other_doc.replace(other_doc.find("matroska"), 8, "matroshk");
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"empty",                             "",                                "it is not a Matroska file"},
        {"text",                              "this is not a video file\n",      "it is not a Matroska file"},
        {"the EBML header alone",             whole.substr(0, 20),               "it is not a Matroska file"},
        {"cut inside Tracks",                 whole.substr(0, tracks + 20),      "it is cut short inside the Segment"},
        {"cut after a Cluster's header",      whole.substr(0, cluster + 12),     "it is cut short inside the Segment"},
        {"cut by one byte",                   whole.substr(0, whole.size() - 1), "it is cut short inside the Segment"},
        {"a Cluster's ID zeroed",             zeroed_id,                         "an element's ID is damaged"},
        {"another document type",             other_doc,                         "it is not a Matroska file"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_matroska_layout_of(c.bytes);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.reason);
    }
}

// The Segment's own size may be right while a Cluster inside it claims more
// than the Segment holds: the element that overruns is named.
TEST(MatroskaLayout, an_element_running_past_the_segment_is_named) {
    const std::string whole = test::read_file(test::text_subtitles_mkv());
    const auto layout = read_matroska_layout_of(whole);
    ASSERT_TRUE(layout);
    // A Cluster's size follows its 4-byte ID: it is made as large as its
    // length allows, short of the all-ones "unknown".
    std::string grown = whole;
    const std::size_t size_at = static_cast<std::size_t>(*layout->first_cluster) + 4;
    const auto first = static_cast<unsigned char>(grown[size_at]);
    // The size's length is one more than the leading zero bits of its first byte: 0x01 has seven,
    // so 8 bytes; 0x40 has one, so 2 bytes. A first byte of zero would give 9, which the next
    // assertion stops.
    const int length = std::countl_zero(first) + 1;
    ASSERT_LE(length, 8);
    // Keeps the marker bit and sets every value bit in this byte. For length 2 that is 0x3F | 0x40
    // = 0x7F, for length 8 it is 0 | 0x01 = 0x01.
    grown[size_at] = static_cast<char>((0xFF >> length) | (0x80 >> (length - 1)));
    for (int i = 1; i < length; ++i) grown[size_at + static_cast<std::size_t>(i)] = '\xFF';
    // All value bits set would mean "unknown size", so the last byte drops from 0xFF to 0xFE. This
    // also works for a length of 1, where the first byte is the last one too.
    grown[size_at + static_cast<std::size_t>(length) - 1] =
        static_cast<char>(static_cast<unsigned char>(grown[size_at + static_cast<std::size_t>(length) - 1]) - 1);
    const auto read = read_matroska_layout_of(grown);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "it is cut short inside a Cluster");
    // A file that can't be opened is reported through the result like a damaged one.
    EXPECT_FALSE(read_matroska_layout("/nonexistent/Heat.mkv"));
}

// Whether `elements` follow each other from `from` to `to`, none empty.
bool tiles(const std::vector<MatroskaElement>& elements, std::uint64_t from, std::uint64_t to) {
    // Holds the offset at which the next element must begin. Elements 0 to 40 and 40 to 90 tile 0
    // to 90; a gap, an overlap or an empty element fails at once. An empty list passes just when
    // both ends are equal.
    std::uint64_t at = from;
    for (const auto& element : elements) {
        if (element.start != at || element.end <= element.start) return false;
        at = element.end;
    }
    return at == to;
}

TEST(MatroskaParts, the_head_the_seek_heads_and_what_follows_the_media_are_what_the_whole_walk_finds) {
    const test::TempDir dir;
    // At most one second of media goes into each Cluster, so a clip longer than that has several,
    // with room for a Void between them.
    const fs::path clustered = test::mkvmerge_fixture("parts-clusters-each-second.mkv",
                                                      {"--cluster-length", "1000ms", test::video_clip().string()});
    for (const fs::path& file : {test::ffmpeg_tagged_mkv(), test::text_subtitles_mkv(), clustered}) {
        SCOPED_TRACE(file.filename().string());
        const auto layout = read_matroska_layout(file);
        ASSERT_TRUE(layout) << layout.error();
        const auto parts = read_matroska_parts(file);
        ASSERT_TRUE(parts) << parts.error();
        // False shows that the end of the media was found through the SeekHead and not by stepping
        // over the Clusters, so the equality with the full walk below is a real cross-check.
        EXPECT_FALSE(parts->clusters_walked);
        EXPECT_EQ(parts->size, fs::file_size(file));
        EXPECT_EQ(parts->segment_start, layout->segment_start);
        EXPECT_EQ(parts->segment_end, layout->segment_end);
        EXPECT_EQ(parts->first_cluster, *layout->first_cluster);
        // These writers put the Cues, which their SeekHeads point to, right
        // after the last Cluster.
        EXPECT_EQ(parts->media_end, *layout->after_last_cluster);
        // The head must cover every byte from 0, which includes the ID and size of the Segment
        // itself, not just the elements inside it.
        EXPECT_TRUE(tiles(parts->head, 0, parts->first_cluster));
        EXPECT_TRUE(tiles(parts->tail, parts->media_end, parts->size));
        ASSERT_GE(parts->head.size(), 3u);
        // The EBML header comes first. The other number looked for below is the ID of Tracks,
        // which must lie before the first Cluster.
        EXPECT_EQ(parts->head[0].id, 0x1A45DFA3u);
        EXPECT_TRUE(std::ranges::any_of(parts->head, [](const auto& e) { return e.id == 0x1654AE6Bu; }));
        EXPECT_TRUE(std::ranges::any_of(parts->tail, [](const auto& e) { return e.id == matroska_id::cues; }));
        EXPECT_TRUE(std::ranges::none_of(parts->tail, [](const auto& e) { return e.id == matroska_id::cluster; }));

        // Without a SeekHead, the whole file is walked, as mkvpropedit walks
        // it then, and a Void among the clusters is found.
        const fs::path voided = edits::matroska_surgery::with_void_among_clusters(
            file == clustered ? clustered
                              : test::mkvmerge_fixture("parts-clusters-of-" + file.filename().string(),
                                                       {"--cluster-length", "1000ms", file.string()}),
            dir.path() / file.stem(), false);
        ASSERT_FALSE(voided.empty());
        const auto walked = read_matroska_parts(voided);
        ASSERT_TRUE(walked) << walked.error();
        const auto voided_layout = read_matroska_layout(voided);
        ASSERT_TRUE(voided_layout) << voided_layout.error();
        // Both facts matter to a caller: that the Clusters had to be walked, and that something
        // other than Clusters was met between them. The count and the end must then agree with the
        // full layout walk.
        EXPECT_TRUE(walked->clusters_walked);
        EXPECT_TRUE(walked->other_elements_among_clusters);
        EXPECT_EQ(walked->clusters, voided_layout->clusters);
        EXPECT_EQ(walked->media_end, *voided_layout->after_last_cluster);
        EXPECT_TRUE(tiles(walked->tail, walked->media_end, walked->size));
    }
}

TEST(MatroskaParts, a_seek_entry_pointing_where_its_element_is_not_is_passed_over) {
    std::string bytes = test::read_file(test::text_subtitles_mkv());
    const auto layout = read_matroska_layout_of(bytes);
    ASSERT_TRUE(layout);
    const auto before = read_matroska_parts_of(bytes);
    ASSERT_TRUE(before) << before.error();
    // The SeekHead's Cues entry made to point into the first Cluster.
    const std::size_t entry = bytes.find(std::string("\x53\xAB\x84\x1C\x53\xBB\x6B", 7));
    ASSERT_NE(entry, std::string::npos);
    // The search starts at the entry just found, so it meets the position belonging to the Cues
    // and not that of an earlier entry.
    const std::size_t position = bytes.find(std::string("\x53\xAC", 2), entry);
    ASSERT_NE(position, std::string::npos);
    // Clearing the top bit of a one-byte size leaves the number of bytes that follow: 0x88 gives
    // 8.
    const std::size_t length = static_cast<unsigned char>(bytes[position + 2]) & 0x7F;
    // Seek positions count from the Segment's first content byte, not from the start of the file,
    // hence the subtraction. A hundred bytes into the first Cluster no Cues element begins.
    const std::uint64_t inside = *layout->first_cluster + 100 - layout->segment_start;
    for (std::size_t i = 0; i < length; ++i) {
        // Written with the highest byte first and over exactly the old length, so nothing behind
        // it moves. With a length of 8 the shifts run from 56 down to 0.
        bytes[position + 3 + i] = static_cast<char>((inside >> (8 * (length - 1 - i))) & 0xFF);
    }
    const auto parts = read_matroska_parts_of(bytes);
    ASSERT_TRUE(parts) << parts.error();
    // One misleading entry does not throw away the SeekHead: the remaining entries still locate
    // the end without a walk.
    EXPECT_FALSE(parts->clusters_walked);
    // The Tags the SeekHead also points to, after the Cues, end the media.
    EXPECT_GT(parts->media_end, before->media_end);
    EXPECT_TRUE(tiles(parts->tail, parts->media_end, parts->size));
}

TEST(MatroskaParts, a_file_without_clusters_or_cut_short_is_refused_with_its_reason) {
    const std::string whole = test::read_file(test::text_subtitles_mkv());
    const auto layout = read_matroska_layout_of(whole);
    ASSERT_TRUE(layout);
    const std::size_t cluster = static_cast<std::size_t>(*layout->first_cluster);
    const std::size_t tracks = static_cast<std::size_t>(*layout->tracks);
    // The headers alone, in a Segment of unknown size (as a writer that
    // streams leaves it).
    std::string headers = whole.substr(0, cluster);
    const std::size_t segment = headers.find(std::string("\x18\x53\x80\x67", 4));
    ASSERT_NE(segment, std::string::npos);
    // The patch below relies on an eight-byte size, whose first byte is 0x01 with the seven value
    // bytes after it.
    ASSERT_EQ(headers[segment + 4], '\x01');
    // All value bits set means an unknown size. With the old size left in place these bytes would
    // count as cut short, and the missing Cluster would not be what is reported.
    headers.replace(segment + 5, 7, std::string(7, '\xFF'));
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"",                              "it is not a Matroska file"},
        {"this is not a video file\n",    "it is not a Matroska file"},
        {whole.substr(0, tracks + 20),    "it is cut short inside the Segment"},
        {headers,                         "it holds no Cluster"},
    };
    // clang-format on
    for (const auto& [bytes, reason] : cases) {
        const auto parts = read_matroska_parts_of(bytes);
        ASSERT_FALSE(parts) << reason;
        EXPECT_EQ(parts.error(), reason);
    }
    EXPECT_FALSE(read_matroska_parts("/nonexistent/Heat.mkv"));
}

}  // namespace
}  // namespace qb::media
