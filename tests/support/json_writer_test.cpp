/*
 * Checks the text written for JSON values, from single doubles and strings up to whole documents,
 * compact and pretty. Two routes lead to it: to_json_text takes a finished value, while JsonWriter
 * appends member by member to a buffer the caller owns. Several tests read the output back with
 * parse_json, so writer and reader must agree on number forms and on the handling of text.
 */
#include "core/support/json_writer.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/support/json_reader.h"

namespace qb::support {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonWriter, doubles_take_the_shortest_digits_with_a_fraction_and_exponents_only_outside_1e_5_to_1e16) {
    struct Case {
        double value;
        std::string text;
    };
    // A whole double keeps ".0" so that it reads back as a double. Plain digits run from 1e-5 up
    // to just below 1e16: 9999999999999998.0 is written out, and 1e16 becomes 1e+16. A positive
    // exponent carries its sign.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {22.0, "22.0"},
        {20.5, "20.5"},
        {-1920.0, "-1920.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {1.25, "1.25"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {1e-6, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {1e15, "1000000000000000.0"},
        {1.5e15, "1500000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {9007199254740992.0, "9007199254740992.0"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {-9.223372036854776e18, "-9.223372036854776e+18"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_json_double(c.value), c.text) << c.text;
}

TEST(JsonWriter, every_finite_double_reads_back_to_the_same_bits) {
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> everyday(-100000.0, 100000.0);
    for (int i = 0; i < 40000; ++i) {
        double value = 0;
        // Even rounds take random bit patterns, which reach very large and very small exponents;
        // NaN and infinity are drawn again because they have no number text. Odd rounds take
        // ordinary values with up to three decimals.
        if (i % 2 == 0) {
            do {
                value = std::bit_cast<double>(random());
            } while (!std::isfinite(value));
        } else {
            value = std::round(everyday(random) * 1000.0) / 1000.0;
        }
        const std::string text = format_json_double(value);
        auto parsed = parse_json(text);
        ASSERT_TRUE(parsed) << text;
        // Without its fraction or exponent a whole value would come back as an integer, with its
        // type lost.
        ASSERT_TRUE(parsed->is_number_float()) << text;
        // Bits are compared because == would let -0.0 come back as 0.0.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(parsed->get<double>()), std::bit_cast<std::uint64_t>(value)) << text;
    }
}

TEST(JsonWriter, texts_escape_quotes_backslashes_and_control_bytes_only) {
    std::string out;
    append_json_string(out, "a\"b\\c\b\t\n\f\r\x01\x1f\x7f/\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xC3\xA9\xF0\x9F\x98\x80\"");
}

TEST(JsonWriter, a_quoted_text_is_the_same_json_string_on_its_own) {
    EXPECT_EQ(json_quoted("flag:x"), "\"flag:x\"");
    EXPECT_EQ(json_quoted("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
    EXPECT_EQ(json_quoted(""), "\"\"");
}

TEST(JsonWriter, invalid_utf8_in_a_text_is_written_as_the_replacement_character) {
    std::string out;
    // The single bad byte becomes the three bytes of U+FFFD and the text around it stays, so the
    // output can be parsed again.
    EXPECT_NO_THROW(append_json_string(out, "Film\xff.mkv"));
    EXPECT_EQ(out, "\"Film\xEF\xBF\xBD.mkv\"");
    auto back = parse_json(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get<std::string>(), "Film\xEF\xBF\xBD.mkv");
}

TEST(JsonWriter, compact_and_pretty_keep_the_order_members_were_written_in) {
    // The ordered type is needed here: plain json would sort "a" before "b" and hide the order of
    // writing.
    const ordered_json value = ordered_json::parse(R"({"b": 1, "a": [1, {}, []], "c": {"z": null, "y": -2}})");
    EXPECT_EQ(to_json_text(value), R"({"b":1,"a":[1,{},[]],"c":{"z":null,"y":-2}})");
    // Pretty output indents by two spaces a level, but empty containers stay on one line.
    EXPECT_EQ(to_json_text(value, JsonStyle::Pretty),
              "{\n"
              "  \"b\": 1,\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {},\n"
              "    []\n"
              "  ],\n"
              "  \"c\": {\n"
              "    \"z\": null,\n"
              "    \"y\": -2\n"
              "  }\n"
              "}");
    EXPECT_EQ(to_json_text(ordered_json::object(), JsonStyle::Pretty), "{}");
}

TEST(JsonWriter, a_sorted_value_is_written_in_key_byte_order_with_its_number_forms) {
    // Plain json keeps its keys sorted by byte, so "Width" comes before "big" and "width" last,
    // whatever the order of assignment.
    json value = json::object();
    value["width"] = 1920u;
    value["Width"] = -5;
    value["quality"] = 22.0;
    value["nan"] = NAN;
    value["big"] = std::numeric_limits<std::uint64_t>::max();
    value["low"] = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(
        to_json_text(value),
        R"({"Width":-5,"big":18446744073709551615,"low":-9223372036854775808,"nan":null,"quality":22.0,"width":1920})");
}

TEST(JsonWriter, the_streaming_writer_appends_after_what_the_buffer_holds) {
    std::string out = "prefix ";
    // The writer appends to this same string, so the string must outlive it, and the prefix stays
    // in front.
    JsonWriter writer(out);
    writer.begin_object();
    writer.string_member("name", "x");
    writer.bool_member("ok", true);
    writer.i64_member("timestamp_ms", -1);
    writer.f64_member("q", 20.0);
    writer.null_member("none");
    // A key on its own makes the next value its member, here the whole array. Commas and the colon
    // are placed by the writer.
    writer.key("list");
    writer.begin_array();
    writer.integer(1);
    // Infinity becomes null here too, so the list still has two elements.
    writer.number(INFINITY);
    writer.end_array();
    writer.end_object();
    EXPECT_EQ(out, R"(prefix {"name":"x","ok":true,"timestamp_ms":-1,"q":20.0,"none":null,"list":[1,null]})");
}

}  // namespace
}  // namespace qb::support
