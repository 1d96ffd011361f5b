#include "core/utf8/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/support/unicode_text.h"

namespace qb::support {
namespace {

// Every code point of the text as (value, offset, length).
std::vector<std::tuple<char32_t, std::size_t, std::size_t>> decoded(std::string_view text) {
    std::vector<std::tuple<char32_t, std::size_t, std::size_t>> out;
    for (const utf8::CodePoint c : utf8::code_points(text)) out.emplace_back(c.value, c.offset, c.length);
    return out;
}

TEST(Utf8Decode, well_formed_sequences_of_every_length) {
    struct Case {
        std::string_view bytes;
        char32_t value;
    };
    const Case cases[] = {
        {std::string_view("\0", 1), 0},
        {"A", U'A'},
        {"\x7F", 0x7F},
        {"\xC2\x80", 0x80},
        {"\xC3\xA9", U'é'},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"\xE2\x80\xA6", U'…'},
        {"\xED\x9F\xBF", 0xD7FF},  // just below the surrogates
        {"\xEE\x80\x80", 0xE000},  // just above them
        {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF0\x9F\x8E\xAC", U'🎬'},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},  // the largest code point
    };
    for (const Case& c : cases) {
        const utf8::CodePoint got = utf8::decode_utf8(c.bytes, 0);
        EXPECT_EQ(got.value, c.value) << c.bytes;
        EXPECT_EQ(got.length, c.bytes.size()) << c.bytes;
        EXPECT_EQ(got.offset, 0u);
    }
}

TEST(Utf8Decode, every_byte_of_a_broken_sequence_reads_as_one_replacement) {
    const std::string_view broken[] = {
        "\x80",              // a stray continuation byte
        "\xBF",              //
        "\xC0\xAF",          // overlong "/"
        "\xC1\xBF",          // overlong two-byte form
        "\xE0\x80\xAF",      // overlong three-byte form
        "\xE0\x9F\xBF",      // overlong, just below U+0800
        "\xF0\x80\x80\xAF",  // overlong four-byte form
        "\xF0\x8F\xBF\xBF",  // overlong, just below U+10000
        "\xED\xA0\x80",      // the first surrogate
        "\xED\xBF\xBF",      // the last surrogate
        "\xF4\x90\x80\x80",  // U+110000, past the largest code point
        "\xF5\x80\x80\x80",  // a lead byte no sequence uses
        "\xFF",              //
        "\xE2\x82",          // cut off by the end
        "\xF0\x9F\x8E",      //
        "\xC3",              //
        "\xE2\x28\xA1",      // a lead byte followed by ASCII
    };
    for (const std::string_view bytes : broken) {
        const utf8::CodePoint first = utf8::decode_utf8(bytes, 0);
        EXPECT_EQ(first.value, U'\uFFFD') << testing::PrintToString(bytes);
        EXPECT_EQ(first.length, 1u) << testing::PrintToString(bytes);
        // The walk never stops early nor runs past the end: each byte is
        // a character of its own unless a well-formed sequence starts there.
        std::size_t walked = 0;
        for (const utf8::CodePoint c : utf8::code_points(bytes)) {
            EXPECT_EQ(c.offset, walked);
            walked = c.end();
        }
        EXPECT_EQ(walked, bytes.size());
    }
    EXPECT_EQ(decoded("\xE2\x28\xA1"), (decltype(decoded("")){{0xFFFD, 0, 1}, {U'(', 1, 1}, {0xFFFD, 2, 1}}));
    EXPECT_EQ(code_point_count("\xED\xA0\x80"), 3u);
}

TEST(Utf8Decode, code_points_walk_the_text_with_their_offsets) {
    EXPECT_TRUE(decoded("").empty());
    EXPECT_EQ(decoded("a\xC3\xA9\xF0\x9F\x8E\xAC\x80z"),
              (decltype(decoded("")){{U'a', 0, 1}, {U'é', 1, 2}, {U'🎬', 3, 4}, {0xFFFD, 7, 1}, {U'z', 8, 1}}));
    // A decode may start anywhere, also inside a sequence.
    const utf8::CodePoint inside = utf8::decode_utf8("\xC3\xA9", 1);
    EXPECT_EQ(inside.value, U'\uFFFD');
    EXPECT_EQ(inside.offset, 1u);
    EXPECT_EQ(inside.end(), 2u);
}

TEST(Utf8Decode, text_helpers_count_and_cut_by_code_points) {
    EXPECT_EQ(code_point_count(""), 0u);
    EXPECT_EQ(code_point_count("a\xC3\xA9\xF0\x9F\x8E\xAC"), 3u);
    EXPECT_EQ(first_code_points("a\xC3\xA9\xF0\x9F\x8E\xAC", 0), "");
    EXPECT_EQ(first_code_points("a\xC3\xA9\xF0\x9F\x8E\xAC", 2), "a\xC3\xA9");
    EXPECT_EQ(first_code_points("a\xC3\xA9\xF0\x9F\x8E\xAC", 3), "a\xC3\xA9\xF0\x9F\x8E\xAC");
    EXPECT_EQ(first_code_points("a\xC3\xA9", 99), "a\xC3\xA9");
    // No-break and ideographic spaces are trimmed; a broken byte is not white space.
    EXPECT_EQ(trim_unicode("\xC2\xA0 x\xE3\x80\x80"), "x");
    EXPECT_EQ(trim_unicode(" \x80 "), "\x80");
    EXPECT_EQ(trim_unicode_start(" \t"), "");
    EXPECT_EQ(split_unicode_white_space("a\xC2\xA0\xC3\xA9  b"), (std::vector<std::string_view>{"a", "\xC3\xA9", "b"}));
}

}  // namespace
}  // namespace qb::support
