/*
 * Pins the built-in presets to a table written out in this test, entry by entry and in order, so
 * that a change to the catalogue or to the default settings it builds on has to be made here too.
 * The expected record starts from the defaults and takes over the table's fields before it is
 * compared as a whole. The other tests check what callers build on: equal lists from repeated
 * calls, unbroken groups, exact lookup by id, and settings that survive writing and reading.
 */
#include "core/encode/preset_catalogue.h"

#include <gtest/gtest.h>

#include "core/encode/encode_preset_files.h"
#include "core/encode/encode_settings_reader.h"
#include "core/encode/encode_settings_writer.h"

namespace qb::encode {
namespace {

// The choices stand in the order 7.1, 5.1, stereo, mono. Only 7.1 is mixed down, to 5.1; the other
// layouts are kept at falling bitrates.
AudioPreferences standard_aac() {
    return {new_audio_choice("aac", "5point1", "384"), new_audio_choice("aac", "keep", "384"),
            new_audio_choice("aac", "keep", "192"), new_audio_choice("aac", "keep", "96")};
}
// AC3 carries at most 5.1 channels, so 7.1 has to be mixed down here, and 640 kb/s is the format's
// highest usual rate. Stereo and mono go to AAC instead.
AudioPreferences compatible() {
    return {new_audio_choice("ac3", "5point1", "640"), new_audio_choice("ac3", "keep", "640"),
            new_audio_choice("aac", "keep", "192"), new_audio_choice("aac", "keep", "96")};
}

// The whole record each entry must hold: the defaults with these fields set.
struct Expected {
    std::string_view id, name, group;
    std::string_view resolution_limit, encoder, vpreset, bit_depth;
    double quality;
    bool keep_lossy_audio;
    AudioPreferences audio;
    // Changes beyond the columns above. The default does nothing, so a row can leave it out and
    // the test can call it without a check; calling an empty std::function would throw.
    std::function<void(EncodeSettings&)> further = [](EncodeSettings&) {};
};

std::vector<Expected> expected_catalogue() {
    // These two sets come from the library's own functions, so the rows using them check which set
    // a preset picks, not the values in it. The AAC and compatible sets are spelled out above and
    // are checked value by value.
    const AudioPreferences original = default_audio_preferences();
    const AudioPreferences lean = lean_aac_audio_preferences();
    return {
        {"1080p-balanced", "1080p Balanced", "HD", "1080p", "x265", "medium", "10", 20.0, true, standard_aac()},
        {"1080p-high-quality", "1080p High Quality", "HD", "1080p", "x265", "medium", "10", 18.0, false, original},
        {"1080p-small", "1080p Small", "HD", "1080p", "x265", "medium", "10", 22.0, true, lean},
        {"720p-compact", "720p Compact", "HD", "720p", "x265", "medium", "10", 22.0, true, lean},
        {"4k-hdr", "4K HDR", "4K", "none", "x265", "fast", "10", 22.0, false, original},
        {"4k-hdr-high-quality", "4K HDR High Quality", "4K", "none", "x265", "fast", "10", 20.0, false, original},
        {"grainy-film", "Grainy Source", "Special sources", "1080p", "x265", "medium", "10", 22.0, true, standard_aac(),
         [](EncodeSettings& s) {
             s.denoise = "nlmeans";
             s.denoise_preset = "ultralight";
             s.denoise_tune = "film";
         }},
        {"animation", "Animation", "Special sources", "1080p", "x265", "medium", "10", 20.0, true, standard_aac(),
         [](EncodeSettings& s) { s.tune = "animation"; }},
        {"dvd-sd", "SD & Interlaced", "Special sources", "none", "x265", "slow", "10", 20.0, false, original,
         [](EncodeSettings& s) {
             s.interlace_detect = "default";
             s.deinterlace = "bwdif_frame";
             s.fps_mode = "vfr";
         }},
        {"av1-smallest", "Smallest (AV1)", "Playback & tracks", "1080p", "svtav1", "medium", "10", 26.0, true,
         standard_aac()},
        {"h264-compatible", "Compatible (H.264)", "Playback & tracks", "1080p", "x264", "slow", "8", 20.0, false,
         compatible()},
        {"keep-video-shrink-audio", "Keep Video, Shrink Audio", "Playback & tracks", "none", "copy", "medium", "10",
         20.0, true, standard_aac(), [](EncodeSettings& s) { s.crop_mode = "off"; }},
    };
}

TEST(BuiltinEncodePresets, the_twelve_entries_hold_exactly_the_catalogue_settings_in_order) {
    const auto presets = builtin_encode_presets();
    const auto expected = expected_catalogue();
    // Stops the test on a wrong count, because the loop uses the same index for both lists. The
    // expected table has twelve rows too; a new preset needs a row at the same position and a new
    // count here.
    ASSERT_EQ(presets.size(), 12u);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const Expected& e = expected[i];
        // Starting from the defaults means that a preset which also alters a field not named in
        // its row fails the whole-record comparison below.
        EncodeSettings want = default_encode_settings();
        want.resolution_limit = e.resolution_limit;
        want.encoder = e.encoder;
        want.vpreset = e.vpreset;
        want.bit_depth = e.bit_depth;
        want.quality = e.quality;
        want.keep_lossy_audio = e.keep_lossy_audio;
        want.audio_preferences = e.audio;
        // Runs after the common columns are set, so a row's own change has the last word.
        e.further(want);
        EXPECT_EQ(presets[i].id, e.id) << i;
        EXPECT_EQ(presets[i].name, e.name) << e.id;
        EXPECT_EQ(presets[i].group, e.group) << e.id;
        EXPECT_FALSE(presets[i].description.empty()) << e.id;
        EXPECT_FALSE(presets[i].id.starts_with("custom-")) << e.id;
        EXPECT_TRUE(presets[i].settings == want) << e.id;
    }
    // The constant has to name the entry that stands first, so reordering the catalogue means
    // changing it as well.
    EXPECT_EQ(presets.front().id, first_builtin_encode_preset_id);
    // Two descriptions are compared word for word, by position; the others only have to be
    // non-empty. Index 10 is "h264-compatible".
    EXPECT_EQ(presets[0].description,
              "The everyday choice for high-definition video: H.265 at RF 20 and AAC audio. Also brings 4K video "
              "down to 1080p, keeping HDR.");
    EXPECT_EQ(presets[10].description,
              "Plays on almost anything: older TVs, web browsers, remote streaming. AC3 surround for any receiver. "
              "HDR video is converted to standard dynamic range, since 8-bit can't carry HDR.");
}

TEST(BuiltinEncodePresets, every_call_builds_an_equal_new_list_with_no_optional_audio_texts) {
    const auto first = builtin_encode_presets();
    const auto second = builtin_encode_presets();
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].id, second[i].id);
        EXPECT_TRUE(first[i].settings == second[i].settings);
        const EncodeSettings& s = first[i].settings;
        EXPECT_TRUE(s.audio_track_overrides.empty());
        for (const AudioChoice* choice : {&s.audio_preferences.surround_7_1, &s.audio_preferences.surround_5_1,
                                          &s.audio_preferences.stereo, &s.audio_preferences.mono}) {
            // True if an optional is set at all, even to zero, so each of the three has to be
            // absent in all four layouts.
            EXPECT_FALSE(choice->samplerate || choice->gain || choice->drc) << first[i].id;
        }
        std::string text;
        write_encode_settings_json(s, text);
        // An empty override list is left out of the JSON altogether instead of being written as an
        // empty list.
        EXPECT_EQ(text.find("audio_track_overrides"), std::string::npos) << first[i].id;
    }
}

TEST(BuiltinEncodePresets, the_groups_stand_together_four_two_three_three) {
    std::vector<std::pair<std::string_view, int>> runs;
    for (const auto& preset : builtin_encode_presets()) {
        // Counts neighbouring presets of the same group as one run. A group split in two, such as
        // HD, 4K, HD, would give an extra run and fail, even though the totals per group were
        // right.
        if (runs.empty() || runs.back().first != preset.group) runs.emplace_back(preset.group, 0);
        ++runs.back().second;
    }
    const std::vector<std::pair<std::string_view, int>> expected = {
        {"HD", 4}, {"4K", 2}, {"Special sources", 3}, {"Playback & tracks", 3}};
    EXPECT_EQ(runs, expected);
}

TEST(BuiltinEncodePresets, a_lookup_matches_whole_ids_exactly) {
    ASSERT_TRUE(find_builtin_encode_preset("1080p-balanced"));
    EXPECT_EQ(find_builtin_encode_preset("1080p-balanced")->name, "1080p Balanced");
    EXPECT_EQ(find_builtin_encode_preset("keep-video-shrink-audio")->name, "Keep Video, Shrink Audio");
    // Other letter case, a space at either end, the mere beginning of an id and an empty text all
    // have to miss.
    for (std::string_view miss : {"1080P-BALANCED", " 1080p-balanced", "1080p-balanced ", "1080p", "", "custom-x"}) {
        EXPECT_FALSE(find_builtin_encode_preset(miss)) << miss;
    }
}

TEST(BuiltinEncodePresets, with_original_audio_changes_only_the_audio_set_and_lossy_flag) {
    // The first preset has AAC audio and the lossy flag set, so both fields really have to change
    // here.
    EncodeSettings base = builtin_encode_presets()[0].settings;
    EncodeSettings changed = with_original_audio(base);
    EXPECT_EQ(changed.audio_preferences, default_audio_preferences());
    EXPECT_FALSE(changed.keep_lossy_audio);
    // Putting the two fields back and comparing the whole record shows that nothing else was
    // touched, without listing the other fields.
    changed.audio_preferences = base.audio_preferences;
    changed.keep_lossy_audio = base.keep_lossy_audio;
    EXPECT_TRUE(changed == base);
}

// Until the job builder turns them into ffmpeg arguments, the settings of
// each built-in preset go through every written form and back unchanged.
TEST(BuiltinEncodePresets, each_entry_round_trips_through_every_json_form_unchanged) {
    // Three routes are tried for each preset: compact text, a JSON value, and the text of an
    // exported preset file, which also carries the name and the format version.
    for (const auto& preset : builtin_encode_presets()) {
        std::string compact;
        write_encode_settings_json(preset.settings, compact);
        auto from_text = parse_encode_settings_json(compact);
        ASSERT_TRUE(from_text) << preset.id << ": " << from_text.error().text();
        EXPECT_TRUE(*from_text == preset.settings) << preset.id;

        auto from_value = encode_settings_from_value(encode_settings_to_value(preset.settings));
        ASSERT_TRUE(from_value) << preset.id;
        EXPECT_TRUE(*from_value == preset.settings) << preset.id;

        auto file_text = export_encode_preset_text(preset.name, preset.settings);
        ASSERT_TRUE(file_text);
        auto file = parse_encode_preset_file(*file_text);
        ASSERT_TRUE(file) << preset.id << ": " << file.error();
        EXPECT_EQ(file->name, std::string(preset.name));
        EXPECT_EQ(file->preset_format_version, 3u);
        EXPECT_TRUE(file->settings == preset.settings) << preset.id;
    }
}

}  // namespace
}  // namespace qb::encode
