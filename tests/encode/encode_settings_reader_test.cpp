/*
 * Checks how encode settings, audio preferences, audio choices and track overrides are read from
 * JSON, and the exact words of each refusal. Most cases go through parse and read, which work on a
 * parsed value, so their errors carry no position. error_inside_preset reads straight from text
 * instead and does get line and column. Records can come as objects, matched by key, or as arrays,
 * matched by position, and many cases compare the two. The helpers turn each result into a string,
 * so success and failure fit in one table.
 */
#include "core/encode/encode_settings_reader.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/encode/encode_settings_writer.h"
#include "core/support/json_reader.h"
#include "core/support/json_writer.h"

namespace qb::encode {
namespace {

using nlohmann::json;

// A text that isn't JSON marks the test as failed but doesn't stop it: the caller goes on with a
// null value. The tables therefore need texts with valid syntax.
json parse(std::string_view text) {
    auto value = support::parse_json(text);
    EXPECT_TRUE(value) << text << ": " << (value ? "" : value.error().text());
    return value ? *value : json();
}

std::expected<EncodeSettings, std::string> read(std::string_view text) {
    return encode_settings_from_value(parse(text));
}

// Gives the word "read" on success, so a text that is wrongly accepted shows up as a plain
// mismatch.
std::string error_of(std::string_view text) {
    auto settings = read(text);
    return settings ? "read" : settings.error();
}

// The field's value as the value form writes it, or the read error.
std::string field_outcome(const std::expected<EncodeSettings, std::string>& settings, std::string_view field) {
    if (!settings) return settings.error();
    const json value = encode_settings_to_value(*settings);
    const auto member = value.find(std::string(field));
    // "(absent)" stands for a field the writer leaves out, as it does with an empty override map.
    return member == value.end() ? "(absent)" : support::to_json_text(*member);
}

// An array holding the defaults of the fields before `field`, then `element`.
std::string array_with(std::string_view field, std::string_view element) {
    const json defaults = encode_settings_to_value(default_encode_settings());
    std::string text = "[";
    for (const EncodeSettingsField& each : encode_settings_fields()) {
        // A name that matches no field never stops the loop, so the array then holds the defaults
        // of all fields before the element.
        if (each.name == field) break;
        const auto member = defaults.find(std::string(each.name));
        // The empty override map is missing from the written defaults, yet it still has a
        // position. Without the "{}" every later element would move up one place and be read as
        // the wrong field.
        text += member == defaults.end() ? "{}" : support::to_json_text(*member);
        text += ",";
    }
    return text + std::string(element) + "]";
}

TEST(EncodeSettingsReader, each_field_kind_takes_only_its_own_json_values) {
    struct Case {
        std::string field;
        std::string json;
        std::string outcome;
    };
    // Whole numbers up to 18446744073709551615 stay integers, so 9223372036854775808 is an integer
    // with an invalid value for i64. One past the unsigned limit becomes a floating point number
    // and fails by type instead. "-0", "1920.0" and "6e3" are floating point too, even though
    // their values are whole. A float field takes integers, rounded to the nearest double:
    // 9007199254740993 comes back as 9007199254740992.0.
    const Case cases[] = {
        // text
        {"container", R"("mp4")", R"("mp4")"},
        {"crop_rect", R"("")", R"("")"},
        {"container", "null", "invalid type: null, expected a string"},
        {"rotate", "90", "invalid type: integer `90`, expected a string"},
        {"rotate", R"("90")", R"("90")"},
        {"fps", "23.976", "invalid type: floating point `23.976`, expected a string"},
        {"container", "true", "invalid type: boolean `true`, expected a string"},
        {"anamorphic", "[]", "invalid type: sequence, expected a string"},
        {"encoder", "{}", "invalid type: map, expected a string"},
        // flag
        {"two_pass", "true", "true"},
        {"chapter_markers", "false", "false"},
        {"two_pass", "null", "invalid type: null, expected a boolean"},
        {"two_pass", "1", "invalid type: integer `1`, expected a boolean"},
        {"two_pass", "0", "invalid type: integer `0`, expected a boolean"},
        {"two_pass", R"("true")", "invalid type: string \"true\", expected a boolean"},
        {"allow_upscaling", "{}", "invalid type: map, expected a boolean"},
        // integer
        {"width", "-1", "-1"},
        {"width", "0", "0"},
        {"height", "9223372036854775807", "9223372036854775807"},
        {"bitrate", "-9223372036854775808", "-9223372036854775808"},
        {"width", "null", "invalid type: null, expected i64"},
        {"width", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"width", "18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
        {"width", "18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
        {"width", "-9223372036854775809", "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
        {"width", "1920.0", "invalid type: floating point `1920.0`, expected i64"},
        {"width", "5.5", "invalid type: floating point `5.5`, expected i64"},
        {"bitrate", "6e3", "invalid type: floating point `6000.0`, expected i64"},
        {"width", "-0", "invalid type: floating point `-0.0`, expected i64"},
        {"width", "1e16", "invalid type: floating point `1e+16`, expected i64"},
        {"width", "0.000001", "invalid type: floating point `1e-6`, expected i64"},
        {"width", "0.00001", "invalid type: floating point `0.00001`, expected i64"},
        {"width", R"("1920")", "invalid type: string \"1920\", expected i64"},
        {"width", "true", "invalid type: boolean `true`, expected i64"},
        // float
        {"quality", "22", "22.0"},
        {"quality", "-5", "-5.0"},
        {"quality", "20.5", "20.5"},
        {"quality", "-0", "-0.0"},
        {"quality", "9007199254740993", "9007199254740992.0"},
        {"quality", "18446744073709551615", "1.8446744073709552e+19"},
        {"quality", "null", "invalid type: null, expected f64"},
        {"quality", R"("22")", "invalid type: string \"22\", expected f64"},
        {"quality", "false", "invalid type: boolean `false`, expected f64"},
        // nested records
        {"audio_preferences", "true", "invalid type: boolean `true`, expected struct AudioPreferences"},
        {"audio_preferences", "null", "invalid type: null, expected struct AudioPreferences"},
        {"audio_track_overrides", "[]", "invalid type: sequence, expected a map"},
        {"audio_track_overrides", "null", "invalid type: null, expected a map"},
        {"audio_track_overrides", "{}", "(absent)"},
    };
    for (const Case& c : cases) {
        const std::string object = "{\"" + c.field + "\": " + c.json + "}";
        EXPECT_EQ(field_outcome(read(object), c.field), c.outcome) << object;
        // The same value is tried again by position, behind the defaults of the fields before it.
        // Both forms must give the same outcome, with the same words.
        const std::string array = array_with(c.field, c.json);
        EXPECT_EQ(field_outcome(read(array), c.field), c.outcome) << c.field << " in an array: " << c.json;
    }
}

TEST(EncodeSettingsReader, an_empty_object_or_array_reads_as_the_defaults) {
    EXPECT_EQ(read("{}"), default_encode_settings());
    // Positions missing from the end of an array keep their defaults, so no elements at all means
    // all defaults.
    EXPECT_EQ(read("[]"), default_encode_settings());
}

TEST(EncodeSettingsReader, a_full_array_gives_every_field_and_a_longer_one_is_refused) {
    std::string elements;
    // Fifty is the number of fields: the array of 50 defaults below is accepted, and one with 51
    // elements is refused.
    for (int i = 0; i < 50; ++i) {
        elements += i == 0 ? "" : ",";
        elements += R"("x")";
    }
    // Every position of the wrong kind fails on the first flag (position 1).
    EXPECT_EQ(error_of("[" + elements + "]"), "invalid type: string \"x\", expected a boolean");

    const std::string full = array_with("(none)", R"("last")");  // 50 defaults, then one more
    EXPECT_EQ(error_of(full), "invalid length 51, expected fewer elements in array");
    // Cutting at the last comma takes off just the extra element, because "last" has no comma in
    // it.
    const std::string fifty = full.substr(0, full.rfind(',')) + "]";
    EXPECT_EQ(read(fifty), default_encode_settings());

    // A refused element among the first 50 is reported rather than the length.
    std::string bad = full;
    // Character 0 is the bracket and characters 1 to 5 are the text "mkv" with its quotes. The
    // spaces after the 5 fill the same width and mean nothing in JSON.
    bad.replace(1, 5, "5    ");  // "mkv" -> 5
    EXPECT_EQ(error_of(bad), "invalid type: integer `5`, expected a string");
}

TEST(EncodeSettingsReader, a_short_array_sets_a_leading_run_of_fields) {
    // The first three positions are container, web_optimized and align_av_start, as the expected
    // record shows. Reordering the fields would change what such arrays mean.
    auto settings = read(R"(["mp4", true, false])");
    ASSERT_TRUE(settings);
    EncodeSettings expected = default_encode_settings();
    expected.container = "mp4";
    expected.web_optimized = true;
    expected.align_av_start = false;
    EXPECT_EQ(*settings, expected);
    // Null doesn't stand for "use the default" in an array; it is refused like any other wrong
    // type.
    EXPECT_EQ(error_of(R"(["mkv", null])"), "invalid type: null, expected a boolean");
}

TEST(EncodeSettingsReader, of_several_refused_members_the_one_whose_key_sorts_first_is_reported) {
    // The parsed object holds its members sorted by key, so the order in the text has no effect:
    // container comes before width although it was written second.
    EXPECT_EQ(error_of(R"({"width": "x", "container": 5})"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(error_of(R"({"fps_mode": 2, "fps": 1})"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(error_of(R"({"width": "b", "bitrate": "a"})"), "invalid type: string \"a\", expected i64");
    // A name that is the beginning of another sorts before it, so denoise is read first and its 3
    // is the value reported.
    EXPECT_EQ(error_of(R"({"denoise_tune": 1, "denoise_custom": 2, "denoise": 3})"),
              "invalid type: integer `3`, expected a string");
}

TEST(EncodeSettingsReader, keys_that_only_resemble_a_field_are_skipped) {
    // Case, spaces and dashes all count when keys are compared. The values under these keys are
    // never checked against a field's type, which is why null under "container " does no harm.
    EXPECT_EQ(read(R"({"Width": "x", "container ": null, " width": 1, "fps-mode": [], "": {}, "0": 1,
                       "widths": true, "fps_modes": null, "audio": {"x": [null]}})"),
              default_encode_settings());
}

TEST(EncodeSettingsReader, values_that_are_not_settings_are_refused) {
    EXPECT_EQ(error_of("null"), "invalid type: null, expected struct EncodeSettings");
    EXPECT_EQ(error_of("5"), "invalid type: integer `5`, expected struct EncodeSettings");
    EXPECT_EQ(error_of(R"("abc")"), "invalid type: string \"abc\", expected struct EncodeSettings");
    EXPECT_EQ(error_of("true"), "invalid type: boolean `true`, expected struct EncodeSettings");
}

TEST(EncodeSettingsReader, anamorphic_loose_reads_as_auto_in_objects_only) {
    // Only the exact lowercase "loose" is changed. "Loose" is kept as it stands, and so is "loose"
    // itself when it comes by position, as the last check shows.
    EXPECT_EQ(field_outcome(read(R"({"anamorphic": "loose"})"), "anamorphic"), R"("auto")");
    EXPECT_EQ(field_outcome(read(R"({"anamorphic": "Loose"})"), "anamorphic"), R"("Loose")");
    EXPECT_EQ(field_outcome(read(R"({"anamorphic": "off"})"), "anamorphic"), R"("off")");
    EXPECT_EQ(error_of(R"({"anamorphic": 5})"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(field_outcome(read(array_with("anamorphic", R"("loose")")), "anamorphic"), R"("loose")");
}

TEST(EncodeSettingsReader, a_settings_text_keeps_the_later_of_two_equal_members) {
    // Goes in as text and not through read(), so the reader itself meets the repeated key. For
    // settings the later value wins, while a repeated key in a preset or in the store refuses the
    // file.
    auto settings = parse_encode_settings_json(R"({"encoder": "x264", "encoder": "x265"})");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->encoder, "x265");
}

TEST(EncodeSettingsReader, audio_preferences_fill_missing_layouts_from_their_own_defaults) {
    // "Mono" differs in case from the real key, so its 5 is skipped and not refused.
    auto settings = read(R"({"audio_preferences": {"stereo": {"encoder": "aac"}, "Mono": 5, "other": [1]}})");
    ASSERT_TRUE(settings);
    AudioPreferences expected = default_audio_preferences();
    // A layout that is given starts from the defaults of a plain audio choice, so only the encoder
    // comes from the text, and "keep" and "160" are filled in. Layouts that aren't given keep the
    // defaults of the whole preferences record.
    expected.stereo = new_audio_choice("aac", "keep", "160");
    EXPECT_EQ(settings->audio_preferences, expected);
}

TEST(EncodeSettingsReader, audio_preferences_as_an_array_take_layouts_by_position) {
    // The first position is surround_7_1 and the second surround_5_1. The two positions left out
    // keep their layout defaults, whereas the "{}" in the first replaces its layout's default with
    // a plain choice.
    auto preferences = read_audio_preferences(parse(R"([{}, ["aac", "stereo"]])"));
    ASSERT_TRUE(preferences);
    AudioPreferences expected = default_audio_preferences();
    expected.surround_7_1 = new_audio_choice("copy", "keep", "160");  // the record default, not the layout's
    expected.surround_5_1 = new_audio_choice("aac", "stereo", "160");
    EXPECT_EQ(*preferences, expected);
    EXPECT_EQ(read_audio_preferences(parse("[]")), default_audio_preferences());
}

TEST(EncodeSettingsReader, audio_preferences_and_choices_refuse_what_they_cannot_hold) {
    struct Case {
        std::string preferences;
        std::string error;
    };
    // There are four layouts and six fields in a choice. Elements within those counts are read
    // first, so a wrong one is reported before the length: null in second place wins over five
    // elements. Elements past the end are only counted, so a 5 in fifth place still gives the
    // length error. In objects the key that sorts first decides, so bitrate is reported before
    // encoder, and mono before surround_7_1.
    const Case cases[] = {
        {"[{}, {}, {}, {}, {}]", "invalid length 5, expected fewer elements in array"},
        {"[{}, {}, {}, {}, 5]", "invalid length 5, expected fewer elements in array"},
        {"[{}, null, {}, {}, {}]", "invalid type: null, expected struct AudioChoice"},
        {R"({"stereo": null})", "invalid type: null, expected struct AudioChoice"},
        {R"({"mono": "aac"})", "invalid type: string \"aac\", expected struct AudioChoice"},
        {R"({"mono": {"encoder": null}})", "invalid type: null, expected a string"},
        {R"({"mono": {"gain": 3}})", "invalid type: integer `3`, expected a string"},
        {R"({"mono": {"samplerate": 48000}})", "invalid type: integer `48000`, expected a string"},
        {R"({"mono": ["aac", "stereo", "192", "48000", null, "1", "extra"]})",
         "invalid length 7, expected fewer elements in array"},
        {R"({"mono": ["aac", 2, "192", "48000", null, "1", "extra"]})", "invalid type: integer `2`, expected a string"},
        {R"({"mono": {"encoder": 1, "bitrate": 2}})", "invalid type: integer `2`, expected a string"},
        {R"({"surround_7_1": {"encoder": 1}, "mono": {"encoder": 2}})", "invalid type: integer `2`, expected a string"},
        {"5", "invalid type: integer `5`, expected struct AudioPreferences"},
    };
    for (const Case& c : cases) {
        auto preferences = read_audio_preferences(parse(c.preferences));
        ASSERT_FALSE(preferences) << c.preferences;
        EXPECT_EQ(preferences.error().text(), c.error) << c.preferences;
    }
}

TEST(EncodeSettingsReader, audio_choice_optionals_are_absent_when_null_or_missing) {
    auto missing = read_audio_choice(parse(R"({"encoder": "aac"})"));
    auto null = read_audio_choice(parse(R"({"encoder": "aac", "samplerate": null, "extra": 1})"));
    ASSERT_TRUE(missing && null);
    EXPECT_EQ(*missing, *null);
    // Null is taken here because the field is optional. The same null for encoder is refused, as
    // that must be a string.
    EXPECT_FALSE(null->samplerate);

    auto empty = read_audio_choice(parse(R"({"samplerate": ""})"));
    ASSERT_TRUE(empty);
    // An empty string is a value of its own and isn't turned into an absent one.
    EXPECT_EQ(empty->samplerate, std::optional<std::string>(""));

    // The null in fifth place holds the position open, so that "1" lands in drc and not one field
    // earlier.
    auto positional = read_audio_choice(parse(R"(["aac", "stereo", "192", "48000", null, "1"])"));
    ASSERT_TRUE(positional);
    AudioChoice expected = new_audio_choice("aac", "stereo", "192");
    expected.samplerate = "48000";
    expected.drc = "1";
    EXPECT_EQ(*positional, expected);
    EXPECT_EQ(read_audio_choice(parse("[]")), AudioChoice{});
}

TEST(EncodeSettingsReader, audio_choice_keys_are_matched_byte_for_byte) {
    EXPECT_EQ(audio_choice_field_id("encoder"), AudioChoiceField::Encoder);
    EXPECT_EQ(audio_choice_field_id("samplerate"), AudioChoiceField::Samplerate);
    EXPECT_EQ(audio_choice_field_id("drc"), AudioChoiceField::Drc);
    // A key with no id isn't an error by itself: an unknown member of a choice is skipped, as
    // "extra" is in the case above.
    EXPECT_EQ(audio_choice_field_id("Encoder"), std::nullopt);
    EXPECT_EQ(audio_choice_field_id("drc "), std::nullopt);
    EXPECT_EQ(audio_choice_field_id(""), std::nullopt);
}

// Sets the key directly in a JSON object, so unusual keys need no escaping. The result is the
// index that was read or the error text, and "?" would show that the map doesn't hold exactly one
// entry.
std::string override_outcome(std::string_view key) {
    json overrides = json::object();
    overrides[std::string(key)] = json::object();
    auto read = read_audio_track_overrides(std::move(overrides));
    if (!read) return read.error().text();
    return read->size() == 1 ? std::to_string(read->begin()->first) : "?";
}

TEST(EncodeSettingsReader, override_keys_must_be_exactly_the_decimal_text_of_an_i64) {
    struct Case {
        std::string key;
        std::string outcome;
    };
    const std::string not_a_number = "invalid value: expected key to be a number in quotes";
    // Positions count within the key itself, so the 19 digits of 9223372036854775808 fail at
    // column 19. Text left over after a whole number, as in "1x", gives the general message. With
    // "1.5x" the floating point number is refused first, at column 3, before the x matters. A
    // minus sign starts a number, so "-x" is an invalid number, while "a" and "+1" don't count as
    // numbers at all.
    const Case cases[] = {
        {"0", "0"},
        {"2", "2"},
        {"-1", "-1"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775807", "9223372036854775807"},
        {"", not_a_number},
        {"a", not_a_number},
        {" 1", not_a_number},
        {"+1", not_a_number},
        {"1 ", not_a_number},
        {"1x", not_a_number},
        {"12a", not_a_number},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1.5", "invalid type: floating point `1.5`, expected i64 at line 1 column 3"},
        {"1.5x", "invalid type: floating point `1.5`, expected i64 at line 1 column 3"},
        {"1e3", "invalid type: floating point `1000.0`, expected i64 at line 1 column 3"},
        {"-0", "invalid type: floating point `-0.0`, expected i64 at line 1 column 2"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20"},
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected i64 at line 1 column 20"},
        {"-9223372036854775809",
         "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 20"},
        {"1e400", "number out of range at line 1 column 5"},
    };
    for (const Case& c : cases) EXPECT_EQ(override_outcome(c.key), c.outcome) << '"' << c.key << '"';
}

TEST(EncodeSettingsReader, overrides_are_read_in_key_byte_order_and_held_in_index_order) {
    // Sorted as text the keys run "-1", "10", "2", but the map is ordered by number: -1, 2, 10.
    // Code that walks the overrides meets track 2 before track 10.
    auto overrides = read_audio_track_overrides(parse(R"({"10": {"encoder": "aac"}, "2": [], "-1": {}})"));
    ASSERT_TRUE(overrides);
    ASSERT_EQ(overrides->size(), 3u);
    auto it = overrides->begin();
    EXPECT_EQ(it->first, -1);
    EXPECT_EQ((++it)->first, 2);
    EXPECT_EQ((++it)->first, 10);
    // The choice stays with its own index although the two orders differ.
    EXPECT_EQ(it->second.encoder, "aac");

    // "1" sorts before "b": its refused value is reported, not the bad key.
    auto refused = read_audio_track_overrides(parse(R"({"b": {}, "1": 5})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "invalid type: integer `5`, expected struct AudioChoice");
    EXPECT_EQ(read_audio_track_overrides(parse("{}")), AudioTrackOverrides{});
}

// A settings value inside an enclosing record, as stored presets hold it.
std::string error_inside_preset(std::string_view text) {
    // The reader moves forward through the text, so read_encode_settings starts exactly where the
    // loop leaves it, right behind the "settings" key.
    support::JsonTextReader reader(text);
    if (!reader.begin_object("struct StoredEncodePreset")) return "no object";
    for (;;) {
        auto key = reader.next_key();
        if (!key) return key.error().text();
        // A key result that succeeds but is empty marks the end of the object.
        if (!*key) return "no settings";
        // The value of another key isn't read here; asking for the next key passes over it. The
        // first text below depends on this, with "name" standing before the settings.
        if (**key != "settings") continue;
        auto settings = read_encode_settings(reader);
        return settings ? "read" : settings.error().text();
    }
}

TEST(EncodeSettingsReader, errors_inside_a_preset_text_carry_the_position_after_the_settings_value) {
    // Column 40 is the brace that closes the settings object, not the 1.5, which ends at column
    // 39. The value is read to its end before the type error gets its position.
    EXPECT_EQ(error_inside_preset(R"({"name": "x", "settings": {"width": 1.5}, "id": "y"})"),
              "invalid type: floating point `1.5`, expected i64 at line 1 column 40");
    EXPECT_EQ(error_inside_preset("{\"settings\":\n  [\"mkv\", 1]\n}"),
              "invalid type: integer `1`, expected a boolean at line 2 column 12");
    // A syntax error keeps the place where the syntax broke.
    EXPECT_EQ(error_inside_preset(R"({"settings": {"width": 01}})"), "invalid number at line 1 column 25");
    // An override key error keeps its place inside the key.
    EXPECT_EQ(error_inside_preset(R"({"settings": {"audio_track_overrides": {"01": {}}}})"),
              "invalid number at line 1 column 2");
    EXPECT_EQ(error_inside_preset(R"({"settings": {"container": "mp4"}})"), "read");
}

}  // namespace
}  // namespace qb::encode
