/*
 * Checks how settings are read from and written to a JSON file, and which TMDB key wins when the
 * environment also offers one. Reading returns plain Settings with no error, so a rejected file
 * shows up only as the defaults; saving returns a result whose error text can be inspected. The
 * tests go from a table of input texts, through the exact bytes written and a round trip, to
 * saving over an unreadable file and a write that fails halfway. File tests work in a temporary
 * directory of their own.
 */
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "core/settings/settings.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::settings {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Starts from the defaults and applies one change, so an expected value names only the fields that
// differ from them.
Settings with(std::function<void(Settings&)> change) {
    Settings s = default_settings();
    change(s);
    return s;
}

// A bad value in a known field discards the whole file, not just that field: with output_folder
// null, the valid "dark" beside it is lost too. Unknown keys are skipped, even when repeated. The
// version must be a non-negative integer within 32 bits, so 7 is accepted, while 1.0, -1 and
// 4294967296 (2^32) give the defaults.
TEST(SettingsFile, reading_follows_the_case_table) {
    const Settings defaults = default_settings();
    struct Case {
        const char* what;
        std::string text;
        Settings expected;
    } cases[] = {
        {"only a theme", R"({"theme": "dark"})", with([](Settings& s) { s.theme = "dark"; })},
        {"a newer version is read as 1", R"({"settings_format_version": 7, "theme": "light"})",
         with([](Settings& s) { s.theme = "light"; })},
        {"version 1.0", R"({"settings_format_version": 1.0, "theme": "dark"})", defaults},
        {"version -1", R"({"settings_format_version": -1, "theme": "dark"})", defaults},
        {"version as text", R"({"settings_format_version": "1", "theme": "dark"})", defaults},
        {"version past 32 bits", R"({"settings_format_version": 4294967296})", defaults},
        {"a null text", R"({"output_folder": null, "theme": "dark"})", defaults},
        {"a null key is absent", R"({"tmdb_api_key": null, "theme": "dark"})",
         with([](Settings& s) { s.theme = "dark"; })},
        {"a key in the file", R"({"tmdb_api_key": "abc"})", with([](Settings& s) { s.tmdb_api_key = "abc"; })},
        {"a known key twice", R"({"theme": "dark", "theme": "light"})", defaults},
        {"an unknown key twice is fine", R"({"zz": 1, "zz": {"a": [1, 2]}, "theme": "dark"})",
         with([](Settings& s) { s.theme = "dark"; })},
        {"a number for a flag", R"({"keep_original": 0})", defaults},
        {"a string for a flag", R"({"keep_original": "false"})", defaults},
        {"flags", R"({"keep_original": false, "offline_mode": true})", with([](Settings& s) {
             // Flags take JSON booleans only; the two cases above show 0 and "false" being refused
             // rather than converted.
             s.keep_original = false;
             s.offline_mode = true;
         })},
        {"positional", R"([1, null, "tmdb"])", with([](Settings& s) { s.metadata_provider = "tmdb"; })},
        {"empty array", "[]", defaults},
        {"seventeen elements",
         R"([1, null, "omdb", null, "eng", "dark", "", false, "", "", true, true, true, false, true, "nothing", 1])",
         defaults},
        {"sixteen elements",
         R"([1, null, "omdb", null, "fre", "dark", "/out", true, "/m", "/tv", false, false, false, true, false, "sleep"])",
         with([](Settings& s) {
             // An array is matched by position, in the order the fields are written. Element 0 is
             // the version and element 4 the language, here "fre". Elements 1 to 3 equal the
             // defaults, so they are not set here. There are sixteen fields, and a seventeenth
             // element rejects the array.
             s.preferred_language = "fre";
             s.theme = "dark";
             s.output_folder = "/out";
             s.organise_into_library = true;
             s.movies_library_folder = "/m";
             s.tv_library_folder = "/tv";
             s.keep_original = false;
             s.inspect_subtitles_on_scan = false;
             s.show_poster_artwork = false;
             s.offline_mode = true;
             s.notify_queue = false;
             s.queue_finish_action = "sleep";
         })},
        {"trailing text", R"({"theme": "dark"}x)", defaults},
        {"trailing white space", "{\"theme\": \"dark\"}\r\n\t ", with([](Settings& s) { s.theme = "dark"; })},
        {"byte-order mark", "\xEF\xBB\xBF{\"theme\": \"dark\"}", defaults},
        {"empty file", "", defaults},
        {"invalid UTF-8", "{\"theme\": \"d\xFF\"}", defaults},
        {"a bare string", R"("dark")", defaults},
        {"texts kept exactly", R"({"theme": " Dark ", "queue_finish_action": "reboot"})", with([](Settings& s) {
             // Neither trimmed nor checked against known values: the spaces and the capital
             // survive, and so does the action "reboot".
             s.theme = " Dark ";
             s.queue_finish_action = "reboot";
         })},
        {"unicode escapes", R"({"output_folder": "\u00e9t\u00e9"})",
         with([](Settings& s) { s.output_folder = "\xC3\xA9t\xC3\xA9"; })},
        {"deep nesting in an unknown key", std::string(5000, '[') + std::string(5000, ']'), defaults},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // The same file is overwritten for each case, so every read must reflect the current text.
        write_file(dir / "settings.json", c.text);
        EXPECT_EQ(read_settings_file(dir / "settings.json"), c.expected) << c.what;
    }
    EXPECT_EQ(read_settings_file(dir / "missing.json"), defaults);
    // Reading a missing file must not create it as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.json"));
}

TEST(SettingsFile, the_written_form_is_byte_exact_and_reads_back) {
    Settings s = default_settings();
    s.tmdb_api_key = "k\"ey";
    // Covers both sides of escaping: the backslash and newline are escaped, while the two UTF-8
    // bytes of the accented letter are written as they are.
    s.output_folder = "C:\\films\n\xC3\xA9";
    s.offline_mode = true;
    // Pins key order, two-space indents, null for an unset key and the absence of a final newline.
    const std::string expected =
        "{\n"
        "  \"settings_format_version\": 1,\n"
        "  \"tmdb_api_key\": \"k\\\"ey\",\n"
        "  \"metadata_provider\": \"omdb\",\n"
        "  \"opensubtitles_api_key\": null,\n"
        "  \"preferred_language\": \"eng\",\n"
        "  \"theme\": \"system\",\n"
        "  \"output_folder\": \"C:\\\\films\\n\xC3\xA9\",\n"
        "  \"organise_into_library\": false,\n"
        "  \"movies_library_folder\": \"\",\n"
        "  \"tv_library_folder\": \"\",\n"
        "  \"keep_original\": true,\n"
        "  \"inspect_subtitles_on_scan\": true,\n"
        "  \"show_poster_artwork\": true,\n"
        "  \"offline_mode\": true,\n"
        "  \"notify_queue\": true,\n"
        "  \"queue_finish_action\": \"nothing\"\n"
        "}";
    EXPECT_EQ(settings_json_text(s), expected);

    TempDir dir;
    // Neither parent folder exists yet, so saving has to create both.
    auto path = dir / "new" / "folders" / "settings.json";
    ASSERT_TRUE(save_settings(path, s));
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(read_settings_file(path), s);
    // The file can hold API keys, so other users must not be able to read it.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

TEST(SettingsFile, unknown_keys_and_a_newer_version_are_gone_after_the_next_write) {
    TempDir dir;
    auto path = dir / "settings.json";
    write_file(path, R"({"settings_format_version": 7, "extra": true, "theme": "dark"})");
    // The read finishes before the save starts. Settings carries neither "extra" nor the 7, so the
    // rewrite drops the one and writes version 1 for the other.
    ASSERT_TRUE(save_settings(path, read_settings_file(path)));
    auto text = read_file(path);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_NE(text.find("\"settings_format_version\": 1,"), std::string::npos);
    EXPECT_NE(text.find("\"theme\": \"dark\""), std::string::npos);
}

TEST(SettingsFile, an_unreadable_file_is_moved_aside_with_a_warning_before_it_is_replaced) {
    TempDir config;
    // Must be set before settings_path() is called, so that the path falls inside the temporary
    // directory.
    test::ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
    auto path = *settings_path();
    write_file(path, "{\"theme\": \"dark\", oops");
    ASSERT_TRUE(save_settings(path, default_settings()));
    EXPECT_EQ(read_settings_file(path), default_settings());
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        // The rest of the name varies, so the copy is found by its prefix; exactly one must exist,
        // with the original bytes.
        if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
            ++kept;
            EXPECT_EQ(read_file(entry.path()), "{\"theme\": \"dark\", oops");
        }
    }
    EXPECT_EQ(kept, 1);
    auto log = read_file(*log::diagnostics_log_path());
    EXPECT_NE(log.find("WARN  settings.json could not be read ("), std::string::npos);
}

TEST(SettingsFileDeathTest, a_failed_write_keeps_the_old_file_intact) {
    // In this style the child process runs the test again from its start, so it has its own
    // directory, path and old file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    auto path = dir / "settings.json";
    Settings old = default_settings();
    old.theme = "dark";
    ASSERT_TRUE(save_settings(path, old));
    const std::string before = read_file(path);
    // The size limit and ignored signal last for the process, hence the child. Ignoring SIGXFSZ
    // turns the oversized write into an error, 27 (EFBIG) on Linux, instead of a kill. The exit
    // code carries the verdict back.
    EXPECT_EXIT(
        {
            // Files may not grow past 16 bytes: the new record can't be written.
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = 16;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            Settings next = default_settings();
            next.theme = "light";
            auto saved = save_settings(path, next);
            bool ok = !saved && saved.error().ends_with("(os error 27)") && read_file(path) == before;
            std::size_t files = 0;
            for (auto it = std::filesystem::directory_iterator(dir.path()); it != std::filesystem::directory_iterator();
                 ++it) {
                // Only settings.json may remain; a leftover partial file would make the count 2.
                ++files;
            }
            std::exit(ok && files == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EffectiveTmdbApiKey, the_environment_overrides_the_stored_key) {
    Settings s = default_settings();
    {
        // A null value leaves the variable unset, so only the stored key counts; an empty stored
        // key is the same as none.
        test::ScopedEnv env("QUILLBARROW_TMDB_API_KEY", nullptr);
        EXPECT_EQ(effective_tmdb_api_key(s), std::nullopt);
        s.tmdb_api_key = "";
        EXPECT_EQ(effective_tmdb_api_key(s), std::nullopt);
        s.tmdb_api_key = "stored";
        EXPECT_EQ(effective_tmdb_api_key(s), "stored");
    }
    {
        // The environment wins over "stored", and its spaces are kept.
        test::ScopedEnv env("QUILLBARROW_TMDB_API_KEY", " from env ");
        EXPECT_EQ(effective_tmdb_api_key(s), " from env ");
    }
    {
        // An empty variable does not hide the stored key, which is still "stored" from the first
        // block.
        test::ScopedEnv env("QUILLBARROW_TMDB_API_KEY", "");
        EXPECT_EQ(effective_tmdb_api_key(s), "stored");
    }
    {
        // The byte FF is never valid UTF-8, so the variable is passed over in favour of the stored
        // key.
        test::ScopedEnv env("QUILLBARROW_TMDB_API_KEY", "bad\xFF");
        EXPECT_EQ(effective_tmdb_api_key(s), "stored");
    }
}

}  // namespace
}  // namespace qb::settings
