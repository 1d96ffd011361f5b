// Text subtitle files read in the encoding they were saved in, found cue by
// cue however they are laid out, and written again as a clean copy in the
// plain layout of their format that reads back as the same cues.

#include "core/subtitles/subtitle_text_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/subtitle_text_files.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::subtitles {
namespace {

// ASSERT_EQ leaves only this helper, not the calling test. It has to come before the loop, because
// got[k] would run past the end if fewer cues were read than wanted, and the caller goes on to its
// next case afterwards.
void expect_cues(const std::vector<media::SubtitleCue>& got, const std::vector<test::FixtureCue>& want,
                 const std::string& name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got[k].start_ms, want[k].start_ms) << name << " cue " << k;
        EXPECT_EQ(got[k].end_ms, want[k].end_ms) << name << " cue " << k;
        EXPECT_EQ(got[k].text, want[k].text) << name << " cue " << k;
    }
}

// Each case is read twice: once from its own bytes and once from the copy made of them. The second
// reading must give the cues the fixture lists, not merely those of the first, so an error made
// the same way in both passes still shows.
TEST(ReadTextSubtitle, every_kind_of_file_reads_as_its_cues_and_a_clean_copy_reads_the_same) {
    test::TempDir dir;
    for (const auto& file : test::subtitle_file_cases()) {
        // The bytes go through a real file first, so the reader is given what a disk would hold.
        const std::string bytes = test::read_file(test::write_subtitle_file(file, dir.path()));
        const TextSubtitleReading reading = read_text_subtitle(bytes, file.file_name);
        // A fixture that names no encoding leaves the reader's choice unchecked, but its cues are
        // still compared.
        if (file.encoding) {
            EXPECT_EQ(reading.encoding, *file.encoding) << file.name;
        }
        expect_cues(reading.cues, file.cues, file.name);
        // A copy exists exactly when there are cues to put in it. The next line depends on this,
        // since the copy may only be dereferenced when it is there.
        EXPECT_EQ(reading.clean_copy.has_value(), !file.cues.empty()) << file.name;
        if (!reading.clean_copy) continue;

        // The copy is plain UTF-8 in the same format, holds the same cues,
        // and is its own copy.
        const std::string copy_name = "copy" + std::string(clean_copy_extension(reading.format));
        // The copy gets a name with the extension of the format that was found, not the one the
        // file came with, so a file saved under the wrong extension can still be read back
        // properly.
        const TextSubtitleReading again = read_text_subtitle(*reading.clean_copy, copy_name);
        EXPECT_EQ(again.format, reading.format) << file.name;
        EXPECT_EQ(again.encoding, "UTF-8") << file.name;
        expect_cues(again.cues, file.cues, file.name + " (clean copy)");
        // Copying a copy must change nothing, which makes the plain layout a fixed point of the
        // reader and writer.
        EXPECT_EQ(again.clean_copy, reading.clean_copy) << file.name;
    }
}

TEST(ReadTextSubtitle, an_srt_copy_keeps_the_markup_of_each_cue_and_numbers_them_afresh) {
    // The first two cues have no number, and the second time line follows the first cue's text
    // without a blank line. The second cue has no text and is dropped, so the cue numbered 7
    // becomes number 2. Its time takes a comma for the full stop and loses the X1 and X2 position,
    // while the i and b tags stay.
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
    // The mark settles the encoding, so the lone EB, which is no valid UTF-8 before an l, is not
    // taken as a sign of an older code page. It becomes EF BF BD, and the copy starts without the
    // mark.
    const std::string bytes =
        "\xEF\xBB\xBF"
        "1\n00:00:01,000 --> 00:00:02,000\nNo\xEBl\n";
    const TextSubtitleReading reading = read_text_subtitle(bytes, "a.srt");
    EXPECT_EQ(reading.encoding, "UTF-8 with BOM");
    ASSERT_TRUE(reading.clean_copy.has_value());
    EXPECT_EQ(*reading.clean_copy, "1\n00:00:01,000 --> 00:00:02,000\nNo\xEF\xBF\xBDl\n\n");
}

TEST(ReadTextSubtitle, a_file_in_the_plain_layout_is_copied_as_it_is) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* path;
        std::string copy;
    };
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n\n";
    const std::string ass =
        "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
        "MarginV, Effect, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,A\n";
    const std::string vtt = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000 align:start\nA\n\n";
    // A plain file comes back byte for byte, including the WebVTT setting align:start. The CRLF
    // case and the one with a mark show the small differences that are still levelled: line ends
    // become a single line feed, the closing blank line is added and the mark is dropped.
    const Case cases[] = {
        {"UTF-8 SRT", srt, "a.srt", srt},
        {"CRLF", "1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\n", "a.srt", "1\n00:00:01,000 --> 00:00:02,000\nA\n\n"},
        {"UTF-8 ASS", ass, "a.ass", ass},
        {"UTF-8 WebVTT", vtt, "a.vtt", vtt},
        {"UTF-8 SRT with its mark", "\xEF\xBB\xBF" + srt, "a.srt", srt},
    };
    for (const Case& c : cases) {
        const TextSubtitleReading reading = read_text_subtitle(c.bytes, c.path);
        // An optional without a value is unequal to any string, so a missing copy fails here
        // without being dereferenced.
        EXPECT_EQ(reading.clean_copy, c.copy) << c.name;
    }
    // Text without a single cue and an empty file both give no copy, in place of an empty one.
    for (const std::string empty : {"hello", ""}) EXPECT_FALSE(read_text_subtitle(empty, "a.srt").clean_copy);
}

TEST(ReadTextSubtitle, a_copy_holds_its_times_as_the_tools_read_them) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* path;
        std::string copy;
        // The cues are listed apart from the copy because the two may differ in order: the reading
        // keeps the order of the file even where the copy is sorted.
        std::vector<test::FixtureCue> cues;
    };
    // The header each ASS copy begins with, whatever the source had. A short Format line is
    // widened to these ten columns, and the columns it lacked are filled with 0, Default or
    // nothing.
    const std::string events =
        "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
        "MarginV, Effect, Text\n";
    // ASS times are rounded to the nearest hundredth, so 3.766 becomes 3.77 and 10.7349 becomes
    // 10.73. An end and a start that were both 3.766 round alike, and the two cues still meet. In
    // SRT and WebVTT a time of two parts is minutes and seconds and a short fraction is filled up
    // on the right: 02:01,5 is 120000 + 1000 + 500 = 121500 ms.
    const Case cases[] = {
        // mkvmerge reads ".766" as 7.66 s: the copy holds hundredths, and
        // the cues are read as the copy holds them.
        {"ASS fractions of three digits and old Mac line ends",
         "[Script Info]\rScriptType: v4.00+\r\r[Events]\rFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
         "MarginV, Effect, Text\r"
         "Dialogue: 0,0:00:00.000,0:00:03.766,Default,,0,0,0,,{\\i1}Un{\\i0}\r"
         "Dialogue: 0,0:00:03.766,0:00:10.7349,Default,,0,0,0,,Deux\\Nlignes\r"
         "Dialogue: 0,00:00:12.5,0:00:13,Default,,0,0,0,,Trois\r",
         "a.ass",
         events + "Dialogue: 0,0:00:00.00,0:00:03.77,Default,,0,0,0,,{\\i1}Un{\\i0}\n"
                  "Dialogue: 0,0:00:03.77,0:00:10.73,Default,,0,0,0,,Deux\\Nlignes\n"
                  "Dialogue: 0,0:00:12.50,0:00:13.00,Default,,0,0,0,,Trois\n",
         {{0, 3770, "Un"}, {3770, 10730, "Deux\nlignes"}, {12500, 13000, "Trois"}}},
        // mkvmerge takes no ASS without its script info, and gives a line
        // back under other names when the Format line is not its own.
        {"ASS without script info and with a short Format line",
         "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.5,A, or B\n",
         "a.ass",
         events + "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,A, or B\n",
         {{1000, 2500, "A, or B"}}},
        {"an ASS line the reader can't read is left out",
         events +
             "Dialogue: 0,0:00:01.00,Default,,0,0,0,,short\nDialogue: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,ok\n",
         "a.ass",
         events + "Dialogue: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,ok\n",
         {{2000, 3000, "ok"}}},
        // mkvmerge refuses an SRT file whose cues go back in time: the copy
        // holds them in order, the reading in the file's.
        {"SRT cues out of order, without hours or fractions",
         "02:00 --> 02:01,5 X1:40 X2:600\nB\n\n00:01:00 --> 00:01:01\nA\n",
         "a.srt",
         "1\n00:01:00,000 --> 00:01:01,000\nA\n\n2\n00:02:00,000 --> 00:02:01,500\nB\n\n",
         {{120000, 121500, "B"}, {60000, 61000, "A"}}},
        {"WebVTT with short times, a missing blank line and references",
         "WEBVTT\n00:01.5 --> 00:02 line:0\nTom &amp; Jerry\n2\n01:00:03,25 --> 01:00:04.000\n&lt;3\n",
         "a.vtt",
         "WEBVTT\n\n00:00:01.500 --> 00:00:02.000 line:0\nTom &amp; Jerry\n\n2\n01:00:03.250 --> "
         "01:00:04.000\n&lt;3\n\n",
         {{1500, 2000, "Tom & Jerry"}, {3603250, 3604000, "<3"}}},
    };
    for (const Case& c : cases) {
        const TextSubtitleReading reading = read_text_subtitle(c.bytes, c.path);
        // Copy and cues are checked separately, so a reading that keeps finer times than its copy
        // holds would fail on the cues alone.
        EXPECT_EQ(reading.clean_copy, c.copy) << c.name;
        expect_cues(reading.cues, c.cues, c.name);
    }
}

}  // namespace
}  // namespace qb::subtitles
