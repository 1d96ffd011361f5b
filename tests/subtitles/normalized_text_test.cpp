// Text subtitles written again in the plain layout of their format, as the
// tools that put them into a video read them alike, and moved to start no
// earlier than the video.

#include "core/subtitles/normalized_text.h"

#include <string>

#include <gtest/gtest.h>

namespace qb::subtitles {
namespace {

// Each case runs twice: the first result must equal the expected text, and that result, fed back
// with the same earliest time, must come out unchanged. A new case therefore needs an expected
// text that is already in plain form.
TEST(NormalizedSubtitleText, writes_each_format_plainly_and_starts_lines_with_the_video) {
    // Besides being input for some cases, this is the exact header expected in front of an ASS
    // text that has no script info of its own.
    const std::string info = "[Script Info]\nScriptType: v4.00+\n\n";
    // The column order every rewritten Dialogue line follows. Text stands last, so commas inside
    // it, as in "a,b", don't split it. A shorter Format is replaced by this one, and columns it
    // lacks are filled in: Style becomes Default, the margins 0.
    const std::string events =
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    // Between them the cases fix what is dropped and what is kept. SRT cues are sorted by start
    // and numbered again from 1, and text after their times goes. WebVTT keeps settings such as
    // line:0 and the identifier right above a cue. Cues with no visible text disappear, even when
    // they hold tags such as <i></i>. An ASS line that ends before it starts is dropped if it
    // shows nothing but kept if it has text. ASS Comment lines keep their times untouched.
    struct Case {
        const char* name;
        SubtitleFormat format;
        std::string text;
        // A floor for cue starts, not an amount to shift by. With 1500, a cue ending at 1500 ms is
        // dropped, one from 1000 to 2000 becomes 1500 to 2000, and one starting at 3000 stays. ASS
        // rounds a raised start up: 1234 ms gives 1.24, because 1.23 would lie before the floor.
        std::int64_t earliest_ms;
        std::string want;
    };
    // clang-format off
    const Case cases[] = {
        {"SRT already plain", SubtitleFormat::Srt,
         "1\n00:00:01,000 --> 00:00:02,000\n<i>A</i>\n\n", 0,
         "1\n00:00:01,000 --> 00:00:02,000\n<i>A</i>\n\n"},
        {"SRT out of order, a blank cue, lenient times", SubtitleFormat::Srt,
         "5\r\n00:00:03 --> 00:00:04,5\r\nB\r\n\r\n00:00:02,000 --> 00:00:02,100\r\n\r\n01:00,25 --> 01:01 X1:5\r\nA\r\n", 0,
         "1\n00:00:03,000 --> 00:00:04,500\nB\n\n2\n00:01:00,250 --> 00:01:01,000\nA\n\n"},
        {"SRT cues that start together keep their order", SubtitleFormat::Srt,
         "00:00:05,000 --> 00:00:06,000\nfirst\n\n00:00:01,000 --> 00:00:02,000\nearly\n\n"
         "00:00:05,000 --> 00:00:05,500\nsecond\n", 0,
         "1\n00:00:01,000 --> 00:00:02,000\nearly\n\n2\n00:00:05,000 --> 00:00:06,000\nfirst\n\n"
         "3\n00:00:05,000 --> 00:00:05,500\nsecond\n\n"},
        {"SRT moved 1.5 s earlier", SubtitleFormat::Srt,
         "1\n00:00:00,500 --> 00:00:01,500\ngone\n\n2\n00:00:01,000 --> 00:00:02,000\ncut\n\n"
         "3\n00:00:03,000 --> 00:00:04,000\nwhole\n", 1500,
         "1\n00:00:01,500 --> 00:00:02,000\ncut\n\n2\n00:00:03,000 --> 00:00:04,000\nwhole\n\n"},
        {"WebVTT with settings, identifiers, blocks and no blank line", SubtitleFormat::Vtt,
         "WEBVTT - x\n\nSTYLE\n::cue { color: lime }\n\nintro\n01.5 --> 00:02.000\n00:01.5 --> 00:02 line:0\n"
         "A &amp; B\n2\n00:03.000 --> 00:04.000\n<v Ann>C</v>\n\n00:05.000 --> 00:06.000\n<i></i>\n", 0,
         "WEBVTT - x\n\nSTYLE\n::cue { color: lime }\n\n00:00:01.500 --> 00:00:02.000 line:0\nA &amp; B\n\n"
         "2\n00:00:03.000 --> 00:00:04.000\n<v Ann>C</v>\n\n"},
        {"WebVTT without its header, moved 0.25 s earlier", SubtitleFormat::Vtt,
         "00:00.000 --> 00:00.250\nA\n\n00:00.100 --> 00:01.000\nB\n", 250,
         "WEBVTT\n\n00:00:00.250 --> 00:00:01.000\nB\n\n"},
        {"ASS times in hundredths, rounded half up", SubtitleFormat::Ass,
         "[Script Info]\r\nTitle: x\r\n\r\n" + events +
             "Dialogue: 0,0:00:00.000,0:00:03.766,Default,,0,0,0,,{\\i1}a,b{\\i0}\r\n"
             "Comment: 0,0:00:01.000,0:00:02.000,Default,,0,0,0,,note\r\n"
             "Dialogue: 0,0:00:03.7649,0:00:10.735,Default,,0,0,0,,c\r\n", 0,
         "[Script Info]\nTitle: x\n\n" + events +
             "Dialogue: 0,0:00:00.00,0:00:03.77,Default,,0,0,0,,{\\i1}a,b{\\i0}\n"
             "Comment: 0,0:00:01.000,0:00:02.000,Default,,0,0,0,,note\n"
             "Dialogue: 0,0:00:03.76,0:00:10.74,Default,,0,0,0,,c\n"},
        {"ASS lines the reader can't read, and an empty one ending before it starts", SubtitleFormat::Ass,
         info + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,before the events\n" + events +
             "Dialogue: 0,0:00:01.00,Default,,0,0,0,,short\n"
             "Dialogue: 0,0:00:05.00,0:00:04.00,Default,,0,0,0,,{\\an8}\n"
             "Dialogue: 0,0:00:05.00,0:00:04.00,Default,,0,0,0,,kept to be refused\n", 0,
         info + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,before the events\n" + events +
             "Dialogue: 0,0:00:05.00,0:00:04.00,Default,,0,0,0,,kept to be refused\n"},
        {"ASS without script info, its Format short and out of order", SubtitleFormat::Ass,
         "[events]\nFormat: End, Start, Text, Marked\nDialogue: 0:00:02.00,0:00:01.00,x,Marked=1\n", 0,
         info + "[events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                "Dialogue: Marked=1,0:00:01.00,0:00:02.00,Default,,0,0,0,,x\n"},
        {"ASS moved 1.234 s earlier: starts at the next hundredth", SubtitleFormat::Ass,
         info + events + "Dialogue: 0,0:00:01.00,0:00:01.23,Default,,0,0,0,,gone\n"
                         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,cut\n", 1234,
         info + events + "Dialogue: 0,0:00:01.24,0:00:02.00,Default,,0,0,0,,cut\n"},
        {"empty SRT", SubtitleFormat::Srt, "", 0, ""},
        {"empty WebVTT", SubtitleFormat::Vtt, "", 0, "WEBVTT\n\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The ASS case with 3.7649 s expects 3.76: rounding first to 3765 ms and then to
        // hundredths would give 3.77.
        const std::string once = normalized_subtitle_text(c.format, c.text, c.earliest_ms);
        EXPECT_EQ(once, c.want) << c.name;
        // Written plainly, it stays as it is.
        EXPECT_EQ(normalized_subtitle_text(c.format, once, c.earliest_ms), once) << c.name;
    }
}

TEST(NormalizedSubtitleText, formats_times_as_each_format_writes_them) {
    // 3,600,000 + 120,000 + 3,000 + 4 ms, with each field padded to its full width.
    EXPECT_EQ(format_vtt_time(3'723'004), "01:02:03.004");
    EXPECT_EQ(format_vtt_time(-5), "00:00:00.000");
    // Hours aren't wrapped or cut at two digits.
    EXPECT_EQ(format_vtt_time(360'000'000), "100:00:00.000");
    // This formatter takes hundredths, not milliseconds: 372,300 of them are 3,723 s. Its hour has
    // no leading zero.
    EXPECT_EQ(format_ass_time(372'300), "1:02:03.00");
    EXPECT_EQ(format_ass_time(-1), "0:00:00.00");
    EXPECT_EQ(centiseconds_of(3766), 377);
    EXPECT_EQ(centiseconds_of(3764), 376);
    // Exactly half a hundredth rounds up; the two lines above are the nearest cases on either
    // side, 376.6 and 376.4.
    EXPECT_EQ(centiseconds_of(3765), 377);
    // Negative times are clamped to zero rather than rounded to -2.
    EXPECT_EQ(centiseconds_of(-20), 0);
}

}  // namespace
}  // namespace qb::subtitles
