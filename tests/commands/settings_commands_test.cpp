// get_settings and update_settings through the bridge: refused updates
// change nothing, the key in force, the provider fallback, the saved file,
// the credential store and the "session:destinations" event.

#include <gtest/gtest.h>

#include "core/platform/data_dir.h"
#include "core/settings/settings.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/desktop_services.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::commands {
namespace {

using nlohmann::json;
using test::read_file;
using test::ScopedEnv;

// The fixture clears this variable for each test, so a key set on the developer's machine can't
// make TMDB available. Only the environment-key test gives it a value.
constexpr const char* env_key = "QUILLBARROW_TMDB_API_KEY";
// Has no trailing ": ", so the refusal table compares it as a whole text and not just as a start.
constexpr const char* tmdb_refusal = "TMDB needs your own API key — add one in Settings before choosing it.";

// What the page sends: all fifteen keys, null for the ones it leaves alone.
json page_update(const json& changes) {
    // clang-format off
    json args = {{"tmdbApiKey", nullptr},          {"metadataProvider", nullptr},
                 {"opensubtitlesApiKey", nullptr}, {"preferredLanguage", nullptr},
                 {"theme", nullptr},               {"outputFolder", nullptr},
                 {"organiseIntoLibrary", nullptr}, {"moviesLibraryFolder", nullptr},
                 {"tvLibraryFolder", nullptr},     {"keepOriginal", nullptr},
                 {"inspectSubtitlesOnScan", nullptr}, {"showPosterArtwork", nullptr},
                 {"offlineMode", nullptr},         {"notifyQueue", nullptr},
                 {"queueFinishAction", nullptr}};
    // clang-format on
    args.update(changes);
    // The changes have replaced nulls by name: {"theme": "dark"} gives fourteen nulls and one
    // value. A name outside the list would be added as a sixteenth key, not rejected here, so
    // spell names as the list does.
    return args;
}

// Runs each test on an emptied data folder, with offline mode off and no key in the environment.
// The tests drive the two commands through call() and compare the answers with the state in
// memory, the credential store and the file on disk.
class SettingsCommands : public test::CommandBridge {
protected:
    // The data folder and the offline flag outlive a test, and tests here change both. They are
    // reset before the base SetUp runs, ahead of anything it may read from them.
    void SetUp() override {
        std::filesystem::remove_all(*platform::app_data_dir());
        settings::offline_flag().store(false);
        test::CommandBridge::SetUp();
    }
    std::filesystem::path settings_file() const { return *settings::settings_path(); }
    // Takes the ok half unchecked, so it suits only states in which get_settings must succeed.
    // Each use asks the command afresh, which lets a test compare an update's answer with what a
    // later reader sees.
    json view() { return *call("get_settings").ok; }

    // As a member it is in force before SetUp runs and until the fixture is destroyed. A test that
    // needs a key puts its own ScopedEnv on top, which ends first.
    test::ScopedEnv m_no_env_key{env_key, nullptr};
};

TEST_F(SettingsCommands, the_view_has_the_stored_settings_and_what_this_build_has) {
    // Written straight into the state, because update_settings refuses an action it doesn't know.
    // The view gives "nothing" for it below. The lock is a temporary that ends with this
    // statement, before view() needs the settings.
    m_state.settings.lock()->queue_finish_action = "hibernate";
    json shown = view();
    // The whole object is compared, so a key added to or dropped from the view fails here as well
    // as a changed value. This list has to change together with the command.
    EXPECT_EQ(shown, (json{{"tmdb_configured", false},
                           {"tmdb_key_file", nullptr},
                           {"tmdb_available", false},
                           {"metadata_provider", "omdb"},
                           {"active_metadata_provider", "omdb"},
                           {"lookup_service_available", false},
                           {"opensubtitles_enabled", false},
                           {"opensubtitles_configured", false},
                           {"preferred_language", "eng"},
                           {"theme", "system"},
                           {"output_folder", ""},
                           {"organise_into_library", false},
                           {"movies_library_folder", ""},
                           {"tv_library_folder", ""},
                           {"keep_original", true},
                           {"inspect_subtitles_on_scan", true},
                           {"show_poster_artwork", true},
                           {"offline_mode", false},
                           {"notify_queue", true},
                           {"queue_finish_action", "nothing"},
                           // No logind on the tests' system bus.
                           {"power_actions_available", false}}));
}

TEST_F(SettingsCommands, sleep_and_shut_down_are_offered_where_logind_answers_or_the_test_log_stands_in) {
    // Clears the log variable for the whole test, so that only the case with test_log set, which
    // sets it again for its own round, can have it.
    ScopedEnv no_log("QUILLBARROW_TEST_FINISH_LOG", nullptr);
    struct Case {
        const char* what;
        std::optional<std::string> logind;  // its answer to CanSuspend/CanPowerOff; none: not on the bus
        bool test_log;
        bool offered;
    };
    // The actions are offered in the first case through logind and in the last through the log
    // alone. An answer of "na" counts the same as no logind at all.
    const std::vector<Case> cases{
        {"logind can", "yes", false, true},
        {"logind can't", "na", false, false},
        {"no logind", std::nullopt, false, false},
        {"no logind, the test log set", std::nullopt, true, true},
    };
    const std::filesystem::path script =
        std::filesystem::path(QB_SOURCE_DIR) / "tests/fixtures/scripts/stub_desktop_services.py";
    test::TempDir dir;
    for (const auto& c : cases) {
        // Lives for one round, so the stub's answer in one case can't carry over to the next. It
        // stays empty when logind is nullopt, and then no stub is started.
        std::optional<test::DesktopServices> services;
        if (c.logind) {
            services.emplace(script, test::StubOptions{.can = *c.logind});
            QB_REQUIRE(services->ready(), "needs dbus-daemon and python3 with dbus and gi for the stub services");
        }
        std::optional<ScopedEnv> log;
        if (c.test_log) log.emplace("QUILLBARROW_TEST_FINISH_LOG", (dir.path() / "finish.jsonl").c_str());
        EXPECT_EQ(view().at("power_actions_available"), c.offered) << c.what;
        // Which setting changes doesn't matter here. The update answers with a view of its own,
        // and that must report the power actions just as get_settings does.
        auto updated = call("update_settings", page_update({{"notifyQueue", false}}));
        ASSERT_TRUE(updated.ok) << c.what << ": " << updated.err.value_or("");
        EXPECT_EQ(updated.ok->at("power_actions_available"), c.offered) << c.what;
    }
}

TEST_F(SettingsCommands, refused_updates_change_nothing_not_even_the_other_values_of_the_call) {
    struct Case {
        const char* what;
        json changes;
        std::string error;  // the whole text, or its start ending in ": "
    };
    // Four of the six cases pair a bad value with a valid theme, so a command that stored values
    // one by one as it checked them would be caught by the view comparison. The key of three
    // spaces counts as no key, which is why it ends in the same refusal as sending none.
    const std::vector<Case> cases = {
        {"finish action with a capital",
         {{"queueFinishAction", "Sleep"}, {"theme", "dark"}},
         "unknown queue finish action: Sleep"},
        {"tmdb with no key anywhere", {{"metadataProvider", "tmdb"}, {"theme", "dark"}}, tmdb_refusal},
        {"provider in capitals",
         {{"metadataProvider", "TMDB"}, {"theme", "dark"}},
         "\"TMDB\" is not a metadata source QuillBarrow knows."},
        {"a blank key does not make tmdb possible",
         {{"tmdbApiKey", "   "}, {"metadataProvider", "tmdb"}},
         tmdb_refusal},
        {"a boolean sent as text",
         {{"organiseIntoLibrary", "true"}, {"theme", "dark"}},
         "invalid args `organiseIntoLibrary` for command `update_settings`: "},
        {"a text sent as a number", {{"theme", 3}}, "invalid args `theme` for command `update_settings`: "},
    };
    const json before = view();
    for (const auto& c : cases) {
        auto answer = call("update_settings", page_update(c.changes));
        ASSERT_TRUE(answer.err) << c.what;
        // The argument errors go on with details this test doesn't pin down, so a text ending in
        // ": " is matched as a start. The other refusals must match to the last character.
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(answer.err->starts_with(c.error)) << c.what << ": " << *answer.err;
        } else {
            EXPECT_EQ(*answer.err, c.error) << c.what;
        }
        EXPECT_EQ(view(), before) << c.what;
    }
    // SetUp emptied the folder, so a file here could only come from one of the refused updates.
    // The zero below likewise shows that a refusal comes before the credential store is reached.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_EQ(m_store.touches(), 0);
}

// "purple" and "fre" go through unchanged: theme and language are not held to a list of known
// values, unlike the provider and the finish action in the refusal test.
TEST_F(SettingsCommands, accepted_values_are_stored_as_given_saved_and_sent_back) {
    auto answer = call("update_settings", page_update({{"theme", "purple"},
                                                       {"preferredLanguage", "fre"},
                                                       {"outputFolder", "/out"},
                                                       {"organiseIntoLibrary", true},
                                                       {"moviesLibraryFolder", "/lib/movies"},
                                                       {"tvLibraryFolder", "/lib/tv"},
                                                       {"keepOriginal", false},
                                                       {"inspectSubtitlesOnScan", false},
                                                       {"showPosterArtwork", false},
                                                       {"offlineMode", true},
                                                       {"notifyQueue", false},
                                                       {"queueFinishAction", "shutdown"},
                                                       {"opensubtitlesApiKey", "os-secret"}}));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    const json& shown = *answer.ok;
    EXPECT_EQ(shown["theme"], "purple");
    EXPECT_EQ(shown["preferred_language"], "fre");
    EXPECT_EQ(shown["output_folder"], "/out");
    EXPECT_EQ(shown["organise_into_library"], true);
    EXPECT_EQ(shown["movies_library_folder"], "/lib/movies");
    EXPECT_EQ(shown["tv_library_folder"], "/lib/tv");
    EXPECT_EQ(shown["keep_original"], false);
    EXPECT_EQ(shown["inspect_subtitles_on_scan"], false);
    EXPECT_EQ(shown["show_poster_artwork"], false);
    EXPECT_EQ(shown["offline_mode"], true);
    EXPECT_EQ(shown["notify_queue"], false);
    EXPECT_EQ(shown["queue_finish_action"], "shutdown");
    // The OpenSubtitles key is read and ignored.
    EXPECT_EQ(shown["opensubtitles_configured"], false);
    EXPECT_EQ(m_store.entry("opensubtitles_api_key"), std::nullopt);
    // A second read shows that the answer reflects the stored settings and is not just an echo of
    // the arguments.
    EXPECT_EQ(view(), shown);
    // Offline mode is held both in the settings and in this flag, and an update has to set the two
    // together.
    EXPECT_TRUE(settings::offline_flag().load());

    auto saved = settings::read_settings_file(settings_file());
    EXPECT_EQ(saved.theme, "purple");
    EXPECT_EQ(saved.queue_finish_action, "shutdown");
    EXPECT_TRUE(saved.offline_mode);
    // Searches the raw text of the file, so the ignored key would be found under whatever name it
    // had been written.
    EXPECT_EQ(read_file(settings_file()).find("os-secret"), std::string::npos);
}

TEST_F(SettingsCommands, a_key_lives_in_the_store_and_the_view_only_says_it_is_there) {
    auto answer =
        call("update_settings", page_update({{"tmdbApiKey", "  tmdb-secret-123\u3000"}, {"metadataProvider", "tmdb"}}));
    // Key and provider came in one call with nothing stored before, so the provider check has to
    // count the key being set. The blanks around the key, U+3000 among them, are trimmed: the
    // store and the state below hold "tmdb-secret-123".
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    EXPECT_EQ((*answer.ok)["tmdb_configured"], true);
    EXPECT_EQ((*answer.ok)["tmdb_available"], true);
    EXPECT_EQ((*answer.ok)["metadata_provider"], "tmdb");
    EXPECT_EQ((*answer.ok)["active_metadata_provider"], "tmdb");
    EXPECT_EQ(m_store.entry("tmdb_api_key"), "tmdb-secret-123");
    EXPECT_EQ(m_state.settings.snapshot().tmdb_api_key, "tmdb-secret-123");
    // The search is for the start of the key, so a shortened or partly masked form would be caught
    // as well.
    EXPECT_EQ(answer.ok->dump().find("tmdb-secret"), std::string::npos);
    EXPECT_EQ(view().dump().find("tmdb-secret"), std::string::npos);
    EXPECT_EQ(read_file(settings_file()).find("tmdb-secret"), std::string::npos);

    // Blanks remove the key; the provider falls back to omdb.
    answer = call("update_settings", page_update({{"tmdbApiKey", " \t "}}));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    EXPECT_EQ((*answer.ok)["tmdb_configured"], false);
    EXPECT_EQ((*answer.ok)["tmdb_available"], false);
    // The stored choice itself goes back to omdb, not only the provider in use, so the earlier
    // choice of tmdb is not remembered.
    EXPECT_EQ((*answer.ok)["metadata_provider"], "omdb");
    EXPECT_EQ((*answer.ok)["active_metadata_provider"], "omdb");
    EXPECT_EQ(m_store.entry("tmdb_api_key"), std::nullopt);
}

TEST_F(SettingsCommands, the_environment_key_wins_and_keeps_tmdb_when_the_stored_key_goes) {
    test::ScopedEnv key(env_key, "env-key");
    // "configured" speaks of the stored key alone, while "available" also counts the
    // environment's. A key in the environment doesn't switch the provider by itself: omdb stays
    // active until tmdb is chosen.
    EXPECT_EQ(view()["tmdb_configured"], false);
    EXPECT_EQ(view()["tmdb_available"], true);
    EXPECT_EQ(view()["active_metadata_provider"], "omdb");

    auto answer = call("update_settings", page_update({{"metadataProvider", "tmdb"}}));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    EXPECT_EQ((*answer.ok)["active_metadata_provider"], "tmdb");

    // Stores a key and then empties it. In the test above that removal sent the provider back to
    // omdb; here the environment still supplies a key, so tmdb stays.
    answer = call("update_settings", page_update({{"tmdbApiKey", "stored"}}));
    ASSERT_TRUE(answer.ok);
    answer = call("update_settings", page_update({{"tmdbApiKey", ""}}));
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ((*answer.ok)["metadata_provider"], "tmdb");
    EXPECT_EQ((*answer.ok)["tmdb_available"], true);
    EXPECT_EQ((*answer.ok)["tmdb_configured"], false);
    EXPECT_EQ(answer.ok->dump().find("env-key"), std::string::npos);
}

TEST_F(SettingsCommands, every_saved_update_sends_the_destinations_it_moved_of_the_files_not_in_the_queue) {
    // With renaming on and the library off, the destination is made from the output folder and the
    // new name, which keeps the expected path below easy to work out.
    session::SessionFile renamed;
    renamed.rename.original_filename = "a.mkv";
    renamed.rename.new_filename = "Alpha (2000).mkv";
    renamed.rename.apply_rename = true;
    renamed.rename.move_to_library = false;
    m_state.files.lock()->emplace("/films/a.mkv", renamed);
    m_state.files.lock()->emplace("/films/b.mkv", session::SessionFile{});
    // Enqueued with no run started: its job's destination stands.
    m_state.queue.lock()->jobs["/films/b.mkv"] = write::WriteRequest{};

    // Sends fifteen nulls. That still counts as a saved update, so it has to send the event and
    // write to the store.
    auto answer = call("update_settings", page_update(json::object()));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    EXPECT_EQ(*answer.ok, view());
    // Nothing that decides a destination changed: the event says so, empty.
    auto event = m_client->wait_event("session:destinations");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, json::array());

    // A new output folder moves every destination with it.
    answer = call("update_settings", page_update(json{{"outputFolder", "/out"}}));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    event = m_client->wait_event("session:destinations");
    ASSERT_TRUE(event);
    // "Alpha (2000).mkv" joined to "/out" is the new destination of a.mkv. The list has no entry
    // for b.mkv, because its job is in the queue.
    EXPECT_EQ(
        *event,
        (json::array(
            {{{"path", "/films/a.mkv"}, {"destination_path", "/out/Alpha (2000).mkv"}, {"library_note", nullptr}}})));
    // A setting no destination depends on sends none.
    answer = call("update_settings", page_update(json{{"theme", "dark"}}));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    event = m_client->wait_event("session:destinations");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, json::array());
    // Every call, even the first that changed nothing, rewrote the file and
    // both entries.
    EXPECT_TRUE(std::filesystem::exists(settings_file()));
    // Three updates with two entries each make 3 x 2 = 6. The view() call in between adds nothing
    // to the count.
    EXPECT_EQ(m_store.touches(), 6);
}

TEST_F(SettingsCommands, a_save_that_fails_leaves_the_settings_as_they_were) {
    // The data folder is a file, so settings.json can't be written.
    std::filesystem::create_directories(platform::app_data_dir()->parent_path());
    // SetUp removed the folder, so its path is free to become a plain file. The parent has to
    // exist first, which the line above sees to.
    test::write_file(*platform::app_data_dir(), "not a folder");
    const json before = view();
    auto answer = call("update_settings", page_update({{"theme", "dark"}, {"offlineMode", true}}));
    ASSERT_TRUE(answer.err);
    // Only the opening of the system error is looked for, so the test doesn't depend on its number
    // or wording.
    EXPECT_NE(answer.err->find("(os error "), std::string::npos) << *answer.err;
    EXPECT_EQ(view(), before);
    EXPECT_FALSE(settings::offline_flag().load());
    // Nothing arriving can only be shown by waiting, and 200 ms bounds what that costs. An event
    // here would announce destinations for settings that were never saved.
    EXPECT_FALSE(m_client->wait_event("session:destinations", std::chrono::milliseconds(200)));
    std::filesystem::remove(*platform::app_data_dir());
}

TEST_F(SettingsCommands, a_key_the_store_refuses_is_saved_in_the_file_and_the_update_succeeds) {
    // The store now turns the key down, so the file is the only place left to keep it. The update
    // still succeeds, and the key must not show in its answer.
    m_store.refuse(true);
    auto answer = call("update_settings", page_update({{"tmdbApiKey", "plain-key"}}));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    EXPECT_EQ((*answer.ok)["tmdb_configured"], true);
    EXPECT_NE(read_file(settings_file()).find("plain-key"), std::string::npos);
    EXPECT_EQ(answer.ok->dump().find("plain-key"), std::string::npos);
    // The view says where the key is, and only the user may read that file.
    EXPECT_EQ((*answer.ok)["tmdb_key_file"], settings_file().string());
    EXPECT_EQ(view()["tmdb_key_file"], settings_file().string());
    // The mask drops the set-id and sticky bits, leaving the nine ordinary ones. Owner read and
    // write is mode 0600.
    EXPECT_EQ(std::filesystem::status(settings_file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Once a store takes it, the key leaves the file and the view says so.
    m_store.refuse(false);
    answer = call("update_settings", page_update({{"tmdbApiKey", "stored-key"}}));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    EXPECT_EQ((*answer.ok)["tmdb_key_file"], nullptr);
    // "-key" is part of both "plain-key" and "stored-key", so one search shows that the old key
    // left the file and the new one never entered it.
    EXPECT_EQ(read_file(settings_file()).find("-key"), std::string::npos);
}

}  // namespace
}  // namespace qb::commands
