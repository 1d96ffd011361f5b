/*
 * Checks both ways of reading JSON text: parse_json, which returns a whole value, and
 * JsonTextReader, which the caller steps through key by key and element by element. Both return
 * errors with a message, a line and a column, and those texts are compared exactly. For the pull
 * reader the order of calls matters: a container is begun, next_key or next_element is asked
 * before each value, and an empty answer marks its end before finish checks what follows. The last
 * test covers the helpers that build numbers in the same forms as the reader.
 */
#include "core/support/json_reader.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

using nlohmann::json;

// Gives "ok" for an accepted text, so one comparison covers both success and the full error
// message.
std::string error_text(std::string_view text, JsonReadOptions options = {}) {
    auto parsed = parse_json(text, options);
    return parsed ? "ok" : parsed.error().text();
}

TEST(JsonReader, syntax_errors_name_the_fault_and_where_it_was_found) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns count bytes from 1 and start again after each newline. An error stands at the
    // offending byte, so "[1 2]" fails at column 4, on the 2; at the end of input it stands at the
    // last byte read, which is column 0 for an empty text. An incomplete "tru" is reported as the
    // end of input, but "trux" as a wrong word. A leading byte order mark is not skipped.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}x", "trailing characters at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\n  \"a\": [1,\n  ]\n}", "trailing comma at line 3 column 3"},
        {"[\n1,\n2\n3]", "expected `,` or `]` at line 4 column 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_text(c.text), c.error) << c.text;
}

TEST(JsonReader, numbers_keep_unsigned_signed_and_double_forms_apart) {
    struct Case {
        std::string text;
        json::value_t type;
        std::string dumped;  // nlohmann's own view of the value
    };
    // A whole number without a sign is unsigned up to 18446744073709551615, and a negative one is
    // signed down to -9223372036854775808; one step beyond either turns it into a double. A
    // fraction or exponent makes a double as well, even for 6e3. Minus zero is a double because an
    // integer can't keep its sign. Too small a number becomes zero, whereas 1e400 is an error, and
    // a zero with a huge exponent is still zero.
    const Case cases[] = {
        {"0", json::value_t::number_unsigned, "0"},
        {"6000", json::value_t::number_unsigned, "6000"},
        {"18446744073709551615", json::value_t::number_unsigned, "18446744073709551615"},
        {"18446744073709551616", json::value_t::number_float, "1.8446744073709552e+19"},
        {"-1", json::value_t::number_integer, "-1"},
        {"-9223372036854775808", json::value_t::number_integer, "-9223372036854775808"},
        {"-9223372036854775809", json::value_t::number_float, "-9.223372036854776e+18"},
        {"-0", json::value_t::number_float, "-0.0"},
        {"1920.0", json::value_t::number_float, "1920.0"},
        {"6e3", json::value_t::number_float, "6000.0"},
        {"6E+3", json::value_t::number_float, "6000.0"},
        {"1e-400", json::value_t::number_float, "0.0"},
        {"-1e-400", json::value_t::number_float, "-0.0"},
        {"0e99999999999999999999", json::value_t::number_float, "0.0"},
        {"2.5e-7", json::value_t::number_float, "2.5e-07"},
    };
    for (const Case& c : cases) {
        auto value = parse_json(c.text);
        // The error is only evaluated when the assertion fails, which is when there is one to
        // read.
        ASSERT_TRUE(value) << c.text << ": " << value.error().text();
        EXPECT_EQ(value->type(), c.type) << c.text;
        EXPECT_EQ(value->dump(), c.dumped) << c.text;
    }
    // Asks for the sign bit because -0.0 compares equal to 0.0.
    EXPECT_TRUE(std::signbit(parse_json("-0")->get<double>()));
}

TEST(JsonReader, strings_decode_every_escape_and_keep_utf8) {
    auto value = parse_json(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00 é")");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->get<std::string>(), "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80 \xC3\xA9");
}

TEST(JsonReader, a_repeated_key_keeps_the_later_value_unless_refused) {
    const std::string text = R"({"a": 1, "a": 2})";
    auto kept = parse_json(text);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, json::parse(R"({"a": 2})"));
    // The refusal comes at column 12, the closing quote of the second "a", before its value is
    // read.
    EXPECT_EQ(error_text(text, {.duplicate_keys = DuplicateKeys::Refuse}), "duplicate field `a` at line 1 column 12");
    // The option reaches nested objects too, and the repeat is refused although both values are 1.
    EXPECT_EQ(error_text(R"({"a": {"b": 1, "b": 1}})", {.duplicate_keys = DuplicateKeys::Refuse}),
              "duplicate field `b` at line 1 column 18");
}

TEST(JsonReader, nesting_deeper_than_the_limit_is_refused_without_exhausting_the_stack) {
    // The limit counts open containers: three are allowed and the fourth opening bracket is
    // refused where it stands. Objects count just like arrays, so the fourth brace fails at column
    // 16.
    EXPECT_EQ(error_text("[[[1]]]", {.max_depth = 3}), "ok");
    EXPECT_EQ(error_text("[[[[1]]]]", {.max_depth = 3}), "recursion limit exceeded at line 1 column 4");
    EXPECT_EQ(error_text("{\"a\":{\"b\":{\"c\":{}}}}", {.max_depth = 3}),
              "recursion limit exceeded at line 1 column 16");
    // Without an option the limit is 128, so the 129th bracket is the first to be refused.
    EXPECT_EQ(error_text(std::string(128, '[') + std::string(128, ']')), "ok");
    EXPECT_EQ(error_text(std::string(129, '[') + std::string(129, ']')),
              "recursion limit exceeded at line 1 column 129");
    // Reading stops at the 129th bracket, so the depth of recursion does not grow with the length
    // of the input.
    EXPECT_EQ(error_text(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 129");
}

// A record reader in the style later readers use: fields by name, unknown
// members skipped, errors placed where the reader stands.
TEST(JsonTextReader, walks_an_object_and_reports_positions_after_each_value) {
    const std::string text = "{\"a\": 12,\n \"skip\": [1, {\"x\": null}],\n \"c\": \"x\" }";
    JsonTextReader reader(text);
    ASSERT_TRUE(reader.begin_object("struct Test"));
    // The answer has two layers: the outer one holds an error, the inner one is empty at the end
    // of the object. Both are tested before the key is used.
    auto key = reader.next_key();
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, "a");
    auto a = reader.read_value();
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, json(12u));
    // The position is that of the last byte read, here the 2 of 12 at column 8, and not of the
    // comma after it.
    EXPECT_EQ(reader.position(), (JsonPosition{1, 8}));
    key = reader.next_key();
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, "skip");
    // The value of "skip" was never read, so this call passes over the whole nested array before
    // it finds the next key. A record reader can therefore ignore unknown members without extra
    // work.
    key = reader.next_key();  // the value of "skip" is skipped
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, "c");
    ASSERT_TRUE(reader.read_value());
    // Takes the reader's present position, so it must be called before the next step: here it is
    // column 9, the closing quote of "x".
    EXPECT_EQ(reader.error_here("invalid type: string \"x\", expected u32").text(),
              "invalid type: string \"x\", expected u32 at line 3 column 9");
    key = reader.next_key();
    ASSERT_TRUE(key);
    EXPECT_FALSE(*key);
    // The closing brace at column 11 has been consumed by now, which is where a missing field is
    // reported.
    EXPECT_EQ(reader.error_here("missing field `d`").text(), "missing field `d` at line 3 column 11");
    EXPECT_TRUE(reader.finish());
}

TEST(JsonTextReader, refuses_another_value_where_a_record_is_expected) {
    // The leading spaces count, so the 5 stands at column 3. The refused value is described in the
    // message along with what was expected.
    JsonTextReader reader("  5 ");
    auto begun = reader.begin_object("struct AppPreset");
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error().text(), "invalid type: integer `5`, expected struct AppPreset at line 1 column 3");
    // The error stands at column 8, the closing brace, so the unexpected map has been read to its
    // end before the refusal.
    JsonTextReader other("{\"a\": 1}");
    auto array = other.begin_array("a sequence");
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error().text(), "invalid type: map, expected a sequence at line 1 column 8");
}

TEST(JsonTextReader, walks_arrays_and_reports_their_syntax_errors) {
    JsonTextReader reader("[1, \"two\", [3]]");
    ASSERT_TRUE(reader.begin_array("a sequence"));
    json elements = json::array();
    // Each round asks for an element first and then reads it; the nested [3] comes back as one
    // value.
    for (;;) {
        auto more = reader.next_element();
        ASSERT_TRUE(more);
        if (!*more) break;
        auto element = reader.read_value();
        ASSERT_TRUE(element);
        elements.push_back(*element);
    }
    EXPECT_EQ(elements, json::parse("[1, \"two\", [3]]"));
    EXPECT_TRUE(reader.finish());

    struct Case {
        std::string text;
        std::string error;
    };
    // The first two texts are also in the parse_json table with the same errors, so both ways of
    // reading must agree.
    const Case cases[] = {
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
    };
    for (const Case& c : cases) {
        JsonTextReader walker(c.text);
        ASSERT_TRUE(walker.begin_array("a sequence"));
        std::string error;
        // Ten rounds are more than these short texts need. A walker that stopped advancing would
        // end as a failed comparison, not as a test that hangs.
        for (int guard = 0; guard < 10 && error.empty(); ++guard) {
            auto more = walker.next_element();
            if (!more) {
                error = more.error().text();
            } else if (!*more) {
                // A clean end leaves the error empty, which then fails the comparison below.
                break;
            } else if (auto element = walker.read_value(); !element) {
                error = element.error().text();
            }
        }
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(JsonTextReader, reports_object_syntax_errors_while_walking) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The first four texts and their errors match the parse_json table. The last two end early,
    // after a value and after a key, and both are reported as an unfinished object.
    const Case cases[] = {
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
    };
    for (const Case& c : cases) {
        JsonTextReader walker(c.text);
        ASSERT_TRUE(walker.begin_object("a map"));
        std::string error;
        // The same bounded walk as for arrays, with next_key in place of next_element. The error
        // may come from either call, and the first one found ends the loop.
        for (int guard = 0; guard < 10 && error.empty(); ++guard) {
            auto key = walker.next_key();
            if (!key) {
                error = key.error().text();
            } else if (!*key) {
                break;
            } else if (auto value = walker.read_value(); !value) {
                error = value.error().text();
            }
        }
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// A number that is not negative must be unsigned, even when built from a signed 5 or 0, because
// parsing "5" gives that type. NaN and infinity become null, and 22.0 stays a double.
TEST(JsonValues, integers_and_floats_are_built_in_the_reader_number_model) {
    EXPECT_EQ(json_integer(5).type(), json::value_t::number_unsigned);
    EXPECT_EQ(json_integer(0).type(), json::value_t::number_unsigned);
    EXPECT_EQ(json_integer(-5).type(), json::value_t::number_integer);
    EXPECT_EQ(json_integer(-5).get<std::int64_t>(), -5);
    EXPECT_TRUE(json_float(NAN).is_null());
    EXPECT_TRUE(json_float(-INFINITY).is_null());
    EXPECT_EQ(json_float(22.0).type(), json::value_t::number_float);
}

}  // namespace
}  // namespace qb::support
