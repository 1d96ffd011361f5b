// Reading SRT, WebVTT and ASS text into cues, and telling the formats apart.

#include "core/subtitles/text_formats.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qb::subtitles {
namespace {

// Holds just what text formats can supply. The picture sizes of a cue are left out, because
// expect_cues wants them to be 0 every time.
struct ExpectedCue {
    std::int64_t start_ms;
    std::int64_t end_ms;
    std::string text;
};

struct ParseCase {
    const char* name;
    std::string input;
    std::vector<ExpectedCue> cues;
};

// A failed ASSERT leaves this function only, so a wrong cue count skips the element checks, which
// could read past the end of `got`, while the caller goes on with its next case.
void expect_cues(const std::vector<media::SubtitleCue>& got, const std::vector<ExpectedCue>& want, const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].start_ms, want[i].start_ms) << name << " cue " << i;
        EXPECT_EQ(got[i].end_ms, want[i].end_ms) << name << " cue " << i;
        EXPECT_EQ(got[i].text, want[i].text) << name << " cue " << i;
        EXPECT_EQ(got[i].max_object_height, 0u) << name;
        EXPECT_EQ(got[i].object_area, 0u) << name;
    }
}

// Where times too large for 64 bits are clamped, instead of wrapping round to a negative number.
constexpr std::int64_t max_ms = INT64_MAX;

// A known extension wins over the text, whatever its letter case: "[Script Info]" in movie.SRT is
// still SRT. Any other extension, or none, leaves the choice to the text, and text without a known
// header counts as SRT.
TEST(DetectSubtitleFormat, decides_by_extension_first_and_then_by_the_text) {
    struct Case {
        const char* text;
        const char* path;
        SubtitleFormat want;
    };
    // WEBVTT has to be the first thing after leading white space, so the same word on the third
    // line of an SRT cue decides nothing. The section headers of ASS may stand further in, as
    // "[events]" does after damaged bytes. A path of "srt" without a point has no extension, so it
    // falls to the default, not to a match.
    const Case cases[] = {
        {"[Script Info]\n", "movie.SRT", SubtitleFormat::Srt},
        {"WEBVTT\n", "a/b/c.srt", SubtitleFormat::Srt},
        {"", "film.ass", SubtitleFormat::Ass},
        {"", "film.SSA", SubtitleFormat::Ass},
        {"", "film.Vtt", SubtitleFormat::Vtt},
        {"  webvtt\n\n00:01.000 --> 00:02.000\nx", "track.txt", SubtitleFormat::Vtt},
        {"\xEF\xBB\xBFWEBVTT\n", "track.txt", SubtitleFormat::Srt},  // a BOM is not white space
        {"\n\t WEBVTT - title", "", SubtitleFormat::Vtt},
        {"1\n00:00:01,000 --> 00:00:02,000\nWEBVTT", "x", SubtitleFormat::Srt},
        {"[script info]\nTitle: x", "track.txt", SubtitleFormat::Ass},
        {"[Events]\nFormat: Text", "track.txt", SubtitleFormat::Ass},
        {"", "abc", SubtitleFormat::Srt},
        {"", "", SubtitleFormat::Srt},
        {".srt", "srt", SubtitleFormat::Srt},
        {"\xFF\xFE garbage [events]", "", SubtitleFormat::Ass},  // damaged bytes before the header
        // "ſ" upper-cases to "S": detection compares upper-cased text.
        {"[\xC5\xBF"
         "cript info]",
         "", SubtitleFormat::Ass},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_subtitle_format(c.text, c.path), c.want) << c.text << " | " << c.path;
    }
}

TEST(DetectSubtitleFormat, looks_for_headers_only_near_the_start) {
    // "[Script Info]" has 13 characters and must end within the first 2000: 1990 + 13 = 2003 is
    // too far, while 1987 + 13 = 2000 just fits.
    const std::string far_script_info = std::string(1990, 'x') + "[Script Info]";
    EXPECT_EQ(detect_subtitle_format(far_script_info, "t.txt"), SubtitleFormat::Srt);
    const std::string near_script_info = std::string(1987, 'x') + "[Script Info]";
    EXPECT_EQ(detect_subtitle_format(near_script_info, "t.txt"), SubtitleFormat::Ass);
    // Characters, not bytes: 3990 two-byte letters still leave room for "[Events]".
    std::string wide;
    // "[Events]" has 8 characters and a limit of 4000: 3992 + 8 fits exactly, and one more "x"
    // pushes it out. Counted in bytes, the header would begin at 7984, so cutting the text by
    // bytes would miss it.
    for (int i = 0; i < 3992; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(detect_subtitle_format(wide + "[Events]", "t.txt"), SubtitleFormat::Ass);
    EXPECT_EQ(detect_subtitle_format(wide + "x[Events]", "t.txt"), SubtitleFormat::Srt);
    const std::string far_webvtt = std::string(64, ' ') + "WEBVTT";
    EXPECT_EQ(detect_subtitle_format(far_webvtt, "t.txt"), SubtitleFormat::Vtt);  // trimmed first
    EXPECT_EQ(subtitle_format_name(SubtitleFormat::Srt), "srt");
    EXPECT_EQ(subtitle_format_name(SubtitleFormat::Vtt), "vtt");
    EXPECT_EQ(subtitle_format_name(SubtitleFormat::Ass), "ass");
}

// Times are found by their shape, with two digits each for minutes and seconds. Hours may be
// absent, as in 01:39,040, which is 60000 + 39040 = 99040 ms. The fraction counts by place value,
// so ",5" is 500 ms and ",04" is 40 ms. Further digits round: 01,0005 gives 1001, and 59,9996
// carries over to 60000.
TEST(ParseSrt, reads_blocks_in_file_order_and_skips_damaged_ones) {
    // A line needs an arrow and two valid times to start a cue, but the arrow may stand after
    // both. A line with an arrow and a damaged time still ends the cue before it, and the text
    // under it belongs to no cue, so "lost" disappears. Cues keep their file order and are neither
    // sorted nor repaired: 10000 to 8000 stays reversed. Hours that fit 64 bits but overflow as
    // milliseconds clamp to max_ms, while hours too long for 64 bits count as 0 and leave only the
    // minutes and seconds.
    const ParseCase cases[] = {
        {"plain", "1\n00:00:01,000 --> 00:00:02,500\nHello\nworld\n", {{1000, 2500, "Hello\nworld"}}},
        {"point instead of comma", "1\n00:00:01.000 --> 00:00:02.500\nHi", {{1000, 2500, "Hi"}}},
        {"BOM and CRLF",
         "\xEF\xBB\xBF"
         "1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nB\r\n",
         {{1000, 2000, "A"}, {3000, 4000, "B"}}},
        {"lone CRs",
         "1\r00:00:01,000 --> 00:00:02,000\rA\r\r2\r00:00:03,000 --> 00:00:04,000\rB",
         {{1000, 2000, "A"}, {3000, 4000, "B"}}},
        {"no cue number", "00:00:01,000 --> 00:00:02,000\nA", {{1000, 2000, "A"}}},
        {"blank line of spaces between blocks",
         "1\n00:00:01,000 --> 00:00:02,000\nA\n \t \n2\n00:00:03,000 --> 00:00:04,000\nB",
         {{1000, 2000, "A"}, {3000, 4000, "B"}}},
        {"many blank lines",
         "1\n00:00:01,000 --> 00:00:02,000\nA\n\n\n\n\n2\n00:00:03,000 --> 00:00:04,000\nB",
         {{1000, 2000, "A"}, {3000, 4000, "B"}}},
        // A time line starts a cue whatever stands before it; the number
        // straight above it is that cue's, not text of the one before.
        {"no blank lines between cues",
         "1\n00:00:01,000 --> 00:00:02,000\nA\n2\n00:00:03,000 --> 00:00:04,000\nB\nb\n3\n00:00:05,000 --> "
         "00:00:06,000\nC",
         {{1000, 2000, "A"}, {3000, 4000, "B\nb"}, {5000, 6000, "C"}}},
        {"no numbers and no blank lines",
         "00:00:01,000 --> 00:00:02,000\nA\n00:00:03,000 --> 00:00:04,000\nB",
         {{1000, 2000, "A"}, {3000, 4000, "B"}}},
        {"no numbers",
         "00:00:01,000 --> 00:00:02,000\nA\n\n00:00:03,000 --> 00:00:04,000\nB\n",
         {{1000, 2000, "A"}, {3000, 4000, "B"}}},
        {"a number inside the text that no time line follows stays",
         "1\n00:00:01,000 --> 00:00:02,000\nRoom\n101\n\n2\n00:00:03,000 --> 00:00:04,000\nB",
         {{1000, 2000, "Room\n101"}, {3000, 4000, "B"}}},
        {"overlapping and reversed cues kept as they are",
         "1\n00:00:05,000 --> 00:00:09,000\nA\n\n2\n00:00:06,000 --> 00:00:07,000\nB\n\n3\n00:00:10,000 --> "
         "00:00:08,000\nC",
         {{5000, 9000, "A"}, {6000, 7000, "B"}, {10000, 8000, "C"}}},
        {"styling tags removed",
         "1\n00:00:01,000 --> 00:00:02,000\n<i>Hi</i> <b>there</b>\n<font color=\"#ff0000\">red</font>",
         {{1000, 2000, "Hi there\nred"}}},
        {"time line without text is dropped",
         "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nB",
         {{3000, 4000, "B"}}},
        {"blank-only and markup-only cues are dropped",
         "1\n00:00:01,000 --> 00:00:02,000\n \t \n\n2\n00:00:03,000 --> 00:00:04,000\n<i></i>\n\n3\n"
         "00:00:05,000 --> 00:00:06,000\nC",
         {{5000, 6000, "C"}}},
        {"empty cue followed straight by the next",
         "00:00:01,000 --> 00:00:02,000\n00:00:03,000 --> 00:00:04,000\nB",
         {{3000, 4000, "B"}}},
        {"block without arrow",
         "1\n00:00:01,000 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB",
         {{3000, 4000, "B"}}},
        {"only one valid time", "1\n00:00:01,000 --> 00:00:2,000\nA", {}},
        {"a damaged time line ends the cue before it",
         "00:00:01,000 --> 00:00:02,000\nA\n00:00:03,000 --> 00:00:4,000\nlost\n00:00:05,000 --> 00:00:06,000\nC",
         {{1000, 2000, "A"}, {5000, 6000, "C"}}},
        {"three-digit hours and more", "1\n100:00:00,000 --> 100:00:01,000\nA", {{360000000, 360001000, "A"}}},
        {"hours that saturate", "1\n9223372036854775807:00:00,000 --> 00:00:00,001\nA", {{max_ms, 1, "A"}}},
        {"hours too long for 64 bits count as 0",
         "1\n99999999999999999999:00:01,000 --> 00:00:02,000\nA",
         {{1000, 2000, "A"}}},
        {"position settings after the times", "1\n00:00:01,000 --> 00:00:02,000 X1:40 X2:600\nA", {{1000, 2000, "A"}}},
        {"times glued together", "1\n00:00:01,0000:00:02,000 -->\nA", {{1000, 2000, "A"}}},
        {"a fourth fraction digit rounds the milliseconds",
         "1\n00:00:01,0005 --> 00:00:02,0004\nA",
         {{1001, 2000, "A"}}},
        {"no fraction, and one of two digits", "1\n00:01:39 --> 00:01:41,04\nA", {{99000, 101040, "A"}}},
        {"tenths, hundredths and thousandths",
         "1\n00:00:01,5 --> 00:00:02.25\nA\n\n2\n00:00:03.125 --> 00:00:04,7\nB",
         {{1500, 2250, "A"}, {3125, 4700, "B"}}},
        {"no hours", "1\n01:39,040 --> 01:41.5\nA", {{99040, 101500, "A"}}},
        {"position words after the end time",
         "1\n00:00:01,000 --> 00:00:02,000 X1:40 X2:600 Y1:20 Y2:50\nA",
         {{1000, 2000, "A"}}},
        {"a fraction of many digits, carried into the seconds",
         "1\n00:00:59,9996 --> 00:01:00,000\nA",
         {{60000, 60000, "A"}}},
        {"minutes of one digit are no time", "1\n00:0:01,000 --> 00:00:02,000\nA", {}},
        {"a junk arrow line before the time line", "junk -->\n00:00:01,000 --> 00:00:02,000\nA", {{1000, 2000, "A"}}},
        {"leading white space before the first block",
         "\n\n  \n1\n00:00:01,000 --> 00:00:02,000\nA",
         {{1000, 2000, "A"}}},
        {"text lines keep inner spaces", "1\n00:00:01,000 --> 00:00:02,000\n  A  \n  B", {{1000, 2000, "A  \n  B"}}},
        {"no-break space separates blocks too",
         "1\n00:00:01,000 --> 00:00:02,000\nA\n\xC2\xA0\n2\n00:00:03,000 --> 00:00:04,000\nB",
         {{1000, 2000, "A"}, {3000, 4000, "B"}}},
        {"empty", "", {}},
        {"only white space", " \n\r\n\t", {}},
        {"not subtitles at all", "Lorem ipsum\ndolor sit amet", {}},
        {"ill-formed bytes become U+FFFD",
         "1\n00:00:01,000 --> 00:00:02,000\nA\xFF"
         "B",
         {{1000, 2000,
           "A\xEF\xBF\xBD"
           "B"}}},
    };
    for (const auto& c : cases) expect_cues(parse_srt(c.input), c.cues, c.name);
}

// Header, metadata, NOTE, STYLE and REGION blocks need no rules of their own in these cases: they
// have no time line, so no cue comes of them. A cue identifier is left out in the same way, even
// when it is a bare number straight under the text of the cue before.
TEST(ParseWebvtt, skips_the_header_and_reads_cues_with_optional_hours) {
    // Tags are removed before character references are decoded, so "&lt;i&gt;" ends up as a
    // literal "<i>" instead of vanishing as a tag. A reference that is unknown or lacks its
    // semicolon stays as written. The start time may be found inside a longer run of digits:
    // "123:45.678" is read from its second digit as 23:45.678, which is 23 * 60000 + 45678 ms.
    // "0:01.000" has no two digits of minutes anywhere, so its cue is dropped.
    const ParseCase cases[] = {
        {"voice tag and settings",
         "WEBVTT\n\n00:01.000 --> 00:02.000 align:start\n<v Bob>Hi</v>",
         {{1000, 2000, "Hi"}}},
        {"hours", "WEBVTT\n\n01:00:01.000 --> 01:00:02.500\nA", {{3601000, 3602500, "A"}}},
        {"many-digit hours", "WEBVTT\n\n123:00:00.000 --> 123:00:00.001\nA", {{442800000, 442800001, "A"}}},
        {"cue identifiers and header metadata",
         "WEBVTT - film\nKind: captions\n\nintro\n00:00:01.000 --> 00:00:02.000\nA\n\n2\n00:00:03.000 --> "
         "00:00:04.000\nB",
         {{1000, 2000, "A"}, {3000, 4000, "B"}}},
        {"NOTE, STYLE and REGION blocks",
         "WEBVTT\n\nNOTE a comment\n\nSTYLE\n::cue { color: red }\n\nREGION\nid:r1\n\n00:01.000 --> 00:02.000\nA",
         {{1000, 2000, "A"}}},
        {"a cue straight under the header is read",
         "WEBVTT\n00:01.000 --> 00:02.000\nA\n\n00:03.000 --> 00:04.000\nB",
         {{1000, 2000, "A"}, {3000, 4000, "B"}}},
        {"header without any empty line", "WEBVTT\n00:01.000 --> 00:02.000\nA", {{1000, 2000, "A"}}},
        {"cues without blank lines between them",
         "WEBVTT\n\n00:01.000 --> 00:02.000\nA\n00:03.000 --> 00:04.000\nB\n3\n00:05.000 --> 00:06.000\nC",
         {{1000, 2000, "A"}, {3000, 4000, "B"}, {5000, 6000, "C"}}},
        {"commas, short fractions and none", "WEBVTT\n\n00:00:01,5 --> 00:00:02\nA", {{1500, 2000, "A"}}},
        {"character references",
         "WEBVTT\n\n00:01.000 --> 00:02.000\nTom &amp; Jerry &lt;3 &gt;&nbsp;x &eacute;t&#233; &#x2014; &apos;s\n\n"
         "00:03.000 --> 00:04.000\n&lt;i&gt; stays literal, &bogus; &amp stay too",
         {{1000, 2000, "Tom & Jerry <3 >\u00A0x \u00E9t\u00E9 \u2014 's"},
          {3000, 4000, "<i> stays literal, &bogus; &amp stay too"}}},
        {"BOM and CRLF", "\xEF\xBB\xBFWEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nA\r\n", {{1000, 2000, "A"}}},
        {"nothing after the arrow", "WEBVTT\n\n00:01.000 -->\nA", {}},
        {"empty and tag-only cues are dropped",
         "WEBVTT\n\n00:01.000 --> 00:02.000\n\n00:03.000 --> 00:04.000\n<v Bob></v>\n\n00:05.000 --> 00:06.000\nC",
         {{5000, 6000, "C"}}},
        {"malformed start", "WEBVTT\n\n0:01.000 --> 00:02.000\nA", {}},
        {"class tags and inline time tags",
         "WEBVTT\n\n00:01.000 --> 00:05.000\n<c.yellow>Hi</c> <00:00:02.000>there < 3",
         {{1000, 5000, "Hi <00:00:02.000>there < 3"}}},
        {"a third arrow part is ignored", "WEBVTT\n\n00:01.000 --> 00:02.000 --> 00:09.000\nA", {{1000, 2000, "A"}}},
        {"start found in the middle of digits",
         "WEBVTT\n\n123:45.678 --> 99:00.000\nA",
         {{23 * 60000 + 45678, 99 * 60000, "A"}}},
        {"without a header at all", "00:01.000 --> 00:02.000\nA", {{1000, 2000, "A"}}},
        {"empty", "", {}},
        {"only the header", "WEBVTT", {}},
    };
    for (const auto& c : cases) expect_cues(parse_webvtt(c.input), c.cues, c.name);
}

TEST(ParseWebvtt, a_lower_case_header_stays_part_of_the_first_block) {
    // Only an upper-case "WEBVTT" is dropped; otherwise the header line is
    // read like a cue identifier in front of the time line.
    expect_cues(parse_webvtt("webvtt\n00:01.000 --> 00:02.000\nA"), {{1000, 2000, "A"}}, "lower");
}

// Ends with the Format line of the events, so a case can append its Dialogue lines directly. That
// line names ten fields with Text last, so nine commas stand before the text. The styles section
// has a Format line of its own, which says nothing about the events.
const char* const ass_head =
    "[Script Info]\nTitle: test\nScriptType: v4.00+\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize\nStyle: Default,Arial,20\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

TEST(ParseAss, reads_dialogue_lines_of_the_events_section) {
    // A std::string copy, because two plain C strings can't be joined with +.
    const std::string head = ass_head;
    // A Dialogue line is cut into as many pieces as the Format line has fields, and the last piece
    // keeps its commas. With "Text, End, Start", the line "x, y,0:00:02.00,0:00:01.00" gives "x",
    // " y" and the rest: the end has no time and becomes 0, and the start takes the first time in
    // its piece, 2000. Too few pieces drop the line. The Format line outlives a section change, so
    // cue "c" is read after the second [Events] without a new one.
    const ParseCase cases[] = {
        {"override block and line breaks",
         head + "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\\i1}Hi, \\Nthere\n",
         {{1500, 3000, "Hi, \nthere"}}},
        {"small n and hard space",
         head + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,a\\nb\\hc\n",
         {{1000, 2000, "a\nb c"}}},
        {"commas in the text",
         head + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,one, two, three\n",
         {{1000, 2000, "one, two, three"}}},
        {"comment and other lines ignored",
         head + "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,no\nDialogue: "
                "0,0:00:03.00,0:00:04.00,Default,,0,0,0,,yes\n",
         {{3000, 4000, "yes"}}},
        {"fewer fields than the format", head + "Dialogue: 0,0:00:01.00,0:00:02.00,Default\n", {}},
        {"dialogue before any format line",
         "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,no\nFormat: Start, End, Text\nDialogue: "
         "0:00:01.00,0:00:02.00,yes",
         {{1000, 2000, "yes"}}},
        {"dialogue outside the events section",
         "[Script Info]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,no\n",
         {}},
        {"styles section after the events ends them",
         head + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,a\n[V4+ Styles]\nDialogue: "
                "0,0:00:03.00,0:00:04.00,Default,,0,0,0,,b\n[Events]\nDialogue: "
                "0,0:00:05.00,0:00:06.00,Default,,0,0,0,,c\n",
         {{1000, 2000, "a"}, {5000, 6000, "c"}}},
        {"stray bracket line inside the events",
         head + "[not a header\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,a\n",
         {{1000, 2000, "a"}}},
        {"malformed start time counts as 0",
         head + "Dialogue: 0,1:2:3.4,0:00:02.00,Default,,0,0,0,,a\n",
         {{0, 2000, "a"}}},
        {"short format with a different order",
         "[events]\nformat: Text, End, Start\ndialogue: x, y,0:00:02.00,0:00:01.00",
         {{2000, 0, "x"}}},
        {"short format whose text holds commas",
         "[EVENTS]\nFORMAT: Start, End, Text\nDIALOGUE: 0:00:01.00,0:00:02.00,x, y",
         {{1000, 2000, "x, y"}}},
        {"repeated field name: the later piece wins",
         "[Events]\nFormat: Text, Start, End, Text\nDialogue: first,0:00:01.00,0:00:02.00,second",
         {{1000, 2000, "second"}}},
        {"missing start, end and text fields", "[Events]\nFormat: Layer, Style\nDialogue: 0,Default", {}},
        {"three-digit fractions and old Mac line ends",
         "[Events]\rFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r"
         "Dialogue: 0,0:00:00.000,0:00:03.766,Default,,0,0,0,,a\rDialogue: "
         "0,0:00:03.766,0:00:10.73,Default,,0,0,0,,b\r",
         {{0, 3766, "a"}, {3766, 10730, "b"}}},
        {"empty and override-only texts are dropped",
         head + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,\nDialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,"
                "{\\an8}\\h\nDialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,c\n",
         {{5000, 6000, "c"}}},
        {"BOM, CRLF and indented lines",
         "\xEF\xBB\xBF[Script Info]\r\n\r\n  [Events]  \r\n Format: Start, End, Text\r\n  Dialogue: "
         "0:00:01.00,0:00:02.00, hi \r\n",
         {{1000, 2000, "hi"}}},
        {"markup tags and unclosed override block",
         head + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,<i>a</i>{\\b1 b\n",
         {{1000, 2000, "a{\\b1 b"}}},
        {"drawing text is kept",
         head + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\p1}m 0 0 l 10 10{\\p0}\n",
         {{1000, 2000, "m 0 0 l 10 10"}}},
        {"hours of many digits",
         "[Events]\nFormat: Start, End, Text\nDialogue: 100:00:00.00,100:00:00.01,a",
         {{360000000, 360000010, "a"}}},
        {"empty", "", {}},
        {"only headers", "[Script Info]\n[Events]\n", {}},
    };
    // Override blocks go only when they are closed, so "{\b1 b" stays in the text. What stands
    // between {\p1} and {\p0} is ordinary text here. A cue left with nothing but blanks, such as
    // "{\an8}\h", is dropped.
    for (const auto& c : cases) expect_cues(parse_ass(c.input), c.cues, c.name);
}

// Unlike SRT and WebVTT times, these need their hours: "00:12.50" gives 0. A field without a valid
// time also gives 0 instead of an error, so a damaged start still leaves a cue, beginning at 0.
TEST(ParseAss, reads_times_with_their_fractions_exactly_and_saturates) {
    struct Case {
        const char* field;
        std::int64_t want;
    };
    // The first well-formed time in the field counts, whatever surrounds it: "1:2:3.45" lacks
    // two-digit minutes and seconds, so the search moves on to 0:00:02.00. In "0:00:03.7655" the
    // 3765.5 ms round up to 3766.
    const Case cases[] = {
        {"0:00:01.50", 1500},
        {" 1:02:03.04 ", 3723040},
        {"x0:00:00.99y", 990},
        {"0:00:01.5", 1500},
        {"0:00:03.766", 3766},
        {"0:00:03.7655", 3766},
        {"0:00:03", 3000},
        {"00:12.50", 0},
        {"0:0:01.50", 0},
        {"", 0},
        {"garbage", 0},
        {"9223372036854775807:00:00.00", max_ms},
        {"99999999999999999999:00:01.00", 1000},
        {"1:2:3.45 then 0:00:02.00", 2000},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ass_time(c.field), c.want) << c.field;
}

// A tag is "<", perhaps "/", then a letter, up to the next ">". Whatever lacks one of these stays
// as text, which protects sums and inline times.
TEST(CleanCueText, removes_markup_tags_but_keeps_other_angle_brackets) {
    struct Case {
        const char* input;
        const char* want;
    };
    // In "<<b>x" the first bracket has no letter after it and stays, while "<b>" goes. "</>" has
    // no name, and "<unclosed tag" no end. A tag may run over a line break, as "<i\n>" does.
    // Character references come through untouched, because decoding them is left to the WebVTT
    // parser.
    const Case cases[] = {
        {"<b>bold</b> and <i>italic</i>", "bold and italic"},
        {"  padded \r\n", "padded"},
        {"a\r\nb\rc", "a\nb\nc"},
        {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
        {"<00:00:01.000>timed", "<00:00:01.000>timed"},
        {"<unclosed tag", "<unclosed tag"},
        {"<<b>x", "<x"},
        {"</>", "</>"},
        {"<i\n>split</i>", "split"},
        {"&amp; &lt;", "&amp; &lt;"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_cue_text(c.input), c.want) << c.input;
}

TEST(ParseSubtitleText, picks_the_parser_of_the_format) {
    const std::string vtt = "WEBVTT\n\n00:01.000 --> 00:02.000\nA";
    EXPECT_EQ(parse_subtitle_text(SubtitleFormat::Vtt, vtt).size(), 1u);
    // Only WebVTT's character references are decoded.
    const std::string refs = "1\n00:00:01,000 --> 00:00:02,000\nA &amp; B";
    // at(0) throws when no cue was read, so the test fails there instead of reading past the end.
    EXPECT_EQ(parse_subtitle_text(SubtitleFormat::Srt, refs).at(0).text, "A &amp; B");
    // The WebVTT parser accepts this SRT text as well, cue number and comma included, so the
    // decoded "&" is the only difference between the two results.
    EXPECT_EQ(parse_subtitle_text(SubtitleFormat::Vtt, refs).at(0).text, "A & B");
    const std::string ass = "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,a";
    EXPECT_EQ(parse_subtitle_text(SubtitleFormat::Ass, ass).size(), 1u);
}

}  // namespace
}  // namespace qb::subtitles
