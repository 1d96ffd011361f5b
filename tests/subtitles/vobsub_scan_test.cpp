// Reading a VobSub pair at scan time: the sample of pictures, the cues made
// from the index, and what the track is told in each case.

#include "core/subtitles/vobsub_scan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/ocr_sampling.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/vobsub_units.h"

namespace qb::subtitles {
namespace {

TEST(OcrSampleIndices, all_positions_up_to_the_limit_then_an_even_spread) {
    struct Case {
        std::size_t count;
        std::size_t limit;
        std::vector<std::size_t> expected;
    };
    // Above the limit, position i is i × count / limit rounded down: for 10 and 3 that is 0, 10 /
    // 3 = 3 and 20 / 3 = 6. A limit of 0 gives an empty list.
    const std::vector<Case> cases = {
        {5, 10, {0, 1, 2, 3, 4}}, {0, 100, {}}, {10, 3, {0, 3, 6}}, {3, 3, {0, 1, 2}}, {7, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(media::ocr_sample_indices(c.count, c.limit), c.expected) << c.count << "/" << c.limit;

    std::vector<std::size_t> spread;
    // 250 / 100 shortens to 5 / 2, so the sample runs 0, 2, 5, 7 and so on up to 247.
    for (std::size_t i = 0; i < 100; ++i) spread.push_back(i * 5 / 2);
    EXPECT_EQ(media::ocr_sample_indices(250, 100), spread);
    EXPECT_EQ(media::ocr_sample_indices(40, 100).size(), 40u);
}

TEST(VobSubCues, each_entry_lasts_until_the_next_and_the_last_three_seconds) {
    const auto cues = vobsub_cues_from_index({{1000, 0}, {5000, 10}});
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0], (media::SubtitleCue{.start_ms = 1000, .end_ms = 5000}));
    // With no next entry to end it, the last cue gets 3000 ms: 5000 + 3000 = 8000.
    EXPECT_EQ(cues[1], (media::SubtitleCue{.start_ms = 5000, .end_ms = 8000}));
    // Out-of-order entries are kept as they come.
    const auto unsorted = vobsub_cues_from_index({{9000, 0}, {2000, 0}});
    // The end is still the next entry's start, so this cue ends before it begins.
    EXPECT_EQ(unsorted[0].end_ms, 2000);
    EXPECT_TRUE(vobsub_cues_from_index({}).empty());
}

// A pair of `entries` index lines, every one pointing at the same readable
// 2 × 2 white picture.
struct PairFiles {
    std::filesystem::path idx;
    std::filesystem::path sub;
};

PairFiles write_pair(const test::TempDir& dir, std::size_t entries) {
    std::string idx = "# VobSub index file, v7\nsize: 720x480\npalette: 000000, ffffff\nid: en, index: 0\n";
    for (std::size_t i = 0; i < entries; ++i) {
        // Entries start one second apart, so each cue but the last is 1000 ms long. With 250
        // entries the last line reads 00:04:09:000.
        const std::size_t ms = i * 1000;
        char line[96];
        std::snprintf(line, sizeof line, "timestamp: %02zu:%02zu:%02zu:%03zu, filepos: 000000000\n", ms / 3600000,
                      ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
        idx += line;
    }
    // The code 0x0001 fills a row with colour 1. Each field holds one row, which makes up the two
    // rows of the picture.
    const std::string field = test::vobsub_nibbles({0, 0, 0, 1});
    const std::string unit = test::vobsub_unit({.top_field = field, .bottom_field = field, .x2 = 1, .y2 = 1});
    PairFiles files{.idx = dir / "track.idx", .sub = dir / "track.sub"};
    test::write_file(files.idx, idx);
    test::write_file(files.sub, test::vobsub_packets(unit));
    return files;
}

// Every field set here differs from what a fresh track would hold, so a test can see whether a
// call replaced it, kept it or added to it.
media::SubtitleTrack earlier_track() {
    return media::SubtitleTrack{.cues = {media::SubtitleCue{.start_ms = 1, .end_ms = 2, .text = "earlier"}},
                                .evidence = {"label says full"},
                                .has_ocr_text = true};
}

TEST(VobSubScan, without_tesseract_every_cue_is_there_without_text) {
    test::TempDir dir;
    const PairFiles files = write_pair(dir, 3);
    media::SubtitleTrack track = earlier_track();
    // Empty tool paths mean there is no tesseract. The old cues are replaced by those of the
    // index, the old evidence is kept with one sentence added, and the OCR flag is taken back.
    ocr_vobsub_pair(track, files.idx, files.sub, tools::ToolPaths{}, {});
    ASSERT_EQ(track.cues.size(), 3u);
    for (const auto& cue : track.cues) EXPECT_TRUE(cue.text.empty());
    // The third entry starts at 2000 ms and, being the last, runs for 3000 more.
    EXPECT_EQ(track.cues[2].end_ms, 5000);
    EXPECT_EQ(track.evidence,
              (std::vector<std::string>{"label says full", "OCR unavailable: classified on timing alone"}));
    EXPECT_FALSE(track.has_ocr_text);
}

TEST(VobSubScan, a_pair_that_cant_be_read_leaves_the_track_as_it_was_with_the_reason) {
    test::TempDir dir;
    const PairFiles files = write_pair(dir, 3);
    struct Case {
        std::string name;
        std::filesystem::path idx;
        std::filesystem::path sub;
        std::string sentence;
    };
    // In UTF-8, 0xE9 opens a three-byte sequence, but a line feed follows, so the text is invalid.
    test::write_file(dir / "latin1.idx", "id: fr\xE9\n");
    const std::vector<Case> cases = {
        {"missing .sub", files.idx, dir / "missing.sub",
         "could not read VobSub pair: No such file or directory (os error 2)"},
        {"missing .idx", dir / "missing.idx", files.sub,
         "could not read VobSub pair: No such file or directory (os error 2)"},
        {"index not UTF-8", dir / "latin1.idx", files.sub,
         "could not read VobSub pair: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        media::SubtitleTrack track = earlier_track();
        // A tesseract path is given so that the reason recorded is the unreadable pair and not the
        // missing tool.
        ocr_vobsub_pair(track, c.idx, c.sub, tools::ToolPaths{.tesseract = "/usr/bin/tesseract"}, {});
        media::SubtitleTrack expected = earlier_track();
        expected.evidence.push_back(c.sentence);
        // The whole track is compared: the cues and the OCR flag must survive, and just one
        // sentence may be added.
        EXPECT_EQ(track, expected) << c.name;
    }
}

TEST(VobSubScan, a_sample_of_one_hundred_pictures_is_read_into_their_cues) {
    test::TempDir dir;
    const PairFiles files = write_pair(dir, 250);
    // The script stands in for tesseract. It answers the language query with success and no names;
    // for other calls it prints one hundred pages, each ended by a form feed as tesseract does.
    // That is one page for each picture of the sample.
    test::write_script(dir / "tesseract",
                       "if [ \"$1\" = --list-langs ]; then exit 0; fi\n"
                       "i=0; while [ $i -lt 100 ]; do printf 'read\\n\\f'; i=$((i+1)); done");
    media::SubtitleTrack track = earlier_track();
    ocr_vobsub_pair(track, files.idx, files.sub, tools::ToolPaths{.tesseract = dir / "tesseract"}, {});
    ASSERT_EQ(track.cues.size(), 250u);
    const auto sample = media::ocr_sample_indices(250, 100);
    for (std::size_t i = 0; i < 250; ++i) {
        const bool sampled = std::find(sample.begin(), sample.end(), i) != sample.end();
        // The line feed after "read" is trimmed off, and cues outside the sample exist with empty
        // text.
        EXPECT_EQ(track.cues[i].text, sampled ? "read" : "") << i;
    }
    EXPECT_EQ(track.evidence.back(), "OCR sampled 100 of 250 cues");
    EXPECT_TRUE(track.has_ocr_text);
}

TEST(VobSubScan, an_index_without_entries_still_counts_as_sampled) {
    test::TempDir dir;
    const PairFiles files = write_pair(dir, 0);
    test::write_script(dir / "tesseract", "exit 0");
    media::SubtitleTrack track = earlier_track();
    // The flag is cleared first, so finding it true afterwards proves that the call set it.
    track.has_ocr_text = false;
    ocr_vobsub_pair(track, files.idx, files.sub, tools::ToolPaths{.tesseract = dir / "tesseract"}, {});
    EXPECT_TRUE(track.cues.empty());
    EXPECT_EQ(track.evidence.back(), "OCR sampled 0 of 0 cues");
    EXPECT_TRUE(track.has_ocr_text);
}

TEST(VobSubScan, pictures_that_fail_to_decode_or_read_leave_empty_texts) {
    test::TempDir dir;
    PairFiles files = write_pair(dir, 4);
    // Garbage where the packets should be, and a tesseract that fails.
    test::write_file(files.sub, "not a program stream");
    test::write_script(dir / "tesseract", "exit 0");
    media::SubtitleTrack track;
    ocr_vobsub_pair(track, files.idx, files.sub, tools::ToolPaths{.tesseract = dir / "tesseract"}, {});
    ASSERT_EQ(track.cues.size(), 4u);
    for (const auto& cue : track.cues) EXPECT_EQ(cue.text, "");
    // The count is of the pictures chosen for the sample, not of those that gave text.
    EXPECT_EQ(track.evidence.back(), "OCR sampled 4 of 4 cues");
}

}  // namespace
}  // namespace qb::subtitles
