// Preset files: the written form, the reader's refusals and positions, and
// the start-up choice of the active preset.

#include "core/naming/preset_files.h"

#include <gtest/gtest.h>

#include "core/naming/preset_store.h"
#include "core/platform/data_dir.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::naming {
namespace {

// Names v2, so it fits only the row whose version is 2. The three escaped bytes are an em dash in
// UTF-8.
constexpr const char* newer_than_us =
    "this preset was exported by a newer version of QuillBarrow (format v2, this app understands up to v1) "
    "\xE2\x80\x94 update the app to import it";

std::string preset_file_outcome(std::string_view text) {
    auto file = read_preset_file(text);
    if (!file) return file.error();
    return "v" + std::to_string(file->preset_format_version) + " " + file->name.value_or("<none>") + " " +
           serialize_app_preset(file->preset).dump();
}

// Taken from the code's own defaults, so rows with an empty preset object show that missing
// members are filled in and needn't repeat the values.
std::string defaults() { return serialize_app_preset(default_app_preset()).dump(); }

// Compares the exact bytes: the order of the members, two blanks of indentation, a null for the
// missing name and no line break at the end. Adding or renaming a preset member means changing
// this text.
TEST(PresetFile, the_default_preset_without_a_name_is_written_version_name_then_the_thirteen_members) {
    EXPECT_EQ(write_preset_file(PresetFile{}),
              "{\n"
              "  \"presetFormatVersion\": 1,\n"
              "  \"name\": null,\n"
              "  \"preset\": {\n"
              "    \"prefer_sdh_over_full\": false,\n"
              "    \"remove_other_languages\": true,\n"
              "    \"remove_commentary\": true,\n"
              "    \"keep_only_one_subtitle_per_language\": false,\n"
              "    \"remove_duplicate_subtitles\": true,\n"
              "    \"confidence_threshold\": 0.6,\n"
              "    \"remove_alternate_audio\": true,\n"
              "    \"auto_container_title\": true,\n"
              "    \"naming_preset\": \"plex\",\n"
              "    \"movie_template\": \"{title} ({year})\",\n"
              "    \"tv_template\": \"{title} - {se} - {episode_title}\",\n"
              "    \"movie_folder_template\": \"{title} ({year})\",\n"
              "    \"tv_folder_template\": \"{title} ({year})/Season {season}\"\n"
              "  }\n"
              "}");
}

// Uses values that need care in JSON: quotes and UTF-8 letters in the name, a tab in a template
// and a threshold that is a whole number.
TEST(PresetFile, a_written_file_reads_back_equal) {
    PresetFile file{.name = "Anime \"night\" \xC3\xA9t\xC3\xA9", .preset = {}};
    file.preset.naming_preset = "custom";
    file.preset.tv_template = "{title}\t{se}";
    file.preset.confidence_threshold = 1.0;
    auto back = read_preset_file(write_preset_file(file));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, file);
}

// Error texts are compared in full, with their line and column, so a change in wording or in how
// positions are counted shows up here.
TEST(PresetFile, reading_takes_what_the_format_allows_and_names_the_first_problem) {
    // With the opening brace this prefix takes 24 columns, which helps in checking the positions:
    // the "1" is column 25, and a brace closing right after it is column 26, where the missing
    // preset is reported.
    const std::string v = R"("presetFormatVersion": )";
    struct Case {
        std::string text;
        std::string outcome;
    };
    // Unknown members are accepted, but a member repeated inside one is still refused. An array is
    // read by position as version, name and preset, and must have exactly three elements. Version
    // 0 passes, while 4294967296 is one more than a 32-bit number can hold. Version 2 gets the
    // message about updating instead of the one about an invalid file.
    const Case cases[] = {
        {"{" + v + R"(1, "preset": {}})", "v1 <none> " + defaults()},
        {"{" + v + R"(0, "name": null, "preset": {}})", "v0 <none> " + defaults()},
        {"{" + v + R"(1, "name": "Mine", "comment": {"a": [1]}, "preset": {}})", "v1 Mine " + defaults()},
        {R"([1, "Mine", {}])", "v1 Mine " + defaults()},
        {"{" + v + R"(2, "preset": {}})", newer_than_us},
        {"{" + v + R"(1})", "not a valid QuillBarrow preset file: missing field `preset` at line 1 column 26"},
        {R"({"preset": {}})",
         "not a valid QuillBarrow preset file: missing field `presetFormatVersion` at line 1 column 14"},
        {"{" + v + R"(1.0, "preset": {}})",
         "not a valid QuillBarrow preset file: invalid type: floating point `1.0`, expected u32 at line 1 column 27"},
        {"{" + v + R"(-1, "preset": {}})",
         "not a valid QuillBarrow preset file: invalid value: integer `-1`, expected u32 at line 1 column 26"},
        {"{" + v + R"(4294967296, "preset": {}})",
         "not a valid QuillBarrow preset file: invalid value: integer `4294967296`, expected u32 at line 1 column "
         "34"},
        {"{" + v + R"(1, "name": 5, "preset": {}})",
         "not a valid QuillBarrow preset file: invalid type: integer `5`, expected a string at line 1 column 36"},
        {"{" + v + R"(1, "preset": {"remove_commentary": null}})",
         "not a valid QuillBarrow preset file: invalid type: null, expected a boolean at line 1 column 63"},
        {"{" + v + R"(1, "preset": {}, "preset": {}})",
         "not a valid QuillBarrow preset file: duplicate field `preset` at line 1 column 49"},
        {"{" + v + R"(1, "preset": {}, "x": {"a": 1, "a": 2}})",
         "not a valid QuillBarrow preset file: duplicate field `a` at line 1 column 58"},
        {"{" + v + R"(1, "preset": {}} x)",
         "not a valid QuillBarrow preset file: trailing characters at line 1 column 42"},
        {R"([1, null])",
         "not a valid QuillBarrow preset file: invalid length 2, expected struct PresetFile with 3 elements at line 1 "
         "column 9"},
        {R"([1, null, {}, 4])",
         "not a valid QuillBarrow preset file: invalid length 4, expected fewer elements in array at line 1 column "
         "14"},
        {"", "not a valid QuillBarrow preset file: EOF while parsing a value at line 1 column 0"},
        {"plex", "not a valid QuillBarrow preset file: expected value at line 1 column 1"},
        {"\"plex\"",
         "not a valid QuillBarrow preset file: invalid type: string \"plex\", expected struct PresetFile at line 1 "
         "column 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(preset_file_outcome(c.text), c.outcome) << c.text;
}

// Brackets nested 100000 deep could exhaust the stack of a recursive parser, so the reader has to
// stop at a depth limit and return an error. Only the start of the message is compared, which
// leaves the column open.
TEST(PresetFile, deep_nesting_is_refused_by_the_reader_not_the_stack) {
    const std::string deep =
        R"({"presetFormatVersion": 1, "preset": {}, "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto file = read_preset_file(deep);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().starts_with("not a valid QuillBarrow preset file: recursion limit exceeded at line 1"))
        << file.error();
}

// Gives each test an empty app data directory, since the choice at start depends on which files
// lie there.
class ActivePresetAtStart : public ::testing::Test {
protected:
    // Clears the whole directory before the test as well as after it, so files left by an
    // interrupted run can't decide the outcome. The directory must therefore hold nothing worth
    // keeping, and tests that share it can't run at the same time. Removing a directory that
    // doesn't exist is no error.
    void SetUp() override { std::filesystem::remove_all(*platform::app_data_dir()); }
    void TearDown() override { std::filesystem::remove_all(*platform::app_data_dir()); }

    // Only naming_preset differs from the defaults; the tests use it as a marker to tell which
    // preset was chosen.
    static AppPreset named(std::string naming) {
        AppPreset preset;
        preset.naming_preset = std::move(naming);
        return preset;
    }
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper:
    // the calling test goes on.
    static void write_store(const PresetStoreFile& store) {
        ASSERT_TRUE(save_preset_store(*presets_file_path(), store));
    }
    // Writes raw text past the normal writer, so that a test can put down damaged or newer files.
    static void write_active(std::string_view text) { test::write_file(*active_preset_file_path(), text); }
};

// The steps build on each other: files written earlier stay in place, so their order matters.
TEST_F(ActivePresetAtStart, the_file_wins_then_the_first_stored_default_then_the_defaults) {
    // Neither file exists yet.
    EXPECT_EQ(startup_active_preset(), default_app_preset());

    // Both presets carry the id "custom-a", and the one stored first has to win.
    write_store({.presets = {{"custom-a", "A", named("first")}, {"custom-a", "a", named("second")}},
                 .default_preset_id = "custom-a"});
    EXPECT_EQ(startup_active_preset().naming_preset, "first");

    // The store still names a default here, so getting "jellyfin" shows that the active preset
    // file comes before it.
    ASSERT_TRUE(save_active_preset_file(*active_preset_file_path(), named("jellyfin")));
    EXPECT_EQ(startup_active_preset().naming_preset, "jellyfin");

    // A file this version can't take is passed over in silence.
    for (const char* unusable : {R"({"presetFormatVersion": 2, "preset": {}})", "{", "[]", ""}) {
        // Each text replaces the one before it, and the store is unchanged, so the choice falls
        // back to "first" each time.
        write_active(unusable);
        EXPECT_EQ(startup_active_preset().naming_preset, "first") << unusable;
    }

    // The active file still holds the empty text from the loop, so the store decides. Its default
    // id matches no preset, and the lone stored preset isn't taken in its place: the built-in
    // defaults apply. The same holds when no default id is set.
    write_store({.presets = {{"custom-a", "A", named("first")}}, .default_preset_id = "custom-b"});
    EXPECT_EQ(startup_active_preset(), default_app_preset());
    write_store({.presets = {{"custom-a", "A", named("first")}}, .default_preset_id = std::nullopt});
    EXPECT_EQ(startup_active_preset(), default_app_preset());
}

// A user who goes back to an older app version mustn't lose the preset that the newer one wrote.
TEST_F(ActivePresetAtStart, saving_over_a_damaged_or_newer_file_keeps_it_aside) {
    const auto path = *active_preset_file_path();
    const std::string newer = R"({"presetFormatVersion": 7, "preset": {}})";
    write_active(newer);
    ASSERT_TRUE(save_active_preset_file(path, named("custom")));
    // The saved preset must be readable at once, which shows that the old file was moved out of
    // the way and not merely left in place.
    EXPECT_EQ(startup_active_preset().naming_preset, "custom");
    // The copy is looked for by the start of its name, since the rest isn't fixed by this test.
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("active_preset.json.unreadable-")) kept.push_back(test::read_file(entry.path()));
    }
    // Comparing the whole list checks two things: exactly one copy was kept, and its text is the
    // original, unchanged.
    EXPECT_EQ(kept, std::vector<std::string>{newer});
}

}  // namespace
}  // namespace qb::naming
