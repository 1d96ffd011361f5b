// presets.json: its written form, lenient loading, ids made from names, and
// the store's changes surviving damaged files, failed writes and threads.

#include "core/naming/preset_store.h"

#include <signal.h>
#include <sys/resource.h>

#include <csignal>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "core/platform/data_dir.h"
#include "core/support/preset_store_format.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::naming {
namespace {

using test::read_file;
using test::write_file;

// Everything but naming_preset keeps its default, so the string works as a tag: a test that gets
// "4" back knows which save the entry came from.
AppPreset with_naming(std::string naming) {
    AppPreset preset;
    preset.naming_preset = std::move(naming);
    return preset;
}

// File order and duplicates are kept, so a test can check where an entry sits and whether an id
// occurs twice.
std::vector<std::string> ids(const std::vector<StoredPreset>& presets) {
    std::vector<std::string> out;
    for (const auto& entry : presets) out.push_back(entry.id);
    return out;
}

// Files in the data folder whose name starts with `prefix`.
std::vector<std::filesystem::path> files_starting(std::string_view prefix) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // With the error code passed in, a data folder that doesn't exist gives an empty list instead
    // of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(*platform::app_data_dir(), ec)) {
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    return found;
}

// Each test begins and ends without a data folder. Clearing it beforehand as well covers leftovers
// of a run that was killed before its TearDown.
class PresetStore : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(*platform::app_data_dir()); }
    void TearDown() override { std::filesystem::remove_all(*platform::app_data_dir()); }
    static std::filesystem::path file() { return *presets_file_path(); }
};

TEST(PresetIdFromName, trims_lower_cases_and_turns_runs_of_other_characters_into_one_dash) {
    // The dash rule isn't symmetrical: a run at the start keeps its dash, one at the end is
    // dropped. "-Dark" therefore gives "custom-" plus "-dark", while "Preset!! " ends in plain
    // "preset". In "Été 2024" the É gives the leading dash, and é with the space after it gives a
    // single one. A name with no usable character leaves just "custom". Different names can share
    // an id, as the first three do, and a save then replaces the earlier preset.
    const std::pair<std::string, std::string> cases[] = {
        {"My Preset", "custom-my-preset"},
        {"  My  Preset!! ", "custom-my-preset"},
        {"my-preset", "custom-my-preset"},
        {"\xC3\x89t\xC3\xA9 2024", "custom--t-2024"},  // Été 2024
        {"-Dark", "custom--dark"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "custom"},  // Japanese only
        {"", "custom"},
        {"   ", "custom"},
        {"\xE2\x84\xAA"
         "elvin",
         "custom-kelvin"},  // KELVIN SIGN lower-cases to k
        {"HD 1080p", "custom-hd-1080p"},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(support::preset_id_from_name(name), id) << name;
}

TEST(PresetStoreText, is_written_pretty_with_presets_first_and_a_null_default) {
    // The expected text is exact to the byte: two spaces of indent, no newline at the end, and the
    // absent default written as null instead of being left out.
    EXPECT_EQ(preset_store_json_text({}), "{\n  \"presets\": [],\n  \"default_preset_id\": null\n}");
    // Only the start and the end are compared, so preset fields after the first can change without
    // breaking this test.
    const std::string one = preset_store_json_text(
        {.presets = {{"custom-night", "Night", default_app_preset()}}, .default_preset_id = "custom-night"});
    EXPECT_TRUE(
        one.starts_with("{\n  \"presets\": [\n    {\n      \"id\": \"custom-night\",\n      \"name\": "
                        "\"Night\",\n      \"preset\": {\n        \"prefer_sdh_over_full\": false,\n"))
        << one;
    EXPECT_TRUE(one.ends_with("      }\n    }\n  ],\n  \"default_preset_id\": \"custom-night\"\n}")) << one;
}

TEST(PresetStoreText, reads_leniently_as_to_absence_and_strictly_as_to_form) {
    struct Case {
        std::string text;
        std::string outcome;  // ids and default, or the error
    };
    // Success and failure both become one string, so a single table can hold either outcome. The
    // naming preset is included to show which values were filled in by default.
    auto shown = [](std::string_view text) -> std::string {
        auto store = read_preset_store_text(text);
        if (!store) return store.error();
        std::string out;
        for (const auto& entry : store->presets)
            out += entry.id + "/" + entry.name + "/" + entry.preset.naming_preset + " ";
        return out + "default=" + store->default_preset_id.value_or("<none>");
    };
    // The empty preset object is valid: its fields take their defaults, which is why this entry is
    // shown with "plex".
    const std::string entry = R"({"id": "custom-a", "name": "A", "preset": {}})";
    // Missing keys and the unknown key "other" are accepted, and a struct may also be an array of
    // its fields in order. A null name, a repeated key, a wrong type or a wrong array length is an
    // error. Columns count from 1 and point to where the reader noticed: the missing `name` is
    // reported at column 45, the closing brace of the entry, because only there is it certain that
    // no name follows.
    const Case cases[] = {
        {"{}", "default=<none>"},
        {R"({"presets": []})", "default=<none>"},
        {R"({"default_preset_id": "custom-x"})", "default=custom-x"},
        {R"({"presets": [)" + entry + R"(, ["custom-b", "B", {"naming_preset": "jellyfin"}]], "other": 1})",
         "custom-a/A/plex custom-b/B/jellyfin default=<none>"},
        {R"([[], "custom-a"])", "default=custom-a"},
        {R"({"presets": [{"id": "custom-a", "preset": {}}]})", "missing field `name` at line 1 column 45"},
        {R"({"presets": [{"id": "custom-a", "name": null, "preset": {}}]})",
         "invalid type: null, expected a string at line 1 column 44"},
        {R"({"presets": [], "presets": []})", "duplicate field `presets` at line 1 column 25"},
        {R"({"presets": [["custom-a", "A"]]})",
         "invalid length 2, expected struct StoredPreset with 3 elements at line 1 column 30"},
        {R"({"default_preset_id": 3})", "invalid type: integer `3`, expected a string at line 1 column 23"},
        {R"({"presets": {}})", "invalid type: map, expected a sequence at line 1 column 14"},
        {R"([[], null, 1])", "invalid length 3, expected fewer elements in array at line 1 column 11"},
        {"{} {}", "trailing characters at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.text), c.outcome) << c.text;
}

TEST_F(PresetStore, no_file_is_an_empty_store_and_the_first_save_creates_folder_and_file) {
    // Both reads come before the first save, so they meet a missing file and must treat it as an
    // empty store, not as an error.
    EXPECT_TRUE(list_stored_presets().empty());
    EXPECT_EQ(stored_default_preset_id(), std::nullopt);
    auto saved = save_named_preset("Night", default_app_preset());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->stored.id, "custom-night");
    // Being saved doesn't make a preset the default, not even when it is the only one.
    EXPECT_FALSE(saved->is_default);
    EXPECT_EQ(read_file(file()),
              preset_store_json_text({.presets = {{"custom-night", "Night", default_app_preset()}}}));
}

TEST_F(PresetStore, saving_replaces_every_entry_of_the_id_at_the_end_and_keeps_the_default) {
    // The file is written directly because a save removes duplicates, so the store's own calls
    // could not produce two entries with one id.
    write_file(file(), preset_store_json_text({.presets = {{"custom-my-preset", "x", with_naming("1")},
                                                           {"custom-b", "B", with_naming("2")},
                                                           {"custom-my-preset", "y", with_naming("3")}},
                                               .default_preset_id = "custom-my-preset"}));
    auto saved = save_named_preset("My Preset", with_naming("4"));
    ASSERT_TRUE(saved) << saved.error();
    // The default is held as an id, so it goes on naming the preset after both old entries are
    // gone and the new one is added.
    EXPECT_TRUE(saved->is_default);
    const auto stored = list_stored_presets();
    // Entries one and three had the id and are both dropped. "custom-b" moves to the front and the
    // new entry goes last.
    EXPECT_EQ(ids(stored), (std::vector<std::string>{"custom-b", "custom-my-preset"}));
    EXPECT_EQ(stored.back().name, "My Preset");
    EXPECT_EQ(stored.back().preset.naming_preset, "4");
    EXPECT_EQ(stored_default_preset_id(), "custom-my-preset");
}

TEST_F(PresetStore, default_and_delete_change_only_what_they_name) {
    ASSERT_TRUE(save_named_preset("A", default_app_preset()));
    ASSERT_TRUE(save_named_preset("B", default_app_preset()));
    EXPECT_EQ(set_default_stored_preset("custom-c"), std::unexpected(std::string("no preset with id custom-c")));
    // Ids are compared exactly, so a difference in case is enough to miss the preset.
    EXPECT_EQ(set_default_stored_preset("Custom-A"), std::unexpected(std::string("no preset with id Custom-A")));
    ASSERT_TRUE(set_default_stored_preset("custom-a"));
    // Repeated now that a default is set: a refused change must leave the earlier default in
    // place.
    EXPECT_EQ(set_default_stored_preset("custom-c"), std::unexpected(std::string("no preset with id custom-c")));
    EXPECT_EQ(stored_default_preset_id(), "custom-a");

    const std::string before = read_file(file());
    EXPECT_EQ(delete_stored_presets("custom-c"), false);
    // Deleting an unknown id answers false, which is not an error, and leaves the file's bytes
    // alone.
    EXPECT_EQ(read_file(file()), before);
    EXPECT_EQ(delete_stored_presets("custom-a"), true);
    EXPECT_EQ(ids(list_stored_presets()), std::vector<std::string>{"custom-b"});
    // Deleting the default preset clears the default too, or it would name a preset that no longer
    // exists.
    EXPECT_EQ(stored_default_preset_id(), std::nullopt);
}

TEST_F(PresetStore, a_damaged_file_is_listed_as_empty_and_kept_aside_by_the_next_save) {
    log::log_line(log::Level::Info, "start");
    // The text stops just after the second "id": 13 characters open the list, 45 are the first
    // entry, 2 separate them and 7 begin the next, which gives the column 67 in the log line
    // below. The first entry is complete, yet it isn't rescued: a file is read whole or not at
    // all.
    const std::string damaged = R"({"presets": [{"id": "custom-a", "name": "A", "preset": {}}, {"id": )";
    write_file(file(), damaged);
    EXPECT_TRUE(list_stored_presets().empty());
    // Changes that find nothing to change write nothing.
    EXPECT_EQ(delete_stored_presets("custom-a"), false);
    EXPECT_EQ(set_default_stored_preset("custom-a"), std::unexpected(std::string("no preset with id custom-a")));
    EXPECT_EQ(read_file(file()), damaged);

    // A save has to write, so here the damaged file is moved aside first, and the new file holds
    // only the new preset.
    ASSERT_TRUE(save_named_preset("Night", default_app_preset()));
    EXPECT_EQ(ids(list_stored_presets()), std::vector<std::string>{"custom-night"});
    const auto kept = files_starting("presets.json.unreadable-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), damaged);
    // The warning gives both the reading error and the name of the kept copy, so the user can find
    // the old presets.
    const std::string log = read_file(*log::diagnostics_log_path());
    EXPECT_NE(log.find("WARN  presets.json could not be read (EOF while parsing a value at line 1 column 67) "
                       "\xE2\x80\x94 kept as " +
                       kept[0].filename().string()),
              std::string::npos)
        << log;
}

TEST_F(PresetStore, a_failed_write_is_reported_and_leaves_the_old_file_whole) {
    ASSERT_TRUE(save_named_preset("Old", default_app_preset()));
    // The second preset keeps the delete below failing. Without it, deleting "Old" would leave an
    // empty store, whose text is only 48 bytes and would fit under the limit of 64.
    ASSERT_TRUE(save_named_preset("Other", default_app_preset()));
    const std::string before = read_file(file());

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with error 27, which the store can report.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit is lowered. A lowered hard limit could not be raised again without
    // privileges.
    tiny.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    auto added = save_named_preset("New", default_app_preset());
    auto defaulted = set_default_stored_preset("custom-old");
    auto deleted = delete_stored_presets("custom-old");
    // The limit holds for the whole process, so it is lifted before the results are checked and
    // before a failed check could leave the test early.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous_handler);

    // A call that wrongly succeeded has no error to point to. It becomes a null pointer and fails
    // the first check in the loop.
    for (const auto* error : {added ? nullptr : &added.error(), defaulted ? nullptr : &defaulted.error(),
                              deleted ? nullptr : &deleted.error()}) {
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(*error, "File too large (os error 27)");
    }
    EXPECT_EQ(read_file(file()), before);
    // The dot at the end of the prefix leaves out presets.json itself, so this finds only
    // leftovers: temporary files or copies set aside.
    EXPECT_TRUE(files_starting("presets.json.").empty());
}

TEST_F(PresetStore, a_folder_that_cannot_be_made_is_reported) {
    std::filesystem::create_directories(platform::app_data_dir()->parent_path());
    // A plain file takes the place of the data folder, so the folder can't be created. Its parent
    // has to exist first for this file to be written.
    write_file(*platform::app_data_dir(), "a file where the folder should be");
    auto saved = save_named_preset("Night", default_app_preset());
    ASSERT_FALSE(saved);
    // Error 17 says the path exists, error 20 that it is not a folder. Either is accepted, as it
    // depends on which call meets the file first.
    EXPECT_TRUE(saved.error().ends_with("(os error 17)") || saved.error().ends_with("(os error 20)")) << saved.error();
    std::filesystem::remove(*platform::app_data_dir());
}

TEST_F(PresetStore, eight_threads_saving_and_deleting_leave_exactly_the_surviving_presets) {
    // Thread t saves "t-0" … "t-19" and deletes every third one it saved.
    constexpr int threads = 8;
    constexpr int per_thread = 20;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                const std::string name = std::to_string(t) + "-" + std::to_string(i);
                // A failed ASSERT only leaves this lambda: the thread stops early, the test is
                // marked failed, and the other threads go on.
                ASSERT_TRUE(save_named_preset(name, with_naming(name)));
                if (i % 3 == 0) {
                    // The thread must find the preset it has just saved. If two changes could
                    // overlap, another thread's write might have dropped it and the answer would
                    // be false.
                    ASSERT_EQ(delete_stored_presets(support::preset_id_from_name(name)), true);
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();

    // The file is parsed directly because the listing shows a damaged file as empty and would hide
    // the reason.
    auto store = read_preset_store_text(read_file(file()));
    ASSERT_TRUE(store) << store.error();
    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < per_thread; ++i) {
            // Of 20 presets per thread, i = 0, 3, … 18 are deleted, which is 7. The other 13 stay,
            // so 104 are expected from eight threads.
            if (i % 3 != 0) expected.insert("custom-" + std::to_string(t) + "-" + std::to_string(i));
        }
    }
    const auto stored = ids(store->presets);
    // The count is checked as well as the set, since a set would hide an id stored twice.
    EXPECT_EQ(stored.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected);
    // Each preset was tagged with its own name, so a body that ended up under another thread's id
    // would show here.
    for (const auto& entry : store->presets) EXPECT_EQ("custom-" + entry.preset.naming_preset, entry.id);
    EXPECT_TRUE(files_starting("presets.json.").empty());
}

}  // namespace
}  // namespace qb::naming
