/*
 * Pins the exact wording used when a JSON value does not fit what a reader expected. A value is
 * first described by its kind and, for simple kinds, its content; that description then fills the
 * invalid type and invalid value messages. Quoting is checked separately, since a text must stay
 * readable inside a message whatever bytes it holds.
 */
#include "core/support/json_describe.h"

#include <limits>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

using nlohmann::json;

TEST(JsonDescribe, each_kind_of_value_is_named_as_the_error_texts_show_it) {
    struct Case {
        json value;
        std::string description;
    };
    // Signed and unsigned numbers are both called integers, while 1920.0 keeps its fraction to
    // show it is a float. Small floats switch to an exponent between 0.00001, written out, and
    // 0.000001, written 1e-6.
    const Case cases[] = {
        {json(nullptr), "null"},
        {json(true), "boolean `true`"},
        {json(false), "boolean `false`"},
        {json(-5), "integer `-5`"},
        {json(90u), "integer `90`"},
        {json(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
        {json(1920.0), "floating point `1920.0`"},
        {json(-0.0), "floating point `-0.0`"},
        {json(1e16), "floating point `1e+16`"},
        {json(0.000001), "floating point `1e-6`"},
        {json(0.00001), "floating point `0.00001`"},
        {json("22"), "string \"22\""},
        {json::array(), "sequence"},
        {json::object(), "map"},
    };
    for (const Case& c : cases) EXPECT_EQ(describe_value(c.value), c.description) << c.description;
}

TEST(JsonDescribe, quoted_texts_escape_what_would_not_show_plainly) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    // The explicit length 7 keeps the text after the NUL, where a plain C string would end. The
    // no-break space literal is split because the "b" of "break" would otherwise be read as
    // another hex digit of the escape. Printable characters such as é stay as they are, and an
    // invalid byte becomes U+FFFD.
    const Case cases[] = {
        {"", "\"\""},
        {"it's", "\"it's\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("nul\0end", 7), "\"nul\\0end\""},
        {"tab\tcr\rlf\n", "\"tab\\tcr\\rlf\\n\""},
        {"bell\x07 del\x7f", "\"bell\\u{7} del\\u{7f}\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"e\xCC\x81", "\"e\\u{301}\""},                       // combining acute accent
        {"zero\xE2\x80\x8Bwidth", "\"zero\\u{200b}width\""},  // zero-width space
        {"no\xC2\xA0"
         "break",
         "\"no\\u{a0}break\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"bad\xff", "\"bad\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_for_message(c.text), c.quoted) << c.quoted;
}

TEST(JsonDescribe, messages_fill_the_reader_templates) {
    EXPECT_EQ(invalid_type_message(json(1920.0), "i64"), "invalid type: floating point `1920.0`, expected i64");
    // The number is one above the largest i64, so the kind is right and just the value is refused;
    // the float above fails by kind.
    EXPECT_EQ(invalid_value_message(json(9223372036854775808u), "i64"),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(invalid_length_message(51, "fewer elements in array"),
              "invalid length 51, expected fewer elements in array");
}

}  // namespace
}  // namespace qb::support
