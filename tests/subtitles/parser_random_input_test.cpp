// A bounded run of the text parsers over random and mangled input: they must
// never crash, hang or throw, and what they return must be well-formed UTF-8.
// Run it in a QB_SANITIZE build to have ASan and UBSan watch it too.

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/subtitles/ocr_text_cleanup.h"
#include "core/subtitles/srt_writer.h"
#include "core/subtitles/subtitle_text_file.h"
#include "core/subtitles/text_formats.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {
namespace {

// Pieces that steer random text towards the parsers' interesting paths.
// clang-format off
constexpr std::array<std::string_view, 32> fragments = {
    "-->", " --> ", "\n", "\r\n", "\r", "\n\n", "\n \n", ":", ",", ".", "00:00:01,000",
    "99999999999999999999", "9223372036854775807:", "0:00:01.50", "00:01.000", "WEBVTT",
    "[Events]", "[Script Info]", "Format: Layer, Start, End, Text", "Dialogue: 0,", "{", "}",
    "{\\i1}", "\\N", "<i>", "</", "<", ">", "\xEF\xBB\xBF", "\xC2\xA0", "\xFF", "\xE2\x80",
};
// clang-format on

std::string random_input(std::mt19937& rng) {
    std::uniform_int_distribution<int> pieces(0, 60);
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> fragment(0, fragments.size() - 1);
    std::string text;
    for (int n = pieces(rng); n > 0; --n) {
        if (kind(rng) == 0) {
            text.push_back(static_cast<char>(byte(rng)));
        } else {
            text.append(fragments[fragment(rng)]);
        }
    }
    return text;
}

// A valid file with some of its bytes flipped, cut or repeated.
std::string mangled(std::string text, std::mt19937& rng) {
    std::uniform_int_distribution<int> edits(1, 8);
    for (int n = edits(rng); n > 0 && !text.empty(); --n) {
        std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
        const std::size_t i = at(rng);
        switch (rng() % 3) {
        case 0: text[i] = static_cast<char>(rng()); break;
        case 1: text.erase(i, rng() % 16); break;
        default: text.insert(i, text.substr(i, rng() % 32)); break;
        }
    }
    return text;
}

void expect_well_formed(const std::vector<media::SubtitleCue>& cues) {
    for (const auto& cue : cues) ASSERT_TRUE(utf8::is_valid_utf8(cue.text));
}

TEST(ParserRandomInput, parsers_survive_random_and_mangled_text) {
    const std::string seeds[] = {
        "1\n00:00:01,000 --> 00:00:02,500\n<i>Hello</i>\n\n2\n00:00:03,000 --> 00:00:04,000\nworld\n",
        "WEBVTT\n\nid\n00:01.000 --> 00:02.000 align:start\n<v Bob>Hi</v>\n\nNOTE x\n",
        "[Script Info]\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
        "Effect, Text\nDialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\\i1}Hi,\\Nthere\n",
    };
    std::mt19937 rng(20261217);
    for (int round = 0; round < 10000; ++round) {
        const std::string text = round % 2 == 0 ? random_input(rng) : mangled(seeds[round % 3], rng);
        ASSERT_NO_THROW({
            expect_well_formed(parse_srt(text));
            expect_well_formed(parse_webvtt(text));
            expect_well_formed(parse_ass(text));
            const auto format = detect_subtitle_format(text, round % 5 == 0 ? text : "x.txt");
            const auto cues = parse_subtitle_text(format, text);
            expect_well_formed(cues);
            ASSERT_TRUE(utf8::is_valid_utf8(write_srt(cues)));
            for (const auto& line : clean_ocr_text(text, EnglishText::Yes)) {
                ASSERT_TRUE(utf8::is_valid_utf8(line));
            }
            // A whole file: what its clean copy reads as is what the file
            // was read as (SRT cues in order of start, as the copy has them).
            const auto reading = read_text_subtitle(text, round % 3 == 0 ? "x.srt" : "x.txt");
            expect_well_formed(reading.cues);
            if (reading.clean_copy) {
                ASSERT_TRUE(utf8::is_valid_utf8(*reading.clean_copy));
                const auto again =
                    read_text_subtitle(*reading.clean_copy, "copy" + std::string(clean_copy_extension(reading.format)));
                auto read = reading.cues;
                if (reading.format == SubtitleFormat::Srt)
                    std::ranges::stable_sort(read, {}, &media::SubtitleCue::start_ms);
                ASSERT_EQ(again.cues, read) << *reading.clean_copy;
            }
        }) << "round "
           << round;
    }
}

TEST(ParserRandomInput, long_pathological_lines_are_read_in_one_pass) {
    // Long runs of digits, white space and unclosed brackets: each parser
    // must walk them once, not once per character.
    const std::string digits(2'000'000, '7');
    const std::string spaces = "\n" + std::string(2'000'000, ' ') + "x";
    const std::string brackets(1'000'000, '<');
    const std::string braces = "[Events]\nFormat: Text\nDialogue: " + std::string(1'000'000, '{');
    EXPECT_TRUE(parse_srt(digits + " --> " + digits).empty());
    EXPECT_TRUE(parse_webvtt("WEBVTT\n\n" + digits + " --> " + digits).empty());
    EXPECT_TRUE(parse_srt(spaces).empty());
    EXPECT_EQ(clean_cue_text(brackets).size(), brackets.size());
    ASSERT_EQ(parse_ass(braces).size(), 1u);
}

}  // namespace
}  // namespace qb::subtitles
