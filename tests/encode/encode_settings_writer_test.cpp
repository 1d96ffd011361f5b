/*
 * Checks that encode settings become JSON text and a JSON value without loss, and that the reader
 * accepts that output again. Expected strings are compared byte for byte, so a changed member
 * name, order, default or number format fails here. The tests draw on three builders: the default
 * record, one with track overrides, and a list of samples that includes both. The round-trip test
 * sends each sample through compact text, the value form and pretty text. The last two tests leave
 * the writer and check the bit rate conversion and the field table.
 */
#include "core/encode/encode_settings_writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/encode/encode_settings_reader.h"
#include "core/support/json_writer.h"

namespace qb::encode {
namespace {

using nlohmann::json;

// The writer appends to the string it is given, so starting from an empty one yields the record's
// text alone.
std::string compact(const EncodeSettings& settings) {
    std::string text;
    write_encode_settings_json(settings, text);
    return text;
}

// Adjacent raw literals join into one line with no spaces between members. There is no
// audio_track_overrides member between audio_preferences and audio_fallback, because an empty
// override map is left out, and the quality keeps its fraction as 22.0.
const char* const default_compact =
    R"({"container":"mkv","web_optimized":false,"align_av_start":true,"width":0,"height":0,)"
    R"("resolution_limit":"none","allow_upscaling":false,"anamorphic":"auto","crop_mode":"auto",)"
    R"("crop_rect":"","rotate":"0","pad_mode":"none","detelecine":"off","detelecine_custom":"",)"
    R"("interlace_detect":"off","interlace_detect_custom":"","deinterlace":"off","denoise":"off",)"
    R"("denoise_preset":"medium","denoise_custom":"","denoise_tune":"none","sharpen":"off",)"
    R"("deblock":"off","grayscale":false,"encoder":"x264","vpreset":"medium","tune":"none",)"
    R"("profile":"auto","level":"auto","bit_depth":"8","quality_mode":"quality","quality":22.0,)"
    R"("bitrate":6000,"two_pass":false,"turbo_first":false,"color_range":"auto","fps_mode":"cfr",)"
    R"("fps":"same","extra_options":"","audio_preferences":{)"
    R"("surround_7_1":{"encoder":"copy","channels":"keep","bitrate":"512"},)"
    R"("surround_5_1":{"encoder":"copy","channels":"keep","bitrate":"384"},)"
    R"("stereo":{"encoder":"copy","channels":"keep","bitrate":"160"},)"
    R"("mono":{"encoder":"copy","channels":"keep","bitrate":"96"}},)"
    R"("audio_fallback":"ac3","samplerate":"auto","gain":"0","drc":"0","keep_lossy_audio":false,)"
    R"("sub_burn_in":"none","sub_forced_only":false,"sub_default_track":"first-kept","chapter_markers":true})";

TEST(EncodeSettingsWriter, the_default_record_is_written_compact_in_declaration_order) {
    EXPECT_EQ(compact(default_encode_settings()), default_compact);
}

// The writer also has to work in the middle of an object someone else opened: write_settings_field
// adds the "settings" key itself, and its members are indented one level deeper than the name
// beside it.
TEST(EncodeSettingsWriter, the_default_record_is_written_pretty_inside_a_preset_record) {
    std::string text;
    support::JsonWriter writer(text, support::JsonStyle::Pretty);
    writer.begin_object();
    writer.string_member("name", "Mine");
    write_settings_field(writer, default_encode_settings());
    writer.end_object();
    EXPECT_EQ(text, R"({
  "name": "Mine",
  "settings": {
    "container": "mkv",
    "web_optimized": false,
    "align_av_start": true,
    "width": 0,
    "height": 0,
    "resolution_limit": "none",
    "allow_upscaling": false,
    "anamorphic": "auto",
    "crop_mode": "auto",
    "crop_rect": "",
    "rotate": "0",
    "pad_mode": "none",
    "detelecine": "off",
    "detelecine_custom": "",
    "interlace_detect": "off",
    "interlace_detect_custom": "",
    "deinterlace": "off",
    "denoise": "off",
    "denoise_preset": "medium",
    "denoise_custom": "",
    "denoise_tune": "none",
    "sharpen": "off",
    "deblock": "off",
    "grayscale": false,
    "encoder": "x264",
    "vpreset": "medium",
    "tune": "none",
    "profile": "auto",
    "level": "auto",
    "bit_depth": "8",
    "quality_mode": "quality",
    "quality": 22.0,
    "bitrate": 6000,
    "two_pass": false,
    "turbo_first": false,
    "color_range": "auto",
    "fps_mode": "cfr",
    "fps": "same",
    "extra_options": "",
    "audio_preferences": {
      "surround_7_1": {
        "encoder": "copy",
        "channels": "keep",
        "bitrate": "512"
      },
      "surround_5_1": {
        "encoder": "copy",
        "channels": "keep",
        "bitrate": "384"
      },
      "stereo": {
        "encoder": "copy",
        "channels": "keep",
        "bitrate": "160"
      },
      "mono": {
        "encoder": "copy",
        "channels": "keep",
        "bitrate": "96"
      }
    },
    "audio_fallback": "ac3",
    "samplerate": "auto",
    "gain": "0",
    "drc": "0",
    "keep_lossy_audio": false,
    "sub_burn_in": "none",
    "sub_forced_only": false,
    "sub_default_track": "first-kept",
    "chapter_markers": true
  }
})");
}

// Keys go in as 10, -1, 2, so no test can pass merely because insertion order was kept. Track 10
// has no optional member set, track -1 has only a gain, and track 2 has all three. The gain of
// track 2 is present but empty, which must stay distinct from absent.
EncodeSettings with_overrides() {
    EncodeSettings settings = default_encode_settings();
    settings.audio_track_overrides[10] = new_audio_choice("aac", "stereo", "192");
    AudioChoice gain_only = new_audio_choice("copy", "keep", "160");
    gain_only.gain = "-3";
    settings.audio_track_overrides[-1] = gain_only;
    AudioChoice all = new_audio_choice("opus", "5point1", "256");
    all.samplerate = "48000";
    all.gain = "";
    all.drc = "1.5";
    settings.audio_track_overrides[2] = all;
    return settings;
}

// Text output sorts the tracks as numbers: -1, 2, 10. An optional that holds an empty string is
// still written, as "gain":"" for track 2, while an unset one leaves no member at all.
TEST(EncodeSettingsWriter, overrides_are_written_in_numeric_order_with_present_optionals_only) {
    const std::string text = compact(with_overrides());
    const std::string expected_overrides =
        R"("audio_track_overrides":{)"
        R"("-1":{"encoder":"copy","channels":"keep","bitrate":"160","gain":"-3"},)"
        R"("2":{"encoder":"opus","channels":"5point1","bitrate":"256","samplerate":"48000","gain":"","drc":"1.5"},)"
        R"("10":{"encoder":"aac","channels":"stereo","bitrate":"192"}},"audio_fallback")";
    // The end of the mono entry in front and audio_fallback behind pin the place of the overrides
    // as well as their content.
    EXPECT_NE(text.find(R"("bitrate":"96"}},)" + expected_overrides), std::string::npos) << text;
    EXPECT_EQ(std::string(default_compact).find("audio_track_overrides"), std::string::npos);
}

// nlohmann::json keeps object members sorted by key, so the value form cannot show declaration
// order. That is why its first key is align_av_start and not container.
TEST(EncodeSettingsWriter, the_value_form_holds_the_same_members_by_name) {
    const json defaults = encode_settings_to_value(default_encode_settings());
    // One fewer than the fifty table fields, since the default record has no overrides to write;
    // the record with overrides below gives the full 50.
    EXPECT_EQ(defaults.size(), 49u);
    EXPECT_EQ(defaults.begin().key(), "align_av_start");
    // A whole quality such as 22 must remain a float in the value form, or its text would become
    // 22 and differ from what the direct writer produces.
    EXPECT_EQ(defaults.at("quality").type(), json::value_t::number_float);
    EXPECT_EQ(support::to_json_text(defaults.at("quality")), "22.0");
    EXPECT_EQ(defaults.at("bitrate"), json(6000u));

    const json value = encode_settings_to_value(with_overrides());
    EXPECT_EQ(value.size(), 50u);
    std::vector<std::string> names;
    for (const auto& [name, choice] : value.at("audio_track_overrides").items()) names.push_back(name);
    // Keys compare as strings here, so "10" comes before "2", unlike the numeric order of the text
    // form.
    EXPECT_EQ(names, (std::vector<std::string>{"-1", "10", "2"}));
    EXPECT_FALSE(value.at("audio_track_overrides").at("-1").contains("samplerate"));
    EXPECT_EQ(value.at("audio_track_overrides").at("2").at("gain"), json(""));
}

// JSON has no NaN or infinity, so both forms write null instead. The reader wants a number there
// and rejects the record, which makes this the one kind of record here that does not round trip.
TEST(EncodeSettingsWriter, a_quality_that_is_not_finite_is_written_null_and_refused_on_reading) {
    EncodeSettings settings = default_encode_settings();
    settings.quality = std::numeric_limits<double>::quiet_NaN();
    const std::string text = compact(settings);
    EXPECT_NE(text.find(R"("quality":null,)"), std::string::npos);
    EXPECT_TRUE(encode_settings_to_value(settings).at("quality").is_null());
    auto back = parse_encode_settings_json(text);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message, "invalid type: null, expected f64");
    settings.quality = -INFINITY;
    EXPECT_TRUE(encode_settings_to_value(settings).at("quality").is_null());
}

// The order matters: another test picks the third record by its index, 2, so new samples belong at
// the end.
std::vector<EncodeSettings> sample_records() {
    std::vector<EncodeSettings> records;
    records.push_back(default_encode_settings());
    records.push_back(with_overrides());
    EncodeSettings odd = default_encode_settings();
    odd.container = "mp4";
    odd.crop_rect = "1920:800:0:140";
    // Mixes characters that need escaping (quotes, backslash, newline, tab, a control byte) with
    // two- and four-byte UTF-8 sequences. The space after \x01 also ends the hex escape, which
    // would otherwise swallow the c and a of caf.
    odd.extra_options = "say \"hi\"\\path\n\ttab \x01 caf\xC3\xA9 \xF0\x9F\x98\x80";
    odd.width = std::numeric_limits<std::int64_t>::min();
    odd.height = std::numeric_limits<std::int64_t>::max();
    odd.bitrate = -1;
    odd.quality = 20.5;
    odd.two_pass = true;
    odd.chapter_markers = false;
    odd.audio_preferences.mono.drc = "2";
    // Map keys become JSON member names, so the smallest 64-bit integer has to survive being
    // turned into a string and parsed back.
    odd.audio_track_overrides[std::numeric_limits<std::int64_t>::min()] = AudioChoice{};
    records.push_back(odd);
    EncodeSettings tiny = default_encode_settings();
    // Equality after the round trip is exact, so the digits written for a very small number must
    // restore the same double.
    tiny.quality = 1e-7;
    tiny.encoder = "";
    records.push_back(tiny);
    return records;
}

// Comparing the records shows that reading restores the fields; writing the parsed record again
// and comparing the text shows that the output is stable too.
TEST(EncodeSettingsWriter, records_survive_text_and_value_round_trips) {
    for (const EncodeSettings& record : sample_records()) {
        const std::string text = compact(record);
        auto from_text = parse_encode_settings_json(text);
        ASSERT_TRUE(from_text) << text << "\n" << from_text.error().text();
        EXPECT_EQ(*from_text, record);
        EXPECT_EQ(compact(*from_text), text);

        auto from_value = encode_settings_from_value(encode_settings_to_value(record));
        ASSERT_TRUE(from_value) << from_value.error();
        EXPECT_EQ(*from_value, record);

        std::string pretty;
        support::JsonWriter writer(pretty, support::JsonStyle::Pretty);
        write_encode_settings(writer, record);
        auto from_pretty = parse_encode_settings_json(pretty);
        ASSERT_TRUE(from_pretty) << pretty;
        EXPECT_EQ(*from_pretty, record);
    }
}

TEST(EncodeSettingsWriter, extreme_integers_and_escapes_are_written_in_full) {
    const std::string text = compact(sample_records()[2]);
    // The minimum has no positive counterpart in 64 bits, so code that negates before printing
    // digits would overflow on it.
    EXPECT_NE(text.find(R"("width":-9223372036854775808,"height":9223372036854775807)"), std::string::npos);
    EXPECT_NE(text.find(R"("extra_options":"say \"hi\"\\path\n\ttab \u0001 caf)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("quality":20.5,"bitrate":-1)"), std::string::npos);
}

TEST(EncodeSettingsWriter, writing_appends_and_repeats_byte_for_byte) {
    std::string buffer = "[";
    write_encode_settings_json(with_overrides(), buffer);
    // Copied before the second write, without the opening bracket, so that it holds exactly one
    // record to compare with.
    const std::string once = buffer.substr(1);
    buffer += ",";
    write_encode_settings_json(with_overrides(), buffer);
    EXPECT_EQ(buffer, "[" + once + "," + once);
}

// The setting is in thousands of bits: 6000 gives 6,000,000. Multiplying either extreme by 1000
// would overflow, so the result stops at the limit on the same side; half the minimum is still far
// too large in magnitude.
TEST(EncodeSettings, the_bitrate_in_bits_per_second_saturates) {
    EncodeSettings settings = default_encode_settings();
    EXPECT_EQ(video_bits_per_second(settings), 6'000'000);
    settings.bitrate = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(video_bits_per_second(settings), std::numeric_limits<std::int64_t>::max());
    settings.bitrate = std::numeric_limits<std::int64_t>::min() / 2;
    EXPECT_EQ(video_bits_per_second(settings), std::numeric_limits<std::int64_t>::min());
}

TEST(EncodeSettings, the_field_table_lists_fifty_fields_of_the_stated_kinds) {
    const auto fields = encode_settings_fields();
    ASSERT_EQ(fields.size(), 50u);
    int counts[6] = {};
    // The kind is counted by its index, and the array has six slots, so an additional kind needs a
    // larger array.
    for (const EncodeSettingsField& field : fields) ++counts[field.kind.index()];
    // These four kinds make 48 fields. The other two are the audio entries at positions 39 and 40,
    // which have structures of their own.
    EXPECT_EQ(counts[0], 35);  // texts
    EXPECT_EQ(counts[1], 9);   // flags
    EXPECT_EQ(counts[2], 3);   // integers
    EXPECT_EQ(counts[3], 1);   // float
    EXPECT_EQ(fields[39].name, "audio_preferences");
    EXPECT_EQ(fields[40].name, "audio_track_overrides");
    EXPECT_EQ(fields[49].name, "chapter_markers");
}

}  // namespace
}  // namespace qb::encode
