/*
 * Checks how named encode presets are turned into ids, written to a JSON file, read back and
 * changed. Most cases put text in the file with write_file or the store's own save, then compare
 * what the loaders return with the bytes on disk. Two readers are set against each other:
 * read_encode_preset_store reports why a file is refused, while load_encode_preset_store turns the
 * same refusal into an empty store. The fixture points XDG_CONFIG_HOME at a temporary folder
 * before anything asks for the store path. The last cases cover damaged files, failed writes and
 * threads saving at the same time.
 */
#include "core/encode/encode_preset_store.h"

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "core/platform/data_dir.h"
#include "core/support/preset_store_format.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::encode {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Keeps the stored order and any repeats, so one comparison checks which presets are there and
// where they stand.
std::vector<std::string> ids(const std::vector<StoredEncodePreset>& presets) {
    std::vector<std::string> out;
    for (const auto& preset : presets) out.push_back(preset.id);
    return out;
}

// Every test gets a data folder of its own.
class EncodePresetStore : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on with a store
    // path outside the data folder. It also shows that the path has a value, which file() relies
    // on when it dereferences.
    void SetUp() override { ASSERT_EQ(encode_presets_path(), *platform::app_data_dir() / "encode_presets.json"); }
    std::filesystem::path file() const { return *encode_presets_path(); }

    // Must stay declared before m_env, whose initializer reads this path. Members are destroyed in
    // reverse, so m_env goes first, while the folder still exists.
    TempDir m_config;
    test::ScopedEnv m_env{"XDG_CONFIG_HOME", m_config.path().c_str()};
};

TEST(EncodePresetId, names_become_ids_as_the_table_says) {
    struct Case {
        std::string_view name, id;
    };
    const Case cases[] = {
        {"  Film Night  ", "custom-film-night"},
        {"(Kids) TV!", "custom--kids-tv"},
        {"Caf\xC3\xA9 au lait", "custom-caf-au-lait"},
        {"\xC3\x9C"
         "ber 2",
         "custom--ber-2"},
        {"***", "custom"},
        {"", "custom"},
        {"   ", "custom"},
        {"a--b", "custom-a-b"},
        {"x264 10-bit", "custom-x264-10-bit"},
        {"\xE3\x80\x80Tab\tEnd\xE3\x80\x80", "custom-tab-end"},
        {"\xC4\xB0stanbul", "custom-i-stanbul"},
    };
    for (const auto& c : cases) EXPECT_EQ(support::preset_id_from_name(c.name), c.id) << c.name;
}

TEST(EncodePresetStoreFileForm, the_empty_store_is_written_exactly_and_reads_back) {
    TempDir dir;
    const auto path = dir / "encode_presets.json";
    ASSERT_TRUE(save_encode_preset_store(path, {}));
    // A missing default is written as null, but an empty hidden list is left out altogether. The
    // text ends at the brace, without a newline.
    EXPECT_EQ(read_file(path), "{\n  \"presets\": [],\n  \"default_preset_id\": null\n}");
    EXPECT_EQ(load_encode_preset_store(path), EncodePresetStoreFile{});
}

TEST(EncodePresetStoreFileForm, a_full_store_is_written_in_member_order_and_reads_back_equal) {
    TempDir dir;
    // Neither "nested" nor "folders" exists yet, so the save has to create the parent folders
    // itself.
    const auto path = dir / "nested" / "folders" / "encode_presets.json";
    EncodePresetStoreFile store;
    EncodeSettings settings = default_encode_settings();
    settings.quality = 19.5;
    settings.extra_options = "aq-mode=3";
    store.presets.push_back({"custom-caf", "Caf\xC3\xA9 \"quoted\"", settings});
    // An empty name is stored as it is. At this level ids are written as given and not worked out
    // from the name.
    store.presets.push_back({"custom", "", default_encode_settings()});
    store.default_preset_id = "custom-caf";
    store.hidden_preset_ids = {"4k-hdr", "custom"};
    ASSERT_TRUE(save_encode_preset_store(path, store));
    const std::string text = read_file(path);
    // Pins the order id, name, settings, with container as the first setting. The two UTF-8 bytes
    // of the accented letter go out unescaped, while the quotes get a backslash.
    EXPECT_TRUE(
        text.starts_with("{\n  \"presets\": [\n    {\n      \"id\": \"custom-caf\",\n      \"name\": "
                         "\"Caf\xC3\xA9 \\\"quoted\\\"\",\n      \"settings\": {\n        \"container\": "))
        << text;
    EXPECT_TRUE(
        text.ends_with("  \"default_preset_id\": \"custom-caf\",\n  \"hidden_preset_ids\": [\n    "
                       "\"4k-hdr\",\n    \"custom\"\n  ]\n}"))
        << text;
    // Both presets have an empty override map, and an empty map leaves no member behind.
    EXPECT_EQ(text.find("audio_track_overrides"), std::string::npos);
    EXPECT_EQ(load_encode_preset_store(path), store);
}

TEST(EncodePresetStoreFileForm, files_that_are_not_a_valid_store_load_as_the_empty_store) {
    TempDir dir;
    const auto path = dir / "encode_presets.json";
    // An empty settings object is enough for a valid preset, because settings that are missing
    // take their defaults.
    const std::string good_preset = R"({"id":"custom-a","name":"A","settings":{}})";
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    // One bad entry refuses the whole file, even when a good preset stands before it. The array
    // forms go by position: a store takes presets, default id and hidden ids, and may stop early,
    // as "arrays by position" does after two. A fourth element is refused. A preset array needs
    // its three elements, so ["custom-a","A"] fails.
    const std::vector<Case> cases = {
        {"empty file", "", false},
        {"null", "null", false},
        {"a number", "5", false},
        {"a text", "\"presets\"", false},
        {"second preset lacks settings", R"({"presets":[)" + good_preset + R"(,{"id":"custom-b","name":"B"}]})", false},
        {"repeated presets key", R"({"presets":[],"presets":[]})", false},
        {"repeated key inside a preset", R"({"presets":[{"id":"a","id":"b","name":"A","settings":{}}]})", false},
        {"refused settings value", R"({"presets":[{"id":"a","name":"A","settings":{"width":1.0}}]})", false},
        {"default of the wrong type", R"({"default_preset_id":5})", false},
        {"hidden id of the wrong type", R"({"hidden_preset_ids":["a",1]})", false},
        {"trailing text", R"({} x)", false},
        {"store array too long", R"([[],null,[],1])", false},
        {"preset array too short", R"({"presets":[["custom-a","A"]]})", false},
        {"not UTF-8", "{\"presets\":[{\"id\":\"a\",\"name\":\"\xFF\",\"settings\":{}}]}", false},
        {"empty object", "{}", true},
        {"an extra member", R"({"presets":[)" + good_preset + R"(],"extra":{"x":1}})", true},
        {"arrays by position", R"([[["custom-a","A",{}]],"x"])", true},
        {"white space around", " \n{}\n ", true},
    };
    for (const auto& c : cases) {
        write_file(path, c.text);
        EXPECT_EQ(read_encode_preset_store(path).has_value(), c.valid) << c.what;
        if (!c.valid) {
            // The caller of load sees no difference between a refused file and an empty one; the
            // reason comes from read alone.
            EXPECT_EQ(load_encode_preset_store(path), EncodePresetStoreFile{}) << c.what;
        }
    }
    // An entry that can't be read is told in the reader's words, with its place.
    const std::pair<std::string, std::string> told[] = {
        {R"({"presets":[{"id":"custom-a","settings":{}}]})", "missing field `name` at line 1 column 43"},
        {R"({"presets":[{"id":1,"name":"A","settings":{}}]})",
         "invalid type: integer `1`, expected a string at line 1 column 19"},
        {R"({"presets":[["custom-a","A"]]})",
         "invalid length 2, expected struct StoredEncodePreset with 3 elements at line 1 column 28"},
        {R"({"hidden_preset_ids":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 27"},
    };
    for (const auto& [text, error] : told) {
        write_file(path, text);
        const auto read = read_encode_preset_store(path);
        ASSERT_FALSE(read) << text;
        // The column is where the reader stood when it gave up. A missing name shows only at the
        // preset's closing brace, column 43 of the first text, while a wrong id type is reported
        // at the value itself, column 19 of the second.
        EXPECT_EQ(read.error(), error) << text;
    }
    // The default id "x" names no preset in this file. Loading keeps it anyway, so code that uses
    // the default must cope with an id that isn't in the list.
    write_file(path, R"({"presets":[)" + good_preset + R"(],"extra":1,"default_preset_id":"x"})");
    auto store = load_encode_preset_store(path);
    EXPECT_EQ(ids(store.presets), std::vector<std::string>{"custom-a"});
    EXPECT_EQ(store.default_preset_id, "x");
    // A file that doesn't exist counts as a successful read, unlike an empty file, which is
    // refused.
    EXPECT_TRUE(read_encode_preset_store(dir / "missing.json"));
}

TEST_F(EncodePresetStore, saving_a_name_again_replaces_the_preset_and_moves_it_last) {
    EncodeSettings first = default_encode_settings();
    // An override for track 2 goes in to show that saving drops it: the returned preset has an
    // empty override map.
    first.audio_track_overrides[2] = new_audio_choice("aac", "stereo", "128");
    auto saved = save_stored_encode_preset("  Film Night  ", first);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->id, "custom-film-night");
    // The name keeps its outer spaces; only the id is made from the trimmed form.
    EXPECT_EQ(saved->name, "  Film Night  ");
    EXPECT_TRUE(saved->settings.audio_track_overrides.empty());
    ASSERT_TRUE(save_stored_encode_preset("Other", default_encode_settings()));

    EncodeSettings second = default_encode_settings();
    second.quality = 30.0;
    // Both spellings give the id custom-film-night, so this replaces the first preset. "Other" was
    // saved in between to make the move to the end visible.
    ASSERT_TRUE(save_stored_encode_preset("Film Night", second));
    auto presets = load_stored_encode_presets();
    EXPECT_EQ(ids(presets), (std::vector<std::string>{"custom-other", "custom-film-night"}));
    EXPECT_EQ(presets[1].name, "Film Night");
    EXPECT_EQ(presets[1].settings.quality, 30.0);
    EXPECT_EQ(read_file(file()).find("audio_track_overrides"), std::string::npos);
}

TEST_F(EncodePresetStore, two_presets_with_one_id_both_go_when_that_id_is_saved_and_marks_stay) {
    // Written by hand, because saving replaces an equal id and so wouldn't produce this pair.
    write_file(file(), R"({"presets":[{"id":"custom-a","name":"A1","settings":{}},)"
                       R"({"id":"custom-b","name":"B","settings":{}},)"
                       R"({"id":"custom-a","name":"A2","settings":{}}],)"
                       R"("default_preset_id":"custom-a","hidden_preset_ids":["custom-a"]})");
    // The name "a" gives custom-a, so A1 and A2 both go and a single new entry follows custom-b.
    ASSERT_TRUE(save_stored_encode_preset("a", default_encode_settings()));
    auto store = load_encode_preset_store(file());
    EXPECT_EQ(ids(store.presets), (std::vector<std::string>{"custom-b", "custom-a"}));
    EXPECT_EQ(store.presets[1].name, "a");
    EXPECT_EQ(store.default_preset_id, "custom-a");
    EXPECT_EQ(store.hidden_preset_ids, std::vector<std::string>{"custom-a"});
}

TEST_F(EncodePresetStore, the_default_id_of_an_earlier_version_is_reported_as_its_catalogue_id) {
    // No file has been written yet, and that reads as no default.
    EXPECT_EQ(stored_default_encode_preset_id(), std::nullopt);
    struct Case {
        std::string_view stored, reported;
    };
    // clang-format off
    const Case cases[] = {
        {"remux", "keep-video-shrink-audio"}, {"av1mkv", "av1-smallest"},   {"hq1080p", "1080p-high-quality"},
        {"archive", "1080p-high-quality"},    {"hevc2160p", "4k-hdr"},      {"fast1080p30", "1080p-balanced"},
        {"HQ1080P", "HQ1080P"},               {"custom-mine", "custom-mine"}, {"no-such-preset", "no-such-preset"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EncodePresetStoreFile store;
        store.default_preset_id = std::string(c.stored);
        ASSERT_TRUE(save_encode_preset_store(file(), store));
        // The translation is exact and case-sensitive: "hq1080p" becomes "1080p-high-quality", but
        // "HQ1080P" and unknown ids come back unchanged.
        EXPECT_EQ(stored_default_encode_preset_id(), std::string(c.reported)) << c.stored;
        // Only the reported id is translated. The file still holds the old one after the call.
        EXPECT_EQ(load_encode_preset_store(file()).default_preset_id, std::string(c.stored));
    }
}

TEST_F(EncodePresetStore, a_damaged_file_is_set_aside_with_a_warning_before_a_change_replaces_it) {
    const std::string damaged = R"({"presets":[{"id":"custom-a","name":"A","settings":{}}], oops)";
    write_file(file(), damaged);
    EXPECT_TRUE(load_stored_encode_presets().empty());
    // Reading alone never moves it.
    EXPECT_EQ(read_file(file()), damaged);

    auto saved = save_stored_encode_preset("New", default_encode_settings());
    ASSERT_TRUE(saved) << saved.error();
    // The change started from an empty store, so custom-a is found only in the file that was set
    // aside.
    EXPECT_EQ(ids(load_stored_encode_presets()), std::vector<std::string>{"custom-new"});
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
        // Only the fixed part of the name is matched, as the rest can differ from run to run.
        if (entry.path().filename().string().starts_with("encode_presets.json.unreadable-")) {
            ++kept;
            EXPECT_EQ(read_file(entry.path()), damaged);
        }
    }
    EXPECT_EQ(kept, 1);
    auto log = read_file(*log::diagnostics_log_path());
    EXPECT_NE(log.find("WARN  encode_presets.json could not be read ("), std::string::npos) << log;
}

TEST_F(EncodePresetStore, a_save_that_cannot_be_written_fails_and_leaves_no_trace) {
    // The data folder is a file, so nothing can be written below it.
    std::filesystem::create_directories(platform::app_data_dir()->parent_path());
    write_file(*platform::app_data_dir(), "not a folder");
    auto saved = save_stored_encode_preset("Mine", default_encode_settings());
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
    EXPECT_EQ(read_file(*platform::app_data_dir()), "not a folder");
}

TEST(EncodePresetStoreDeathTest, a_failed_write_keeps_the_old_file_intact) {
    // In this style the child process starts the test program afresh and runs this test from its
    // top, so the first save and the reading of its bytes happen in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir config;
    test::ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
    ASSERT_TRUE(save_stored_encode_preset("Old", default_encode_settings()));
    const auto path = *encode_presets_path();
    const std::string before = read_file(path);
    // The signal setting and the size limit hold for a whole process, so they are confined to a
    // child. Ignoring SIGXFSZ turns an oversized write into error 27 instead of a killed process.
    // With two presets the new text is longer than the limit, which is the size of the file with
    // one. The child answers through its exit code, since failed expectations there wouldn't reach
    // the parent.
    EXPECT_EXIT(
        {
            // Files may not grow past their current size: the new store can't be written.
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = before.size();
            ::setrlimit(RLIMIT_FSIZE, &limit);
            auto saved = save_stored_encode_preset("New", default_encode_settings());
            bool ok = !saved && saved.error().ends_with("(os error 27)") && read_file(path) == before;
            std::size_t files = 0;
            for (auto it = std::filesystem::directory_iterator(path.parent_path());
                 it != std::filesystem::directory_iterator(); ++it) {
                // A partial file left beside the store under the same prefix would make this count
                // 2.
                if (it->path().filename().string().starts_with("encode_presets")) ++files;
            }
            std::exit(ok && files == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EncodePresetStore, eight_threads_saving_at_once_lose_no_preset) {
    constexpr int threads = 8;
    constexpr int saves_each = 5;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    const auto path = file();
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it. failures and path are shared by
        // reference and outlive the threads, which are joined below.
        workers.emplace_back([t, &failures, &path] {
            for (int i = 0; i < saves_each; ++i) {
                EncodeSettings settings = default_encode_settings();
                settings.width = t * 100 + i;
                if (!save_stored_encode_preset("T" + std::to_string(t) + " " + std::to_string(i), settings)) {
                    ++failures;
                }
                // A second kind of change to the same file, mixed in with the saves. Returning
                // StoreChange::Write asks for the edited store to be written.
                if (!change_encode_preset_store(path, [&](EncodePresetStoreFile& store) {
                        store.hidden_preset_ids.push_back("h" + std::to_string(t * 100 + i));
                        return StoreChange::Write;
                    })) {
                    ++failures;
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
    auto store = load_encode_preset_store(file());
    // Each thread and round gives its own name, such as "T3 2" with id custom-t3-2, so nothing is
    // replaced and 8 * 5 = 40 presets must remain. If two changes started from the same old
    // contents, one would be lost and the count would fall short.
    EXPECT_EQ(store.presets.size(), static_cast<std::size_t>(threads * saves_each));
    EXPECT_EQ(store.hidden_preset_ids.size(), static_cast<std::size_t>(threads * saves_each));
    for (const auto& preset : store.presets) {
        EXPECT_EQ(preset.id, support::preset_id_from_name(preset.name));
    }
}

}  // namespace
}  // namespace qb::encode
