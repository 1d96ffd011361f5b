// Text subtitle files read in the encoding they were saved in, found cue by
// cue however they are laid out, and, where mkvmerge would refuse them or
// read them otherwise, a clean copy that reads back as the same cues.

#include "core/subtitles/subtitle_text_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/subtitle_text_files.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::subtitles {
namespace {

void expect_cues(const std::vector<media::SubtitleCue>& got, const std::vector<test::FixtureCue>& want,
                 const std::string& name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got[k].start_ms, want[k].start_ms) << name << " cue " << k;
        EXPECT_EQ(got[k].end_ms, want[k].end_ms) << name << " cue " << k;
        EXPECT_EQ(got[k].text, want[k].text) << name << " cue " << k;
    }
}

TEST(ReadTextSubtitle, every_kind_of_file_reads_as_its_cues_and_a_clean_copy_reads_the_same) {
    test::TempDir dir;
    for (const auto& file : test::subtitle_file_cases()) {
        const std::string bytes = test::read_file(test::write_subtitle_file(file, dir.path()));
        const TextSubtitleReading reading = read_text_subtitle(bytes, file.file_name);
        if (file.encoding) {
            EXPECT_EQ(reading.encoding, *file.encoding) << file.name;
        }
        expect_cues(reading.cues, file.cues, file.name);
        EXPECT_EQ(reading.clean_copy.has_value(), file.clean_copy) << file.name;
        if (!reading.clean_copy) continue;

        // The copy is plain UTF-8 in the same format, holds the same cues,
        // and needs no copy of its own.
        const std::string copy_name = "copy" + std::string(clean_copy_extension(reading.format));
        const TextSubtitleReading again = read_text_subtitle(*reading.clean_copy, copy_name);
        EXPECT_EQ(again.format, reading.format) << file.name;
        EXPECT_EQ(again.encoding, "UTF-8") << file.name;
        expect_cues(again.cues, file.cues, file.name + " (clean copy)");
        EXPECT_FALSE(again.clean_copy.has_value()) << file.name << ":\n" << *reading.clean_copy;
    }
}

TEST(ReadTextSubtitle, an_srt_copy_keeps_the_markup_of_each_cue_and_numbers_them_afresh) {
    const std::string srt =
        "00:00:01,000 --> 00:00:02,000\n<i>Où</i> vas-tu ?\n"
        "00:00:03,000 --> 00:00:04,000\n\n"
        "7\n00:00:05.000 --> 00:00:06,500 X1:10 X2:20\n<b>Ici.</b>\n\n";
    const TextSubtitleReading reading = read_text_subtitle(srt, "film.srt");
    ASSERT_TRUE(reading.clean_copy.has_value());
    EXPECT_EQ(*reading.clean_copy,
              "1\n00:00:01,000 --> 00:00:02,000\n<i>Où</i> vas-tu ?\n\n"
              "2\n00:00:05,000 --> 00:00:06,500\n<b>Ici.</b>\n\n");
}

TEST(ReadTextSubtitle, broken_bytes_after_a_utf8_mark_are_mended_in_a_copy) {
    const std::string bytes =
        "\xEF\xBB\xBF"
        "1\n00:00:01,000 --> 00:00:02,000\nNo\xEBl\n";
    const TextSubtitleReading reading = read_text_subtitle(bytes, "a.srt");
    EXPECT_EQ(reading.encoding, "UTF-8 with BOM");
    ASSERT_TRUE(reading.clean_copy.has_value());
    EXPECT_EQ(*reading.clean_copy, "1\n00:00:01,000 --> 00:00:02,000\nNo\xEF\xBF\xBDl\n\n");
}

TEST(ReadTextSubtitle, a_file_in_the_plain_layout_is_handed_over_as_it_is) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* path;
    };
    const Case cases[] = {
        {"UTF-8 SRT", "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n", "a.srt"},
        {"CRLF and no final blank line", "1\r\n00:00:01,000 --> 00:00:02,000\r\nA", "a.srt"},
        {"UTF-8 ASS", "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,A\n", "a.ass"},
        {"UTF-8 WebVTT", "WEBVTT\n\n00:01.000 --> 00:02.000\nA\n", "a.vtt"},
        {"UTF-8 SRT with its mark",
         "\xEF\xBB\xBF"
         "1\n00:00:01,000 --> 00:00:02,000\nA\n",
         "a.srt"},
        {"nothing readable", "hello", "a.srt"},
        {"empty", "", "a.srt"},
    };
    for (const Case& c : cases) {
        const TextSubtitleReading reading = read_text_subtitle(c.bytes, c.path);
        EXPECT_FALSE(reading.clean_copy.has_value()) << c.name;
    }
}

}  // namespace
}  // namespace qb::subtitles
