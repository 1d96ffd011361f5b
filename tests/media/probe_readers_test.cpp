// The JSON readers both probers share, as tables over canned values.

#include "core/media/probe_readers.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/tool_json.h"

namespace qb::media {
namespace {

// Feeds hand-written JSON and text to the small readers that turn tool output into typed values,
// and checks what each returns for good, odd and missing input. Each test is a table walked by one
// loop, with the input printed on failure so that the row can be found. Many rows go through
// value_of, which wraps a JSON text in an object and yields a pointer that is null for an absent
// member. The readers share one habit: unusable input gives a neutral value such as zero, an empty
// text or no value, and numbers too large for the result are refused or held at its limits.
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

// The value of "v" in a one-member object, or none for "absent".
struct Value {
    // Owns the parsed JSON that get() points into, so the pointer is good only while this Value
    // lives. The tests call get() on a temporary inside the checking expression, which lasts until
    // the comparison is done.
    json holder;
    const json* get() const { return json_member(holder, "v"); }
};

// The text is put into the object as raw JSON, so a string needs its own quotes: 42 is a number
// and "42" with quotes is a text. The bare word absent is not valid JSON and so cannot clash with
// a real value.
Value value_of(const char* text) {
    if (std::string(text) == "absent") return Value{json::object()};
    // A malformed table entry makes parse throw, which fails the test instead of passing as an
    // absent value.
    return Value{json::parse(std::string("{\"v\": ") + text + "}")};
}

TEST(ProbeReaders, the_text_rule_keeps_strings_and_gives_empty_for_everything_else) {
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {R"("eng")", "eng"}, {R"("")", ""}, {"absent", ""},   {"null", ""},
        {"5", ""},           {"true", ""},  {R"(["a"])", ""}, {R"({"a":"b"})", ""},
    };
    for (const auto& c : cases) {
        // The caller cannot tell an empty string from a missing or mistyped one, as all of them
        // read as empty.
        EXPECT_EQ(json_text(value_of(c.value).get()), c.text) << c.value;
    }
}

TEST(ProbeReaders, the_integer_rule_takes_only_json_integers_within_the_signed_range) {
    // Zero is both a real value and the answer to a refusal. The two rows past the signed maximum
    // show that large unsigned numbers are refused and not wrapped into negative ones.
    const struct {
        const char* value;
        std::int64_t result;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"9223372036854775807", i64_max},
        {"-9223372036854775808", i64_min},
        {"9223372036854775808", 0},  // beyond the signed range
        {"18446744073709551615", 0},
        {"5.5", 0},      // a fraction
        {"5.0", 0},      // written with a fraction
        {"1e3", 0},      // written with an exponent
        {R"("42")", 0},  // numbers as text are not integers here
        {"true", 0},
        {"null", 0},
        {"absent", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_integer(value_of(c.value).get()), c.result) << c.value;
    }
}

// The tools write flags in two ways, mkvmerge as JSON booleans and ffprobe as integers. Neither
// reader accepts the other's form: true is no disposition and 1 is no boolean. Among integers
// anything but zero counts as set, so 2 and -1 do, while 1.0 is not an integer and does not.
TEST(ProbeReaders, booleans_and_dispositions_read_only_their_own_forms) {
    const struct {
        const char* value;
        bool boolean;
        bool disposition;
    } cases[] = {
        {"true", true, false},    {"false", false, false},     {"1", false, true},     {"0", false, false},
        {"2", false, true},       {"-1", false, true},         {"1.0", false, false},  {"0.5", false, false},
        {R"("1")", false, false}, {R"("true")", false, false}, {"null", false, false}, {"absent", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_bool(value_of(c.value).get()), c.boolean) << c.value;
        EXPECT_EQ(json_disposition(value_of(c.value).get()), c.disposition) << c.value;
    }
}

TEST(ProbeReaders, json_member_is_absent_for_missing_keys_and_non_objects) {
    const json object = json::parse(R"({"a": {"b": 1}, "list": [1]})");
    EXPECT_NE(json_member(object, "a"), nullptr);
    EXPECT_EQ(json_member(object, "missing"), nullptr);
    // json_member takes either an object or the pointer from an earlier call, so lookups can be
    // chained without checks in between. A step into a list, or from a null pointer, gives null
    // again.
    EXPECT_EQ(json_member(json_member(object, "list"), "b"), nullptr);
    EXPECT_EQ(json_member(json_member(object, "missing"), "b"), nullptr);
    EXPECT_EQ(json_integer(json_member(json_member(object, "a"), "b")), 1);
}

TEST(ProbeReaders, decimal_numbers_need_digits_and_nothing_around_them) {
    // clang-format off
    const struct {
        const char* text;
        // An absent result means that the text is no number, which keeps it apart from a real
        // zero.
        std::optional<double> result;
    } cases[] = {
        {"5", 5.0},       {"-2.5", -2.5},  {"+2.5", 2.5},    {".5", 0.5},
        {"5.", 5.0},      {"1e3", 1000.0}, {"1.5E-1", 0.15}, {"5423.9999", 5423.9999},
        {"", std::nullopt},    {".", std::nullopt},   {"-", std::nullopt},    {"N/A", std::nullopt},
        {" 5", std::nullopt},  {"5 ", std::nullopt},  {"1e", std::nullopt},   {"1e+", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Exact comparison of doubles works here because the text and the literal are rounded to
        // the same nearest double.
        EXPECT_EQ(parse_decimal(c.text), c.result) << c.text;
    }
    // A well-formed number that is too large becomes infinity, while the word "inf" is refused in
    // the table: the spelling decides whether it is a number, the size only what its value is.
    EXPECT_EQ(parse_decimal("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_decimal("-1e400"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_decimal("1e-400"), 0.0);
    // The leading zeros push the value even further down than the exponent says, and the result
    // must still be zero and not a refusal.
    EXPECT_EQ(parse_decimal("0.000000000000000000001e-400"), 0.0);
}

// Found by random input: a number beyond a double once escaped the reader as
// an exception of another kind than its syntax errors.
TEST(ProbeReaders, a_tool_reply_with_a_number_beyond_a_double_is_an_error_with_its_place) {
    struct Case {
        const char* reply;
        const char* error;
    };
    const Case cases[] = {
        {R"({"a":1e400})", "number out of range at line 1 column 10"},
        {"{\n  \"streams\": [-1e400]\n}", "number out of range at line 2 column 20"},
    };
    for (const Case& c : cases) {
        // The error comes back as a value. An exception escaping from the parser would fail this
        // test before the comparison.
        const auto parsed = parse_tool_json(c.reply);
        ASSERT_FALSE(parsed) << c.reply;
        EXPECT_EQ(parsed.error(), c.error) << c.reply;
    }
    // Far below a double's least value is zero, as before.
    const auto tiny = parse_tool_json(R"({"a":1e-400})");
    ASSERT_TRUE(tiny);
    EXPECT_EQ((*tiny)["a"].get<double>(), 0.0);
}

TEST(ProbeReaders, languages_are_lower_cased_and_terminology_codes_folded) {
    // Lower-casing comes before folding, so "Deu" becomes "deu" and then "ger". Folding needs the
    // whole text to match: " deu" keeps its blank and is left alone, as are two-letter codes and
    // tags with a region. An empty language becomes "und". The last rows need Unicode
    // lower-casing, where one letter may even turn into two code points.
    const struct {
        const char* language;
        const char* result;
    } cases[] = {
        {"", "und"},        {"und", "und"},     {"UND", "und"},           {"eng", "eng"},     {"Deu", "ger"},
        {"ger", "ger"},     {"FRA", "fre"},     {"fra", "fre"},           {"zho", "chi"},     {"zh", "zh"},
        {"EN-us", "en-us"}, {"pt-BR", "pt-br"}, {"English", "english"},   {" deu", " deu"},   {"deu ", "deu "},
        {"nld", "dut"},     {"msa", "may"},     {"ces", "cze"},           {"ell", "gre"},     {"eus", "baq"},
        {"kat", "geo"},     {"sqi", "alb"},     {"hye", "arm"},           {"mri", "mao"},     {"mkd", "mac"},
        {"ron", "rum"},     {"slk", "slo"},     {"bod", "tib"},           {"cym", "wel"},     {"fas", "per"},
        {"isl", "ice"},     {"MYA", "bur"},     {"ΕΛΛΗΝΙΚΆ", "ελληνικά"}, {"İ", "i\xCC\x87"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_probed_language(c.language), c.result) << c.language;
    }
}

TEST(ProbeReaders, json_u64_and_json_i64_read_integers_and_integer_texts) {
    // Unlike json_integer, these two also accept integers written as text, with a sign and blanks
    // around them. On failure json_u64 gives no value and json_i64 gives zero.
    const struct {
        const char* value;
        std::optional<std::uint64_t> u64;
        std::int64_t i64;
    } cases[] = {
        {"1234", 1234, 1234},
        {R"("1234")", 1234, 1234},
        {R"("  1234 ")", 1234, 1234},
        {R"("\u00a01234\u3000")", 1234, 1234},  // Unicode blanks are trimmed too
        {R"("+5")", 5, 5},
        {R"("-0")", 0, 0},
        {R"("-5")", std::nullopt, -5},
        {"-5", std::nullopt, -5},
        {R"("")", std::nullopt, 0},
        {R"("+")", std::nullopt, 0},
        {R"("-")", std::nullopt, 0},
        {R"("12a")", std::nullopt, 0},
        {R"("1 2")", std::nullopt, 0},
        {R"("1.5")", std::nullopt, 0},
        {"1.5", std::nullopt, 0},
        {R"("9223372036854775807")", 9223372036854775807ULL, i64_max},
        {R"("9223372036854775808")", std::nullopt, 0},
        {"9223372036854775808", std::nullopt, 0},
        {"true", std::nullopt, 0},
        {"null", std::nullopt, 0},
        {"absent", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // The unsigned reader stops at the signed maximum too: 9223372036854775808 would fit into
        // 64 unsigned bits but is refused, so a result can be converted to a signed number without
        // loss.
        EXPECT_EQ(json_u64(value_of(c.value).get()), c.u64) << c.value;
        EXPECT_EQ(json_i64(value_of(c.value).get()), c.i64) << c.value;
    }
}

TEST(ProbeReaders, hms_durations_need_three_parts_and_non_negative_seconds) {
    // The first row adds up as 3,600,000 for the hour, 1,380,000 for 23 minutes and 45,678 for the
    // seconds. Hours may carry a sign, but negative seconds make the whole text unusable. Blanks
    // are dropped at the outer ends, not before a colon. A result too large for 64 bits is held at
    // the maximum, as with the very long hour count.
    const struct {
        const char* value;
        std::int64_t ms;
    } cases[] = {
        {R"("01:23:45.678000000")", 5'025'678},
        {R"("00:00:00.0006")", 1},
        {R"("00:00:00.0004")", 0},
        {R"("00:00:00.0005")", 1},  // halves away from zero
        {R"("  00:00:02.5  ")", 2'500},
        {R"("0:90:00")", 5'400'000},  // minutes above 59 are used as they are
        {R"("-1:00:00")", -3'600'000},
        {R"("+1:00:00")", 3'600'000},
        {R"("00:00:-1")", 0},
        {R"("1:02")", 0},
        {R"("01:02:03:04")", 0},
        {R"("aa:00:01")", 0},
        {R"(" 1:00:00")", 3'600'000},
        {R"("1 :00:00")", 0},
        {R"("00:00:N/A")", 0},
        {R"("")", 0},
        {"3600", 0},
        {"absent", 0},
        {R"("9999999999999999:00:00")", i64_max},
        {R"("00:00:1e300")", i64_max},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_hms_duration(value_of(c.value).get()), c.ms) << c.value;
    }
}

TEST(ProbeReaders, stream_durations_prefer_the_stream_then_the_two_tags) {
    // Each source is tried in turn, and one that is zero or unreadable passes the search on: "0"
    // and "N/A" both give way to the DURATION tag, and a bad DURATION to DURATION-eng. A negative
    // stream duration counts as unusable and ends as zero when no tag helps.
    const struct {
        const char* stream;
        const char* tags;
        std::int64_t ms;
    } cases[] = {
        {R"({"duration": "5423.9999"})", "{}", 5'424'000},  // rounded
        {R"({"duration": "2.0004"})", "{}", 2'000},
        {R"({"duration": "0"})", R"({"DURATION": "00:00:03.000"})", 3'000},
        {R"({"duration": "N/A"})", R"({"DURATION": "00:00:03.000"})", 3'000},
        {R"({"duration": 5})", R"({"DURATION": "00:00:03.000"})", 3'000},  // not a text
        {"{}", R"({"DURATION": "bad", "DURATION-eng": "00:00:04.000"})", 4'000},
        {"{}", R"({"DURATION-eng": "00:00:04.000"})", 4'000},
        {"{}", "{}", 0},
        {"{}", "null", 0},
        {R"({"duration": "-3"})", "{}", 0},
        {R"({"duration": "1e300"})", "{}", i64_max},
    };
    for (const auto& c : cases) {
        const json stream = json::parse(c.stream);
        const json tags = json::parse(c.tags);
        // Tags are passed by pointer. The row with a JSON null tests tags that exist but are no
        // object, which differs from the null pointer tried after the loop.
        EXPECT_EQ(stream_duration_ms(stream, &tags), c.ms) << c.stream << " " << c.tags;
    }
    // With no tags at all the stream's own duration must still be read.
    EXPECT_EQ(stream_duration_ms(json::parse(R"({"duration": "1.5"})"), nullptr), 1'500);
}

TEST(ProbeReaders, format_durations_are_cut_not_rounded) {
    // The same "5423.9999" that gives 5,424,000 as a stream duration gives 5,423,999 here. 2.023
    // has no exact double, yet the result must be 2,023 and not one less, so the cut must not act
    // on a product that fell just short. Negative lengths are kept, unlike those of streams, and
    // huge ones are held at either end of the range.
    const struct {
        const char* root;
        std::int64_t ms;
    } cases[] = {
        {R"({"format": {"duration": "5423.9999"}})", 5'423'999},
        {R"({"format": {"duration": "2.023000"}})", 2'023},
        {R"({"format": {"duration": "N/A"}})", 0},
        {R"({"format": {"duration": 12}})", 0},
        {R"({"format": {}})", 0},
        {R"({"format": "x"})", 0},
        {"{}", 0},
        {R"({"format": {"duration": "-1.5"}})", -1'500},
        {R"({"format": {"duration": "1e300"}})", i64_max},
        {R"({"format": {"duration": "-1e300"}})", i64_min},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_duration_ms(json::parse(c.root)), c.ms) << c.root;
    }
}

TEST(ProbeReaders, dolby_vision_comes_from_the_first_configuration_record_only) {
    // Entries that are no objects or have no type are passed over until the first record of the
    // exact type name, which then decides. Its profile must be a JSON integer, so neither "8" nor
    // 8.0 will do. The compatibility id is more lenient: missing or written as text, it becomes 0
    // and the record still counts, as in DoviConfig{7, 0}.
    const struct {
        const char* stream;
        std::optional<DoviConfig> dovi;
    } cases[] = {
        {R"({"side_data_list": [{"side_data_type": "Mastering display metadata"},
             {"side_data_type": "DOVI configuration record", "dv_profile": 8,
              "dv_bl_signal_compatibility_id": 1}]})",
         DoviConfig{8, 1}},
        {R"({"side_data_list": [{"side_data_type": "DOVI configuration record", "dv_profile": 5}]})", DoviConfig{5, 0}},
        // A record without a profile ends the search, even with a good one later.
        {R"({"side_data_list": [{"side_data_type": "DOVI configuration record"},
             {"side_data_type": "DOVI configuration record", "dv_profile": 8}]})",
         std::nullopt},
        {R"({"side_data_list": [{"side_data_type": "DOVI configuration record", "dv_profile": "8"}]})", std::nullopt},
        {R"({"side_data_list": [{"side_data_type": "DOVI configuration record", "dv_profile": 8.0}]})", std::nullopt},
        {R"({"side_data_list": [{"side_data_type": "dovi configuration record", "dv_profile": 8}]})", std::nullopt},
        {R"({"side_data_list": ["DOVI configuration record", {"dv_profile": 8},
             {"side_data_type": "DOVI configuration record", "dv_profile": 7,
              "dv_bl_signal_compatibility_id": "6"}]})",
         DoviConfig{7, 0}},
        {R"({"side_data_list": {"side_data_type": "DOVI configuration record", "dv_profile": 8}})", std::nullopt},
        {R"({"side_data_list": []})", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        // The comparison is between optionals, so a row with no value also fails if a record is
        // made up from incomplete data.
        EXPECT_EQ(parse_dovi_config(json::parse(c.stream)), c.dovi) << c.stream;
    }
}

TEST(ProbeReaders, only_the_four_picture_codec_names_count_as_pictures) {
    // clang-format off
    const struct {
        const char* codec;
        bool picture;
    } cases[] = {
        {"S_VOBSUB", true},          {"S_HDMV/PGS", true},         {"dvd_subtitle", true},
        {"hdmv_pgs_subtitle", true}, {"HDMV_PGS_SUBTITLE", false}, {"s_vobsub", false},
        {"HDMV PGS", false},         {"S_TEXT/UTF8", false},       {"subrip", false},
        {"", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The match is exact and depends on case. The accepted names are codec ids from Matroska
        // and codec names from ffmpeg; the readable name "HDMV PGS" is not among them.
        EXPECT_EQ(is_picture_codec(c.codec), c.picture) << c.codec;
    }
}

TEST(ProbeReaders, bit_rates_round_half_up_to_kilobits) {
    // 1499 falls to 1 and 1500 rises to 2. A negative rate gives zero. The largest input must
    // round up to 9223372036854776, which adding 500 before dividing could not reach, as that sum
    // would overflow.
    const struct {
        std::int64_t bps;
        std::int64_t kbps;
    } cases[] = {
        {640000, 640}, {1499, 1},       {1500, 2},
        {499, 0},      {500, 1},        {0, 0},
        {-1000, 0},    {3456789, 3457}, {i64_max, 9223372036854776},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kbps_from_bps(c.bps), c.kbps) << c.bps;
    }
}

TEST(ProbeReaders, a_bit_rate_is_measured_over_the_time_its_packets_span) {
    // Packet records of stream 1, 0.5 s apart, with packets of other
    // streams between them.
    const auto packets = [](const std::vector<std::pair<const char*, std::int64_t>>& timed) {
        json list = json::array();
        for (const auto& [pts, size] : timed) {
            // Time and size are written as texts, the way ffprobe prints them, while the stream
            // index is a number.
            list.push_back({{"stream_index", 1}, {"pts_time", pts}, {"size", std::to_string(size)}});
            // A large packet of stream 0 follows each one at the same time. Counting even one of
            // them would push the rate far from the expected value.
            list.push_back({{"stream_index", 0}, {"pts_time", pts}, {"size", "999999"}});
        }
        return list;
    };
    // The steady row has 12,000 bytes over 1.5 s, which is 8,000 bytes or 64,000 bits a second.
    // Counting its last packet as well would give 722. The late start shows that the span runs
    // from the earliest time and not from zero: 4,000 bytes from -0.021 to 0.979, one second, make
    // 32. Out of order, the packet at 1.000 is still the one left out, although it comes first.
    const struct {
        const char* name;
        json packets;
        // Zero means that nothing could be measured: too short a span, no usable times, no packets
        // of the stream, or a byte total too large to hold.
        std::int64_t kbps;
    } cases[] = {
        // 8000 bytes a second: the latest packet only ends the span.
        {"steady", packets({{"0.000", 4000}, {"0.500", 4000}, {"1.000", 4000}, {"1.500", 123456}}), 64},
        {"from a late start", packets({{"-0.021", 2000}, {"0.479", 2000}, {"0.979", 2000}}), 32},
        {"out of order", packets({{"1.000", 4000}, {"0.000", 4000}, {"0.500", 4000}}), 64},
        {"under half a second", packets({{"0.000", 4000}, {"0.400", 4000}}), 0},
        {"one packet", packets({{"0.000", 4000}}), 0},
        {"no time", packets({{"N/A", 4000}, {"N/A", 4000}}), 0},
        {"none of its own",
         json::array({{{"stream_index", 2}, {"pts_time", "0"}, {"size", "1"}},
                      {{"stream_index", 2}, {"pts_time", "9"}, {"size", "1"}}}),
         0},
        {"sizes no file has", packets({{"0", i64_max}, {"1", i64_max}, {"2", i64_max}}), 0},
        {"not a list", json::object(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(measured_audio_kbps(&c.packets, 1), c.kbps) << c.name;
    }
    // A missing packet list is treated like an empty one.
    EXPECT_EQ(measured_audio_kbps(nullptr, 1), 0);
}

}  // namespace
}  // namespace qb::media
