// Writing a text subtitle again with some of its cues removed: what was not
// removed stays as the file had it, in its own format.

#include "core/subtitles/kept_cues_writer.h"

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/subtitles/srt_writer.h"
#include "core/subtitles/text_formats.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {
namespace {

using Cues = std::vector<media::SubtitleCue>;

// The cues of `source` the editor would send back after removing the others:
// the parser's own cues, by position.
Cues keep_only(SubtitleFormat format, const std::string& source, const std::vector<std::size_t>& positions) {
    // Positions count the cues the parser returns, not the numbers written in the file or its
    // lines. In styled_ass the Comment event is no cue, so position 0 is Anna's line and 1 is the
    // sign. A position past the end makes at() throw.
    const Cues all = parse_subtitle_text(format, source);
    Cues kept;
    for (const std::size_t at : positions) kept.push_back(all.at(at));
    return kept;
}

// Already in the shape the writer gives SRT: numbers from 1, commas in the times, one blank line
// after each cue. Keeping all three cues must therefore return this very string.
const std::string tagged_srt =
    "1\n00:00:01,000 --> 00:00:02,000\n<i>Hello</i> there\n\n"
    "2\n00:00:03,000 --> 00:00:04,000\n<b>Bold</b> and <u>under</u>\n\n"
    "3\n00:00:05,000 --> 00:00:06,500\n<font color=\"#ffff00\" face=\"Serif\">Yellow</font>\n<i>second line</i>\n\n";

// Windows line ends, a byte-order mark, numbers with gaps, a dot in a time,
// coordinates after the times, and no blank line at the end.
const std::string untidy_srt =
    "\xEF\xBB\xBF"
    "7\r\n00:00:01.000 --> 00:00:02,000  X1:10 X2:20 Y1:5 Y2:9\r\n<i>One</i>\r\n\r\n"
    "12\r\n00:00:03,000 --> 00:00:04,000\r\nTwo\r\n\r\n\r\n"
    "13\r\n00:00:05,000 --> 00:00:06,000\r\n{\\an8}<b>Three</b>";

// Holds what a cue can't carry and a rewrite could lose: a script comment, a second style, a
// Comment event, layers, margins, an effect, override tags, and a section after the events. Four
// Dialogue lines become cues.
const std::string styled_ass =
    "[Script Info]\n"
    "; made by hand\n"
    "Title: Styled\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 1920\n"
    "PlayResY: 1080\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,48,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,40,40,"
    "30,1\n"
    "Style: Sign,DejaVu Serif,36,&H0000FFFF,&H000000FF,&H00101010,&H00000000,-1,0,0,0,100,100,0,0,1,3,0,8,10,10,"
    "10,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Comment: 0,0:00:00.00,0:00:00.50,Default,,0,0,0,,timing notes\n"
    "Dialogue: 0,0:00:01.00,0:00:02.50,Default,Anna,0,0,0,,{\\i1}Where are you{\\i0} going?\n"
    "Dialogue: 1,0:00:01.20,0:00:04.00,Sign,,0,0,0,,{\\pos(960,120)\\fad(200,300)}MOTEL\n"
    "Dialogue: 0,0:00:03.00,0:00:04.80,Default,Ben,0,0,20,,Home.\\NNow.\n"
    "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,Banner;20;0;0,{\\move(0,0,100,100)\\c&H0000FF&}Away\n"
    "\n"
    "[Fonts]\n"
    "fontname: sign.ttf\n"
    "M2@6\n";

// SubStation Alpha v4: its own styles section and a Marked field first.
const std::string ssa_script =
    "[Script Info]\nScriptType: v4.00\n\n"
    "[V4 Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding\n"
    "Style: Default,Tahoma,24,16777215,65535,65535,-2147483640,-1,0,1,2,2,2,30,30,10,0,0\n\n"
    "[Events]\n"
    "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: Marked=0,0:00:01.00,0:00:02.00,Default,,0000,0000,0000,,{\\a6}Top line\n"
    "Dialogue: Marked=0,0:00:03.00,0:00:04.00,Default,,0000,0000,0000,,Gone\n";

// Three cues among blocks that are not cues. The first has an identifier line, which belongs to it
// and goes when it goes; the second names a region; the third has times without hours, which must
// stay as written. The note between cues must survive the removal of its neighbours.
const std::string styled_vtt =
    "WEBVTT - a styled film\n"
    "Kind: captions\n"
    "Language: en\n"
    "\n"
    "STYLE\n"
    "::cue(.yellow) { color: yellow; }\n"
    "::cue(v[voice=\"Bob\"]) { font-style: italic; }\n"
    "\n"
    "NOTE The first lines are Bob's.\n"
    "They run long.\n"
    "\n"
    "REGION\n"
    "id:top width:40% lines:3 regionanchor:0%,100% viewportanchor:10%,90%\n"
    "\n"
    "intro\n"
    "00:00:01.000 --> 00:00:02.500 align:start position:10% line:0\n"
    "<v Bob>Where are you going?</v>\n"
    "\n"
    "00:00:03.000 --> 00:00:04.800 region:top\n"
    "<c.yellow>Home.</c>\n"
    "\n"
    "NOTE a note between cues\n"
    "\n"
    "03:05.000 --> 03:06.000\n"
    "<i>Away</i> <b>now</b>\n";

// Each case is checked twice: the written text must match byte for byte, and parsing that text
// must give back the cues that were sent. The second check would catch an expected string that
// looks right but no longer reads as the same cues.
TEST(WriteKeptCues, every_cue_kept_is_written_as_the_file_had_it) {
    struct Case {
        const char* what;
        SubtitleFormat format;
        // Refers to one of the file-level strings above, which outlive the table.
        const std::string& source;
        // Positions for keep_only; an empty list means that every cue was removed.
        std::vector<std::size_t> kept;
        std::string want;
    };
    // In the untidy SRT case cues 7 and 13 become 1 and 2, 00:00:01.000 becomes 00:00:01,000, the
    // coordinates go, line ends become \n and the last cue gains its blank line, while the tags
    // stay. With everything removed, SRT gives an empty string, but WebVTT keeps its header,
    // style, region and notes.
    const Case cases[] = {
        {"SRT tags, second cue removed",
         SubtitleFormat::Srt,
         tagged_srt,
         {0, 2},
         "1\n00:00:01,000 --> 00:00:02,000\n<i>Hello</i> there\n\n"
         "2\n00:00:05,000 --> 00:00:06,500\n<font color=\"#ffff00\" face=\"Serif\">Yellow</font>\n<i>second "
         "line</i>\n\n"},
        {"SRT tags, nothing removed", SubtitleFormat::Srt, tagged_srt, {0, 1, 2}, tagged_srt},
        {"SRT tags, everything removed", SubtitleFormat::Srt, tagged_srt, {}, ""},
        {"untidy SRT, renumbered with tidy times",
         SubtitleFormat::Srt,
         untidy_srt,
         {0, 2},
         "1\n00:00:01,000 --> 00:00:02,000\n<i>One</i>\n\n2\n00:00:05,000 --> 00:00:06,000\n{\\an8}<b>Three</b>\n\n"},
        {"ASS, the sign and the banner removed",
         SubtitleFormat::Ass,
         styled_ass,
         {0, 2},
         [] {
             // Starts from the whole script and takes out just the removed lines, so the case also
             // demands that all other bytes stay the same.
             std::string want = styled_ass;
             for (const char* gone :
                  {"Dialogue: 1,0:00:01.20,0:00:04.00,Sign,,0,0,0,,{\\pos(960,120)\\fad(200,300)}MOTEL\n",
                   "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,Banner;20;0;0,{\\move(0,0,100,"
                   "100)\\c&H0000FF&}Away\n"}) {
                 // The text must match the script exactly: if find() fails it returns npos, and
                 // erase() then throws. Each piece includes its line break, so no empty line is
                 // left behind.
                 want.erase(want.find(gone), std::string(gone).size());
             }
             return want;
         }()},
        {"ASS, only the sign kept",
         SubtitleFormat::Ass,
         styled_ass,
         {1},
         [] {
             // The mirror image of the case before: the three other Dialogue lines go, and the
             // Comment event stays because it was no cue to begin with.
             std::string want = styled_ass;
             for (const char* gone :
                  {"Dialogue: 0,0:00:01.00,0:00:02.50,Default,Anna,0,0,0,,{\\i1}Where are you{\\i0} going?\n",
                   "Dialogue: 0,0:00:03.00,0:00:04.80,Default,Ben,0,0,20,,Home.\\NNow.\n",
                   "Dialogue: "
                   "0,0:00:05.00,0:00:06.00,Default,,0,0,0,Banner;20;0;0,{\\move(0,0,100,100)\\c&H0000FF&}Away\n"}) {
                 want.erase(want.find(gone), std::string(gone).size());
             }
             return want;
         }()},
        {"ASS, nothing removed", SubtitleFormat::Ass, styled_ass, {0, 1, 2, 3}, styled_ass},
        {"SSA, the second line removed",
         SubtitleFormat::Ass,
         ssa_script,
         {0},
         ssa_script.substr(0, ssa_script.find("Dialogue: Marked=0,0:00:03.00"))},
        {"WebVTT, the middle cue removed",
         SubtitleFormat::Vtt,
         styled_vtt,
         {0, 2},
         [] {
             std::string want = styled_vtt;
             // Includes the blank line after the cue. Without it, two blank lines would stand
             // before the note that follows.
             const std::string gone = "00:00:03.000 --> 00:00:04.800 region:top\n<c.yellow>Home.</c>\n\n";
             want.erase(want.find(gone), gone.size());
             return want;
         }()},
        {"WebVTT, nothing removed", SubtitleFormat::Vtt, styled_vtt, {0, 1, 2}, styled_vtt},
        {"WebVTT, everything removed",
         SubtitleFormat::Vtt,
         styled_vtt,
         {},
         styled_vtt.substr(0, styled_vtt.find("intro\n")) + "NOTE a note between cues\n"},
    };
    for (const Case& c : cases) {
        // Adds the case's name to failures inside the loop, which would otherwise all point to the
        // same line.
        SCOPED_TRACE(c.what);
        const Cues kept = keep_only(c.format, c.source, c.kept);
        const std::string written = write_kept_cues(c.format, c.source, kept);
        EXPECT_EQ(written, c.want);
        EXPECT_EQ(parse_subtitle_text(c.format, written), kept) << "read back, the kept cues are what the editor sent";
    }
}

TEST(WriteKeptCues, windows_line_ends_and_a_byte_order_mark_are_read_like_the_parsers_read_them) {
    std::string crlf_ass = styled_ass;
    // After the replacement the \n sits at at + 1, so the search goes on at at + 2. Starting any
    // earlier would find the same \n again and never end. For "a\nb" the hit is at 1, the text
    // becomes "a\r\nb", and the next search starts at 3.
    for (std::size_t at = crlf_ass.find('\n'); at != std::string::npos; at = crlf_ass.find('\n', at + 2)) {
        crlf_ass.replace(at, 1, "\r\n");
    }
    // The mark goes in front of WEBVTT, so the header has to be recognised behind it.
    std::string crlf_vtt = "\xEF\xBB\xBF" + styled_vtt;
    for (std::size_t at = crlf_vtt.find('\n'); at != std::string::npos; at = crlf_vtt.find('\n', at + 2)) {
        crlf_vtt.replace(at, 1, "\r\n");
    }
    // The expected text is the plain \n version: the writer doesn't bring back the carriage
    // returns or the byte-order mark.
    EXPECT_EQ(write_kept_cues(SubtitleFormat::Ass, crlf_ass, keep_only(SubtitleFormat::Ass, crlf_ass, {0, 1, 2, 3})),
              styled_ass);
    EXPECT_EQ(write_kept_cues(SubtitleFormat::Vtt, crlf_vtt, keep_only(SubtitleFormat::Vtt, crlf_vtt, {0, 1, 2})),
              styled_vtt);
}

// Cues alike in times and text (a sign drawn twice, in two layers) are told
// apart by their place: removing one keeps the other's line once.
TEST(WriteKeptCues, cues_that_look_alike_are_kept_once_each) {
    // The first two lines differ in layer and override tags, neither of which is part of a cue, so
    // both parse to EXIT from 1000 to 2000 ms.
    const std::string layered =
        "[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:01.00,0:00:02.00,Sign,,0,0,0,,{\\bord8\\3c&H000000&}EXIT\n"
        "Dialogue: 1,0:00:01.00,0:00:02.00,Sign,,0,0,0,,{\\bord0}EXIT\n"
        "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Go.\n";
    const Cues all = parse_ass(layered);
    ASSERT_EQ(all.size(), 3u);
    // The rest of the test means nothing unless these two are equal, so it stops here if the
    // parser ever tells them apart.
    ASSERT_EQ(all[0], all[1]);
    EXPECT_EQ(write_kept_cues(SubtitleFormat::Ass, layered, all), layered);
    // The caller dropped the first EXIT, but the one it sends equals both lines. Equal cues are
    // matched from the top of the file, so the layer 0 line is the one that stays.
    EXPECT_EQ(write_kept_cues(SubtitleFormat::Ass, layered, {all[1], all[2]}),
              "[Events]\n"
              "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
              "Dialogue: 0,0:00:01.00,0:00:02.00,Sign,,0,0,0,,{\\bord8\\3c&H000000&}EXIT\n"
              "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Go.\n");
    // The same cue sent three times stands for the two the file has, and a
    // plain line for the third.
    const std::string tripled = write_kept_cues(SubtitleFormat::Ass, layered, {all[0], all[0], all[0]});
    // The two file lines keep their layers and tags. The third EXIT has no line left to match and
    // gets a new one with style Default and no tags, placed after them. Go. was not sent, so its
    // line is gone.
    EXPECT_EQ(tripled,
              "[Events]\n"
              "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
              "Dialogue: 0,0:00:01.00,0:00:02.00,Sign,,0,0,0,,{\\bord8\\3c&H000000&}EXIT\n"
              "Dialogue: 1,0:00:01.00,0:00:02.00,Sign,,0,0,0,,{\\bord0}EXIT\n"
              "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,EXIT\n");
}

// Cues the file doesn't hold (changed or made up by the caller) are written
// plainly, in the file's format, where a new cue goes.
TEST(WriteKeptCues, a_cue_the_file_does_not_hold_is_written_plainly) {
    // Has the same times as the second cue of tagged_srt but other text, so it must not be taken
    // for that cue: matching times alone are not enough.
    const media::SubtitleCue changed{.start_ms = 3000, .end_ms = 4000, .text = "Bold and changed"};
    // Chosen for the edges. The negative start is written as zero. The end is 1 min 1.005 s, which
    // ASS rounds to hundredths as 0:01:01.01 and WebVTT writes in full as 00:01:01.005. The empty
    // line inside the text would end a WebVTT cue, so it is left out there, while ASS writes it as
    // \N\N.
    const media::SubtitleCue two_lines{.start_ms = -50, .end_ms = 61'005, .text = "first\n\nsecond"};
    const Cues tagged = parse_srt(tagged_srt);

    struct Case {
        const char* what;
        SubtitleFormat format;
        // Held by value, unlike in the table above, because some cases pass a literal or an empty
        // string.
        std::string source;
        // The cues themselves and not positions, since some of them have no place in the source.
        Cues kept;
        std::string want;
    };
    // SRT follows the order sent, even backwards in time, and numbers from 1. ASS and WebVTT keep
    // the file's own cues in file order and put the new ones after them: in the last case the
    // changed cue is sent first but written second. An empty ASS source gets a full set of
    // sections with a Default style, and a WebVTT source without a header gets one.
    const Case cases[] = {
        {"SRT, in the order sent",
         SubtitleFormat::Srt,
         tagged_srt,
         {tagged[2], changed, tagged[0]},
         "1\n00:00:05,000 --> 00:00:06,500\n<font color=\"#ffff00\" face=\"Serif\">Yellow</font>\n<i>second "
         "line</i>\n\n"
         "2\n00:00:03,000 --> 00:00:04,000\nBold and changed\n\n"
         "3\n00:00:01,000 --> 00:00:02,000\n<i>Hello</i> there\n\n"},
        {"SRT from nothing is the plain writer's",
         SubtitleFormat::Srt,
         "",
         {changed, two_lines},
         write_srt({changed, two_lines})},
        {"ASS, before the section after the events", SubtitleFormat::Ass, styled_ass,
         [&] {
             Cues kept = keep_only(SubtitleFormat::Ass, styled_ass, {0, 1, 2, 3});
             // Puts the new cue between the first and second file cues. The file's later lines
             // must still be matched, and the new line still lands after the last event.
             kept.insert(kept.begin() + 1, changed);
             return kept;
         }(),
         [] {
             std::string want = styled_ass;
             // The match begins at the line break of the empty line before [Fonts], so the
             // insertion falls right under the last Dialogue line and the empty line stays in
             // front of the section.
             want.insert(want.find("\n[Fonts]"),
                         "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Bold and changed\n");
             return want;
         }()},
        {"ASS of another field order",
         SubtitleFormat::Ass,
         "[Script Info]\nScriptType: v4.00\n\n[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, "
         "MarginV, Effect, Text\n",
         {two_lines},
         "[Script Info]\nScriptType: v4.00\n\n[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, "
         "MarginV, Effect, Text\nDialogue: Marked=0,0:00:00.00,0:01:01.01,Default,,0,0,0,,first\\N\\Nsecond\n"},
        {"ASS from nothing",
         SubtitleFormat::Ass,
         "",
         {changed},
         "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
         "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
         "MarginR, MarginV, Encoding\n"
         "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,2,10,10,10,"
         "1\n\n"
         "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Bold and changed\n"},
        {"WebVTT, after the last block",
         SubtitleFormat::Vtt,
         styled_vtt,
         {changed, two_lines},
         styled_vtt.substr(0, styled_vtt.find("intro\n")) +
             "NOTE a note between cues\n\n00:00:03.000 --> 00:00:04.000\nBold and changed\n\n"
             "00:00:00.000 --> 00:01:01.005\nfirst\nsecond\n"},
        {"WebVTT without its header",
         SubtitleFormat::Vtt,
         "00:01.000 --> 00:02.000\n<i>x</i>\n",
         {changed, parse_webvtt("00:01.000 --> 00:02.000\n<i>x</i>\n").at(0)},
         "WEBVTT\n\n00:01.000 --> 00:02.000\n<i>x</i>\n\n00:00:03.000 --> 00:00:04.000\nBold and changed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // There is no reading back here, because the made-up cues don't survive unchanged: the
        // start of -50 comes back as 0, and an end of 61005 ms comes back from ASS as 61010.
        EXPECT_EQ(write_kept_cues(c.format, c.source, c.kept), c.want);
    }
}

// Pieces that steer random text towards the cue and section boundaries.
// clang-format off
constexpr std::array<std::string_view, 26> source_pieces = {
    "-->", " --> ", "\n", "\r\n", "\n\n", "\n \n", "1\n", "00:00:01,000", "00:00:02.000", "0:00:01.50",
    "00:01.000", "WEBVTT", "WEBVTT\n\n", "NOTE", "STYLE\n", "[Events]\n", "[Script Info]\n", "[Fonts]\n",
    "Format: Layer, Start, End, Style, Text\n", "Dialogue: 0,0:00:01.00,0:00:02.00,Default,", "{\\pos(1,2)}",
    "\\N", "<i>", "</i>", "\xEF\xBB\xBF", "\xFF",
};
// clang-format on

std::string random_source(std::mt19937& rng) {
    std::string text;
    // Between 0 and 79 steps, so an empty source is among the inputs.
    for (int n = static_cast<int>(rng() % 80); n > 0; --n) {
        if (rng() % 4 == 0) {
            // About one step in four adds an arbitrary byte, the low eight bits of the number
            // drawn. That brings in null bytes, control characters and broken UTF-8.
            text.push_back(static_cast<char>(rng()));
        } else {
            text.append(source_pieces[rng() % source_pieces.size()]);
        }
    }
    return text;
}

// A bounded run over random sources, with some of their own cues kept and
// some made up: never a crash or a throw, always well-formed UTF-8, and no
// more text than the source and the kept cues together could give. Run it
// in a QB_SANITIZE build to have ASan and UBSan watch it too.
TEST(WriteKeptCues, random_sources_are_written_safely) {
    // A fixed seed makes each run repeat the same inputs. The standard fixes the numbers mt19937
    // gives, and plain remainders are used instead of the library's distributions, whose results
    // may differ between implementations.
    std::mt19937 rng(20261219);
    for (int round = 0; round < 3000; ++round) {
        const std::string source = random_source(rng);
        // Each source goes through all three formats, whatever it resembles, which makes 9000
        // writes in all.
        for (const SubtitleFormat format : {SubtitleFormat::Srt, SubtitleFormat::Ass, SubtitleFormat::Vtt}) {
            Cues kept;
            std::size_t kept_bytes = 0;
            for (const auto& cue : parse_subtitle_text(format, source)) {
                // Keeps about half of the parsed cues, still in the order the parser gave them.
                if (rng() % 2 == 0) kept.push_back(cue);
            }
            // In about one round of four a cue is added that the source is unlikely to hold. It
            // starts before zero and ends at 27:46:39.999, past a full day, and its text is random
            // too, so it can contain arrows, blank lines, section names and broken bytes.
            if (rng() % 4 == 0) kept.push_back({.start_ms = -5, .end_ms = 99'999'999, .text = random_source(rng)});
            for (const auto& cue : kept) kept_bytes += cue.text.size();
            std::string written;
            // written is declared outside because the macro puts the statement in a block of its
            // own. A throw ends the test and prints the source that caused it.
            ASSERT_NO_THROW(written = write_kept_cues(format, source, kept)) << source;
            // Must hold even when the source or the made-up text has bytes such as 0xFF that are
            // not valid UTF-8.
            EXPECT_TRUE(utf8::is_valid_utf8(written)) << source;
            // Three bytes for each input byte leave room for replacing a bad byte with U+FFFD,
            // which takes three in UTF-8. The 64 per cue and the flat 1024 leave room for times,
            // fields and headers the writer adds. A source of 100 bytes with two kept cues of 20
            // bytes together may give up to 360 + 128 + 1024 = 1512 bytes.
            EXPECT_LE(written.size(), 3 * (source.size() + kept_bytes) + 64 * kept.size() + 1024) << source;
        }
    }
}

}  // namespace
}  // namespace qb::subtitles
