/*
 * Checks how stored settings in the legacy shape are rewritten into the current one: the flat
 * audio members become one choice per source layout, and `anamorphic` changes from "loose" to
 * "auto". The first test goes through encode_settings_from_value, so it also shows that reading
 * applies the audio migration by itself; the others mostly call the migration functions on a JSON
 * value, which they change in place. Both steps leave a JSON array as it is.
 */
#include "core/encode/legacy_settings_migration.h"

#include <gtest/gtest.h>

#include "core/encode/encode_settings_reader.h"
#include "core/support/json_reader.h"

namespace qb::encode {
namespace {

using nlohmann::json;

// The parse result is dereferenced unchecked, so the text given here must be valid JSON.
json parse_settings(std::string_view text) { return *support::parse_json(text); }

TEST(LegacySettingsMigration, legacy_audio_members_become_one_choice_per_layout) {
    struct Case {
        std::string legacy;  // members of the settings object
        AudioPreferences expected;
    };
    // Fills the choices in the order 7.1, 5.1, stereo, mono. Encoder and bitrate are the same in
    // all four; only the target layout differs.
    const auto four = [](std::string encoder, std::string bitrate, const char* c71, const char* c51, const char* stereo,
                         const char* mono) {
        return AudioPreferences{new_audio_choice(encoder, c71, bitrate), new_audio_choice(encoder, c51, bitrate),
                                new_audio_choice(encoder, stereo, bitrate), new_audio_choice(encoder, mono, bitrate)};
    };
    // A mixdown applies only to layouts with more channels than it has: "stereo" changes 7.1 and
    // 5.1, while stereo and mono sources stay on "keep". Unknown words, other letter case and
    // values that aren't strings fall back to "copy", "160" and "keep", but an empty encoder or
    // bitrate string is carried over as it stands.
    const Case cases[] = {
        {R"("mixdown": "stereo")", four("copy", "160", "stereo", "stereo", "keep", "keep")},
        {R"("mixdown": "dpl2")", four("copy", "160", "stereo", "stereo", "keep", "keep")},
        {R"("mixdown": "mono")", four("copy", "160", "mono", "mono", "mono", "keep")},
        {R"("audio_encoder": "aac", "audio_bitrate": "192", "mixdown": "5point1")",
         four("aac", "192", "5point1", "keep", "keep", "keep")},
        {R"("mixdown": "7point1")", four("copy", "160", "keep", "keep", "keep", "keep")},
        {R"("mixdown": "Stereo")", four("copy", "160", "keep", "keep", "keep", "keep")},
        {R"("mixdown": "")", four("copy", "160", "keep", "keep", "keep", "keep")},
        {R"("mixdown": 2)", four("copy", "160", "keep", "keep", "keep", "keep")},
        {R"("audio_bitrate": 192)", four("copy", "160", "keep", "keep", "keep", "keep")},
        {R"("audio_encoder": null)", four("copy", "160", "keep", "keep", "keep", "keep")},
        {R"("audio_encoder": "", "audio_bitrate": "")", four("", "", "keep", "keep", "keep", "keep")},
        {R"x("audio_encoder": "mp3 (weird)")x", four("mp3 (weird)", "160", "keep", "keep", "keep", "keep")},
    };
    for (const Case& c : cases) {
        auto settings = encode_settings_from_value(parse_settings("{" + c.legacy + "}"));
        ASSERT_TRUE(settings) << c.legacy << ": " << settings.error();
        EXPECT_EQ(settings->audio_preferences, c.expected) << c.legacy;
    }
}

TEST(LegacySettingsMigration, legacy_members_are_removed_and_present_preferences_left_untouched) {
    // Preferences that are already present win outright: the legacy members are dropped, not
    // merged in, and the missing layouts aren't filled up.
    json settings = parse_settings(R"({"mixdown": "mono", "audio_encoder": "aac",
                              "audio_preferences": {"stereo": {"encoder": "flac"}}, "width": 5})");
    migrate_legacy_audio_settings(settings);
    EXPECT_EQ(settings, parse_settings(R"({"audio_preferences": {"stereo": {"encoder": "flac"}}, "width": 5})"));

    // A null still counts as present. The migration doesn't replace it with choices built from
    // "192", so the reader gets to report the wrong type.
    json with_null = parse_settings(R"({"audio_bitrate": "192", "audio_preferences": null})");
    EXPECT_EQ(encode_settings_from_value(with_null),
              std::unexpected(std::string("invalid type: null, expected struct AudioPreferences")));
}

TEST(LegacySettingsMigration, migrating_again_or_without_legacy_members_changes_nothing) {
    json settings = parse_settings(R"({"mixdown": "stereo", "anamorphic": "loose"})");
    migrate_legacy_audio_settings(settings);
    const json once = settings;
    migrate_legacy_audio_settings(settings);
    EXPECT_EQ(settings, once);
    // The "stereo" mixdown leaves mono at "keep", and no optional members are written beside these
    // three.
    EXPECT_EQ(once.at("audio_preferences").at("mono"),
              parse_settings(R"({"encoder":"copy","channels":"keep","bitrate":"160"})"));

    json plain = parse_settings(R"({"width": 5, "anamorphic": "loose"})");
    migrate_legacy_audio_settings(plain);
    EXPECT_EQ(plain, parse_settings(R"({"width": 5, "anamorphic": "loose"})"));

    // In the array form "mixdown" and "loose" are plain elements, not member names or values, so
    // neither step may react to them.
    json array = parse_settings(R"(["mkv", "mixdown", "loose"])");
    migrate_legacy_audio_settings(array);
    apply_anamorphic_fix(array);
    EXPECT_EQ(array, parse_settings(R"(["mkv", "mixdown", "loose"])"));
}

TEST(LegacySettingsMigration, the_anamorphic_fix_touches_only_the_exact_text_loose) {
    struct Case {
        std::string value;
        std::string after;
    };
    // clang-format off
    const Case cases[] = {
        {R"("loose")", R"("auto")"}, {R"("Loose")", R"("Loose")"}, {R"("LOOSE")", R"("LOOSE")"},
        {R"("off")", R"("off")"},    {"null", "null"},             {"5", "5"},
    };
    // clang-format on
    for (const Case& c : cases) {
        json settings = parse_settings(R"({"anamorphic": )" + c.value + "}");
        apply_anamorphic_fix(settings);
        EXPECT_EQ(settings.at("anamorphic"), parse_settings(c.after)) << c.value;
    }
}

TEST(LegacySettingsMigration, a_legacy_choice_keeps_layouts_within_the_limit) {
    // The second argument is the mixdown's channel count, the last one the layout's own. 6 against
    // 8 mixes down to "5point1"; 6 against 6 and 2 against 1 stay on "keep", so a layout is never
    // mixed up to more channels.
    EXPECT_EQ(legacy_audio_choice("aac", 6, "192", 8), new_audio_choice("aac", "5point1", "192"));
    EXPECT_EQ(legacy_audio_choice("aac", 6, "192", 6), new_audio_choice("aac", "keep", "192"));
    EXPECT_EQ(legacy_audio_choice("aac", 2, "192", 1), new_audio_choice("aac", "keep", "192"));
    EXPECT_EQ(legacy_audio_choice("aac", 1, "192", 2), new_audio_choice("aac", "mono", "192"));
}

}  // namespace
}  // namespace qb::encode
