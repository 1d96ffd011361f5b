// OCR text clean-up and the SRT writer.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subtitles/ocr_text_cleanup.h"
#include "core/subtitles/srt_writer.h"
#include "core/subtitles/text_formats.h"

namespace qb::subtitles {
namespace {

using Lines = std::vector<std::string>;

TEST(CleanOcrText, trims_lines_drops_empty_ones_and_mends_common_misreadings) {
    struct Case {
        const char* input;
        EnglishText english;
        Lines want;
    };
    // Spaces inside a line are kept ("so  l  said" stays double-spaced) and only line ends are
    // trimmed. The typographic apostrophe in the fourth case keeps its l, and an invalid byte
    // comes out as the replacement character EF BF BD.
    const Case cases[] = {
        {"  |t's fine.  \n\n|\n", EnglishText::No, {"It's fine.", "I"}},
        {"l'm sure l'll go. l", EnglishText::Yes, {"I'm sure I'll go. I"}},
        {"l've l'd (l'm,", EnglishText::Yes, {"I've I'd (I'm,"}},
        {"lol L'm l\xE2\x80\x99m all", EnglishText::Yes, {"lol L'm l\xE2\x80\x99m all"}},
        {"l'm", EnglishText::No, {"l'm"}},
        {"|", EnglishText::No, {"I"}},
        {"so  l  said", EnglishText::Yes, {"so  I  said"}},
        {" \n\t\r\n  \n", EnglishText::Yes, {}},
        {"", EnglishText::No, {}},
        {"one\r\ntwo\r\n", EnglishText::No, {"one", "two"}},
        {"\"l\"", EnglishText::Yes, {"\"I\""}},
        {"...", EnglishText::Yes, {"..."}},
        {"\xC3\xA9l", EnglishText::Yes, {"\xC3\xA9l"}},  // "él": the core is two letters
        {"bad\xFF", EnglishText::No, {"bad\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_ocr_text(c.input, c.english), c.want) << c.input;
}

// Punctuation around a word is set aside before the rest is compared, even when it takes two
// bytes, as the opening question mark C2 BF does. Digits and letters are not, so "1l" and "la"
// stay. The ending is matched by case, which leaves "l'M" alone.
TEST(FixOcrCapitalI, replaces_only_the_l_of_a_misread_pronoun) {
    struct Case {
        const char* word;
        const char* want;
    };
    const Case cases[] = {
        {"l", "I"}, {"l,", "I,"}, {"(l'll)", "(I'll)"}, {"l've.", "I've."}, {"la", "la"}, {"L", "L"},
        {"", ""},   {"--", "--"}, {"1l", "1l"},         {"l'M", "l'M"},     {"ll", "ll"}, {"\xC2\xBFl?", "\xC2\xBFI?"},
    };
    for (const auto& c : cases) EXPECT_EQ(fix_ocr_capital_i(c.word), c.want) << c.word;
}

TEST(WriteSrt, writes_numbered_blocks_with_zero_padded_times) {
    const std::vector<media::SubtitleCue> cues = {
        {.start_ms = 0, .end_ms = 1500, .text = "Hello"},
        {.start_ms = 3723004, .end_ms = 3725000, .text = "A\nB"},
    };
    // 3723004 ms is 3600000 + 2 × 60000 + 3 × 1000 + 4, hence 01:02:03,004.
    EXPECT_EQ(write_srt(cues),
              "1\n00:00:00,000 --> 00:00:01,500\nHello\n\n"
              "2\n01:02:03,004 --> 01:02:05,000\nA\nB\n\n");
}

TEST(WriteSrt, clamps_negative_times_widens_long_hours_and_never_reorders) {
    const std::vector<media::SubtitleCue> cues = {
        {.start_ms = 360000000, .end_ms = 360000001, .text = "late"},
        {.start_ms = -40, .end_ms = -1, .text = "early"},
        {.start_ms = 59999, .end_ms = 60000, .text = ""},
    };
    // A cue without text still takes a number and a block, so its empty text line and the
    // separator give three line ends in a row.
    EXPECT_EQ(write_srt(cues),
              "1\n100:00:00,000 --> 100:00:00,001\nlate\n\n"
              "2\n00:00:00,000 --> 00:00:00,000\nearly\n\n"
              "3\n00:00:59,999 --> 00:01:00,000\n\n\n");
    EXPECT_EQ(write_srt({}), "");
    // The largest time proves that hours are not cut to a fixed width and that nothing overflows
    // on the way.
    EXPECT_EQ(format_srt_time(INT64_MAX), "2562047788015:12:55,807");
}

TEST(WriteSrt, reads_back_through_the_srt_parser) {
    const std::vector<media::SubtitleCue> cues = {
        {.start_ms = 1000, .end_ms = 2000, .text = "First line\nsecond line"},
        {.start_ms = 2500, .end_ms = 3000, .text = "Caf\xC3\xA9"},
    };
    // Whole cues are compared, so times, inner line breaks and two-byte letters must all survive
    // the trip.
    EXPECT_EQ(parse_srt(write_srt(cues)), cues);
}

}  // namespace
}  // namespace qb::subtitles
