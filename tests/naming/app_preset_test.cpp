/*
 * Checks how an app preset is read from JSON text or from an already parsed JSON value, written
 * back, and turned into track plan and naming options. Several tests push a text through the
 * parser and compare either the rewritten preset or the error, so the exact wording and columns of
 * messages count as behaviour. Reading from text gives errors with a line and column; reading a
 * parsed value gives the same wording without them. The order in which members are written is also
 * the order in which array input is matched to them.
 */
#include "core/naming/app_preset.h"

#include <string>

#include <gtest/gtest.h>

#include "core/support/json_reader.h"
#include "core/support/json_writer.h"

namespace qb::naming {
namespace {

std::string written(const AppPreset& preset) {
    // Declared before the writer that fills it, so the string outlives the writer.
    std::string text;
    support::JsonWriter writer(text, support::JsonStyle::Pretty);
    write_app_preset(writer, preset);
    return text;
}

// The read preset written compactly, or the error text with its position.
std::string outcome(std::string_view text) {
    auto preset = parse_app_preset_json(text);
    // The message takes the place of the JSON, so one expected string covers success and failure,
    // and a case that wrongly parses shows up as a mismatch.
    if (!preset) return preset.error().text();
    std::string out;
    support::JsonWriter writer(out);
    write_app_preset(writer, *preset);
    return out;
}

TEST(AppPreset, an_empty_object_reads_as_the_defaults_and_writes_all_thirteen_members_in_order) {
    auto preset = parse_app_preset_json("{}");
    ASSERT_TRUE(preset) << preset.error().text();
    EXPECT_EQ(*preset, default_app_preset());
    // The threshold must come out as the short 0.6, not as a longer expansion of the nearest
    // double, and the braces inside the templates are plain text to the writer.
    EXPECT_EQ(written(*preset),
              "{\n"
              "  \"prefer_sdh_over_full\": false,\n"
              "  \"remove_other_languages\": true,\n"
              "  \"remove_commentary\": true,\n"
              "  \"keep_only_one_subtitle_per_language\": false,\n"
              "  \"remove_duplicate_subtitles\": true,\n"
              "  \"confidence_threshold\": 0.6,\n"
              "  \"remove_alternate_audio\": true,\n"
              "  \"auto_container_title\": true,\n"
              "  \"naming_preset\": \"plex\",\n"
              "  \"movie_template\": \"{title} ({year})\",\n"
              "  \"tv_template\": \"{title} - {se} - {episode_title}\",\n"
              "  \"movie_folder_template\": \"{title} ({year})\",\n"
              "  \"tv_folder_template\": \"{title} ({year})/Season {season}\"\n"
              "}");
    // This is also an id that naming_options matches exactly, so an untouched preset uses a
    // built-in layout rather than its own templates.
    EXPECT_EQ(default_naming_preset(), "plex");
}

TEST(AppPreset, the_preset_member_is_written_inside_an_enclosing_object) {
    std::string text;
    support::JsonWriter writer(text);
    writer.begin_object();
    writer.string_member("name", "Mine");
    // This call writes the "preset" key as well as its object, so it needs an object that is
    // already open; write_app_preset above writes the bare object instead.
    write_preset_fields(writer, default_app_preset());
    writer.end_object();
    EXPECT_TRUE(text.starts_with(R"j({"name":"Mine","preset":{"prefer_sdh_over_full":false,)j")) << text;
    EXPECT_TRUE(text.ends_with(R"j("tv_folder_template":"{title} ({year})/Season {season}"}})j")) << text;
}

TEST(AppPreset, objects_read_by_key_with_defaults_for_missing_members_and_exact_errors) {
    struct Case {
        std::string json;
        std::string outcome;
    };
    // The last seven members, which none of the successful cases changes, so those cases spell out
    // just the first six.
    const std::string defaults_tail =
        R"j("remove_alternate_audio":true,"auto_container_title":true,"naming_preset":"plex",)j"
        R"j("movie_template":"{title} ({year})","tv_template":"{title} - {se} - {episode_title}",)j"
        R"j("movie_folder_template":"{title} ({year})","tv_folder_template":"{title} ({year})/Season {season}"})j";
    // Unknown members such as "other" are skipped, but their syntax is still checked. The integer
    // 1 is accepted as a threshold and written as 1.0, and -0.8 passes through unchanged. A
    // missing member takes its default, while an explicit null is a type error. Columns count from
    // 1 and point at the last character of the offending value: in the "prefer_sdh_over_full" case
    // null fills columns 26 to 29, so 29 is reported. For a duplicate it is the closing quote of
    // the second key, even when the key is unknown.
    const Case cases[] = {
        {R"({"remove_commentary": false})",
         R"({"prefer_sdh_over_full":false,"remove_other_languages":true,"remove_commentary":false,)"
         R"("keep_only_one_subtitle_per_language":false,"remove_duplicate_subtitles":true,"confidence_threshold":0.6,)" +
             defaults_tail},
        {R"({"other": [1, 2], "confidence_threshold": 1})",
         R"({"prefer_sdh_over_full":false,"remove_other_languages":true,"remove_commentary":true,)"
         R"("keep_only_one_subtitle_per_language":false,"remove_duplicate_subtitles":true,"confidence_threshold":1.0,)" +
             defaults_tail},
        {R"({"confidence_threshold": -0.8})",
         R"({"prefer_sdh_over_full":false,"remove_other_languages":true,"remove_commentary":true,)"
         R"("keep_only_one_subtitle_per_language":false,"remove_duplicate_subtitles":true,"confidence_threshold":-0.8,)" +
             defaults_tail},
        {R"({"other": [1 2]})", "expected `,` or `]` at line 1 column 14"},
        {R"({"prefer_sdh_over_full": null})", "invalid type: null, expected a boolean at line 1 column 29"},
        {R"({"naming_preset": null})", "invalid type: null, expected a string at line 1 column 22"},
        {R"({"confidence_threshold": "0.6"})", "invalid type: string \"0.6\", expected f64 at line 1 column 30"},
        {R"({"remove_commentary": 0})", "invalid type: integer `0`, expected a boolean at line 1 column 23"},
        {"{\"tv_template\": \"a\",\n \"tv_template\": \"a\"}", "duplicate field `tv_template` at line 2 column 14"},
        {R"({"x": 1, "x": 1})", "duplicate field `x` at line 1 column 12"},
        {R"("plex")", "invalid type: string \"plex\", expected struct AppPreset at line 1 column 6"},
        {"null", "invalid type: null, expected struct AppPreset at line 1 column 4"},
        {"{} 1", "trailing characters at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.json), c.outcome) << c.json;
}

TEST(AppPreset, nested_duplicate_keys_in_unknown_members_are_refused_by_the_reader) {
    // The value of "other" is not used, yet a repeated key inside it fails the whole read. Column
    // 22 is the closing quote of the second "a".
    EXPECT_EQ(outcome(R"({"other": {"a": 1, "a": 2}})"), "duplicate field `a` at line 1 column 22");
}

TEST(AppPreset, arrays_read_by_position_up_to_thirteen_values) {
    auto preset = parse_app_preset_json("[true, false]");
    ASSERT_TRUE(preset) << preset.error().text();
    // A default-constructed preset already holds the defaults, so only the two members given by
    // position are changed; a short array leaves the rest alone.
    AppPreset expected;
    expected.prefer_sdh_over_full = true;
    expected.remove_other_languages = false;
    EXPECT_EQ(*preset, expected);

    // The closing bracket is left off so that the same text can end at thirteen values or go on to
    // a fourteenth. The sixth value is the threshold and the ninth the naming preset.
    const std::string thirteen =
        R"([false,true,true,false,true,0.8,true,true,"custom","{title}","{title} {se}","{title}","{title}")";
    auto full = parse_app_preset_json(thirteen + "]");
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(full->naming_preset, "custom");
    EXPECT_EQ(full->tv_folder_template, "{title}");
    EXPECT_EQ(full->confidence_threshold, 0.8);

    // The thirteen values take up 95 characters, so column 96 is the comma after them: the error
    // comes before the extra value is looked at.
    EXPECT_EQ(outcome(thirteen + ",true]"), "invalid length 14, expected fewer elements in array at line 1 column 96");
    EXPECT_EQ(outcome(R"([true, "yes"])"), "invalid type: string \"yes\", expected a boolean at line 1 column 12");
}

TEST(AppPreset, values_in_memory_follow_the_same_rules_without_positions) {
    // A text that isn't JSON gives "unparsed", which can't be confused with a preset error. The
    // error here is already a plain string, because a parsed value has no position to add.
    auto read = [](std::string_view text) -> std::string {
        auto value = support::parse_json(text);
        if (!value) return "unparsed";
        auto preset = app_preset_from_value(*value);
        return preset ? serialize_app_preset(*preset).dump() : preset.error();
    };
    EXPECT_EQ(read("{}"), serialize_app_preset(default_app_preset()).dump());
    EXPECT_EQ(read(R"({"tv_template": null})"), "invalid type: null, expected a string");
    // Both members have the wrong type, and the one reported is auto_container_title, although
    // naming_preset comes first in the text. The order of the text is not kept in the parsed
    // value.
    EXPECT_EQ(read(R"({"naming_preset": 1, "auto_container_title": 2})"),
              "invalid type: integer `2`, expected a boolean");
    EXPECT_EQ(read(R"([1])"), "invalid type: integer `1`, expected a boolean");
    // The fourteenth value makes the length the error; its own type doesn't matter.
    EXPECT_EQ(read("[true,true,true,true,true,0.5,true,true,\"\",\"\",\"\",\"\",\"\",1]"),
              "invalid length 14, expected fewer elements in array");
    EXPECT_EQ(read("true"), "invalid type: boolean `true`, expected struct AppPreset");
}

TEST(AppPreset, the_value_form_lists_members_by_key_and_round_trips_the_threshold) {
    AppPreset preset;
    preset.confidence_threshold = 1.0;
    const nlohmann::json value = serialize_app_preset(preset);
    ASSERT_EQ(value.size(), app_preset_field_count);
    // nlohmann::json keeps object keys sorted, so the first and last keys are alphabetical, unlike
    // the fixed member order of the text writer.
    EXPECT_EQ(value.begin().key(), "auto_container_title");
    EXPECT_EQ(std::prev(value.end()).key(), "tv_template");
    // The threshold has to stay a floating-point number in the value; stored as an integer it
    // would print as 1.
    EXPECT_EQ(support::to_json_text(value["confidence_threshold"]), "1.0");
    auto back = app_preset_from_value(value);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, preset);
}

TEST(AppPreset, the_track_plan_takes_the_threshold_and_the_six_switches) {
    // The defaults exist in both types, so changing one without the other fails here.
    EXPECT_EQ(track_plan_options(default_app_preset()), media::TrackPlanOptions{});
    auto preset = parse_app_preset_json(
        R"({"confidence_threshold": 0.8, "prefer_sdh_over_full": true, "remove_other_languages": false,)"
        R"( "remove_commentary": false, "keep_only_one_subtitle_per_language": true,)"
        R"( "remove_duplicate_subtitles": false, "remove_alternate_audio": false})");
    ASSERT_TRUE(preset) << preset.error().text();
    // Each of the seven values differs from its default, so a member that track_plan_options
    // forgot to copy would show.
    EXPECT_EQ(track_plan_options(*preset), (media::TrackPlanOptions{.confidence_threshold = 0.8,
                                                                    .prefer_sdh_over_full = true,
                                                                    .remove_other_languages = false,
                                                                    .remove_commentary = false,
                                                                    .keep_only_one_subtitle_per_language = true,
                                                                    .remove_duplicate_subtitles = false,
                                                                    .remove_alternate_audio = false}));
}

TEST(AppPreset, naming_options_take_the_layout_by_exact_id_or_the_presets_own_templates) {
    struct Case {
        std::string naming_preset;
        std::string movie;
        std::string tv;
    };
    // Ids are compared as they stand, with no case folding or trimming: "Plex" and " plex" match
    // no layout and fall back to the preset's own templates.
    const Case cases[] = {
        {"plex", "{title} ({year})", "{title} - {se} - {episode_title}"},
        {"jellyfin", "{title} ({year})", "{title} {se} {episode_title}"},
        {"Plex", "M", "{title}"},
        {" plex", "M", "{title}"},
        {"custom", "M", "{title}"},
        {"", "M", "{title}"},
    };
    for (const auto& c : cases) {
        // The preset gets its own templates in every case, so the built-in ids also prove that a
        // layout overrides them.
        AppPreset preset;
        preset.naming_preset = c.naming_preset;
        preset.movie_template = "M";
        preset.tv_template = "{title}";
        preset.movie_folder_template = "MF";
        preset.tv_folder_template = "TF";
        preset.auto_container_title = false;
        const RenameOptions options = naming_options(preset);
        EXPECT_EQ(options.movie_template, c.movie) << c.naming_preset;
        EXPECT_EQ(options.tv_template, c.tv) << c.naming_preset;
        // The preset has no member for this limit; it is 5 whichever templates are chosen.
        EXPECT_EQ(options.candidate_limit, 5u);
        EXPECT_FALSE(options.auto_container_title);
        const NamingTemplates templates = naming_templates(preset);
        // "M" is the preset's own movie template, so anything else expected means a built-in
        // layout. Both layouts share the same folder templates, which is why one pair of strings
        // serves for both.
        const bool built_in = c.movie != "M";
        EXPECT_EQ(templates.tv_folder_template, built_in ? "{title} ({year})/Season {season}" : "TF");
        EXPECT_EQ(templates.movie_folder_template, built_in ? "{title} ({year})" : "MF");
        EXPECT_EQ(preset.tv_template, "{title}");  // the preset keeps its own templates
    }
    ASSERT_EQ(naming_layouts().size(), 2u);
    EXPECT_EQ(naming_layouts()[0].label, "Plex");
    EXPECT_EQ(naming_layouts()[1].label, "Jellyfin");
}

}  // namespace
}  // namespace qb::naming
