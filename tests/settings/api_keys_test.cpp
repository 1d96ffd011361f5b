/*
 * Checks where API keys end up when settings are loaded and saved: in settings.json, in the
 * credential store or only in memory. load_settings moves a key from the file into the store and
 * leaves null behind, or reads the store when the file has no key. keep_stored_keys_out does the
 * storing for a save and returns the copy meant for the file. Some tests talk to a private secret
 * service, others to an in-memory store that can refuse calls. The settings file and the log are
 * shared by the tests of one process, so their order and cleanup matter.
 */
#include "core/settings/api_keys.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/secret_service.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::settings {
namespace {

using test::read_file;
using test::write_file;

// A missing log reads as empty text, so a check that something was not logged also works before
// the first log line is written.
std::string log_text() {
    auto path = log::diagnostics_log_path();
    return path && std::filesystem::exists(*path) ? read_file(*path) : "";
}

// The search moves on by one character after each hit, so overlapping hits count: "aa" is found
// three times in "aaaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A store whose every operation can be made to fail, for the paths a real
// keyring won't show on demand.
class ScriptedStore final : public platform::CredentialStore {
public:
    // Keyed by the user name alone, since the service argument is ignored. Tests fill and inspect
    // it directly, without going through read or write.
    std::map<std::string, std::string> entries;
    // Fails reads only. Writes and removals still work, which lets a test show what a save does
    // after a failed load.
    bool fail_read = false;
    // Holds key names, so one key can be refused while another is stored in the same load.
    std::set<std::string> refuse_write;
    std::vector<std::string> calls;

    std::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view user) override {
        calls.push_back("read " + std::string(user));
        if (fail_read) return std::unexpected("the store is locked");
        auto it = entries.find(std::string(user));
        // An absent entry is a successful read with no value, which callers must keep apart from
        // the error above. An entry holding an empty string is a third case and comes back as that
        // string.
        if (it == entries.end()) return std::optional<std::string>{};
        return std::optional<std::string>{it->second};
    }
    std::expected<void, std::string> write(std::string_view, std::string_view user, std::string_view secret) override {
        calls.push_back("write " + std::string(user));
        // The refusal comes before the assignment, so an older entry survives a refused write.
        if (refuse_write.contains(std::string(user))) return std::unexpected("refused");
        entries[std::string(user)] = std::string(secret);
        return {};
    }
    std::expected<void, std::string> remove(std::string_view, std::string_view user) override {
        calls.push_back("remove " + std::string(user));
        // Erasing an absent entry does nothing, so removal succeeds either way.
        entries.erase(std::string(user));
        return {};
    }
};

// "<none>" for no entry, "<error: …>" when the store could not be asked.
std::string entry(platform::CredentialStore& store, std::string_view field) {
    auto read = store.read(credential_service, field);
    if (!read) return "<error: " + read.error() + ">";
    return read->value_or("<none>");
}

class ApiKeys : public ::testing::Test {
protected:
    // What a test finds in the log is what it wrote: the tests before it in
    // the same process wrote there too.
    void SetUp() override { test::clear_log(); }
    std::filesystem::path settings_file() const { return *settings_path(); }
};

// Every test of this suite uses the real Secret Service of its own process.
class RealStore : public ApiKeys {
protected:
    // Runs once for the suite, so entries written by one test are still in the service when the
    // next one starts.
    static void SetUpTestSuite() {
        auto started = test::PrivateSecretService::start();
        ASSERT_TRUE(started) << started.error();
        s_service = std::move(*started);
    }
    static void TearDownTestSuite() { s_service.reset(); }
    platform::CredentialStore& store() { return platform::system_credential_store(); }
    static std::unique_ptr<test::PrivateSecretService> s_service;
};
std::unique_ptr<test::PrivateSecretService> RealStore::s_service;

TEST_F(RealStore, a_key_is_set_read_back_replaced_and_deleted) {
    auto& s = store();
    ASSERT_TRUE(store_secret(s, "tmdb_api_key", std::string("first")));
    EXPECT_EQ(entry(s, "tmdb_api_key"), "first");
    ASSERT_TRUE(store_secret(s, "tmdb_api_key", std::string("second")));
    EXPECT_EQ(entry(s, "tmdb_api_key"), "second");
    EXPECT_EQ(entry(s, "opensubtitles_api_key"), "<none>");
    ASSERT_TRUE(store_secret(s, "tmdb_api_key", std::string("")));
    EXPECT_EQ(entry(s, "tmdb_api_key"), "<none>");
    // Deleting what isn't there is fine.
    EXPECT_TRUE(store_secret(s, "tmdb_api_key", std::nullopt));
}

TEST_F(RealStore, keys_found_in_the_file_move_into_the_store_and_out_of_the_file) {
    // One file covers three cases: a key to move, an empty key and a setting that has to survive
    // the rewrite.
    write_file(settings_file(), R"({"tmdb_api_key": "tmdb-secret", "opensubtitles_api_key": "", "theme": "dark"})");
    Settings loaded = load_settings(store());
    EXPECT_EQ(loaded.tmdb_api_key, "tmdb-secret");
    EXPECT_EQ(loaded.opensubtitles_api_key, std::nullopt);
    EXPECT_EQ(loaded.theme, "dark");
    EXPECT_EQ(entry(store(), "tmdb_api_key"), "tmdb-secret");

    auto file = read_file(settings_file());
    EXPECT_EQ(file.find("tmdb-secret"), std::string::npos);
    // The field stays in the file with null as its value; it is not removed.
    EXPECT_NE(file.find("\"tmdb_api_key\": null"), std::string::npos);
    EXPECT_NE(file.find("\"theme\": \"dark\""), std::string::npos);
    auto log = log_text();
    EXPECT_EQ(count(log, "INFO  moved tmdb_api_key out of settings.json into the OS credential store"), 1u);
    // The empty key was not moved, so the log does not mention it. The line for the moved key
    // names the field but must not show its value.
    EXPECT_EQ(log.find("opensubtitles"), std::string::npos);
    EXPECT_EQ(log.find("tmdb-secret"), std::string::npos);

    // The second load of a start finds null in the file and reads the store.
    Settings again = load_settings(store());
    // The file holds null by now, so this value can only come from the store. The count stays at
    // one because there was nothing left to move.
    EXPECT_EQ(again.tmdb_api_key, "tmdb-secret");
    EXPECT_EQ(count(log_text(), "moved tmdb_api_key"), 1u);
}

TEST_F(RealStore, a_missing_file_takes_the_key_from_the_store_and_writes_nothing) {
    ASSERT_TRUE(store_secret(store(), "opensubtitles_api_key", std::string("os-key")));
    std::filesystem::remove(settings_file());
    Settings loaded = load_settings(store());
    EXPECT_EQ(loaded.opensubtitles_api_key, "os-key");
    // Loading from the store alone must not create a settings file.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    // The service outlives this test, so the entry is removed to keep it from turning up in later
    // ones.
    ASSERT_TRUE(store_secret(store(), "opensubtitles_api_key", std::nullopt));
}

TEST_F(RealStore, a_save_writes_null_for_both_keys_and_rewrites_both_entries) {
    Settings s = default_settings();
    s.tmdb_api_key = "new-key";
    // The key goes into the store, and only the returned copy loses it; s still holds "new-key"
    // for use in memory.
    Settings copy = keep_stored_keys_out(store(), s);
    EXPECT_EQ(copy.tmdb_api_key, std::nullopt);
    EXPECT_EQ(copy.opensubtitles_api_key, std::nullopt);
    EXPECT_EQ(entry(store(), "tmdb_api_key"), "new-key");
    s.tmdb_api_key = std::nullopt;  // the user emptied it
    (void)keep_stored_keys_out(store(), s);
    // An absent key deletes its entry here. The test with the unreadable store shows the case
    // where it must not.
    EXPECT_EQ(entry(store(), "tmdb_api_key"), "<none>");
}

TEST(NoStoreDeathTest, without_a_usable_store_the_key_stays_in_the_file_with_one_warning) {
    // This style runs the death test in a newly started process, so a service or store already in
    // use by earlier tests is not carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 when all checks hold, 1 when one fails, 2 when
    // the bus did not start. The file must stay exactly as written, because without a store it is
    // the only place that holds the key.
    EXPECT_EXIT(
        {
            auto bus_only = test::PrivateSecretService::start(/*with_keyring=*/false);
            if (!bus_only) std::exit(2);
            const std::string text = R"({"tmdb_api_key": "s3cr3t-value", "theme": "light"})";
            write_file(*settings_path(), text);
            Settings loaded = load_settings(platform::system_credential_store());
            auto log = log_text();
            bool ok = loaded.tmdb_api_key == "s3cr3t-value" && read_file(*settings_path()) == text &&
                      count(log,
                            "WARN  no usable OS credential store \xE2\x80\x94 tmdb_api_key stays in "
                            "settings.json in plaintext") == 1 &&
                      log.find("s3cr3t") == std::string::npos;
            if (!ok)
                std::fprintf(stderr, "key=%s\nfile=%s\nlog=%s\n", loaded.tmdb_api_key.value_or("-").c_str(),
                             read_file(*settings_path()).c_str(), log.c_str());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ApiKeys, the_first_key_stored_and_the_second_refused_leaves_only_the_second_in_the_file) {
    ScriptedStore store;
    store.refuse_write = {"opensubtitles_api_key"};
    write_file(settings_file(), R"({"tmdb_api_key": "one", "opensubtitles_api_key": "two"})");
    Settings loaded = load_settings(store);
    EXPECT_EQ(loaded.tmdb_api_key, "one");
    EXPECT_EQ(loaded.opensubtitles_api_key, "two");
    auto file = read_file(settings_file());
    // Each key is settled on its own: the refusal of the second does not undo the move of the
    // first, and both are still usable in memory.
    EXPECT_NE(file.find("\"tmdb_api_key\": null"), std::string::npos);
    EXPECT_NE(file.find("\"opensubtitles_api_key\": \"two\""), std::string::npos);
}

TEST_F(ApiKeys, a_key_read_from_the_store_is_never_written_into_the_file) {
    ScriptedStore store;
    store.entries["opensubtitles_api_key"] = "from-store";
    // The key in the file forces a rewrite while the other key, read from the store, is in the
    // same Settings. That is when it could slip into the file.
    write_file(settings_file(), R"({"tmdb_api_key": "moving"})");
    Settings loaded = load_settings(store);
    EXPECT_EQ(loaded.opensubtitles_api_key, "from-store");
    EXPECT_EQ(read_file(settings_file()).find("from-store"), std::string::npos);
}

TEST_F(ApiKeys, an_empty_stored_secret_is_no_key_and_an_empty_file_key_logs_nothing) {
    ScriptedStore store;
    store.entries["tmdb_api_key"] = "";
    write_file(settings_file(), R"({"tmdb_api_key": ""})");
    Settings loaded = load_settings(store);
    // Empty text in both places loads as no value, so callers need not test for an empty key.
    EXPECT_EQ(loaded.tmdb_api_key, std::nullopt);
    EXPECT_EQ(log_text().find("tmdb_api_key"), std::string::npos);
}

TEST_F(ApiKeys, a_store_that_could_not_be_read_at_start_loses_nothing_at_the_next_save) {
    ScriptedStore store;
    store.entries["tmdb_api_key"] = "precious";
    store.fail_read = true;  // a locked keyring at start-up
    std::filesystem::remove(settings_file());
    Settings loaded = load_settings(store);
    // The load cannot tell a locked store from a missing key by the value alone: it is absent in
    // both cases.
    EXPECT_EQ(loaded.tmdb_api_key, std::nullopt);

    // An update that didn't touch the key: its entry stays.
    Settings copy = keep_stored_keys_out(store, loaded);
    EXPECT_EQ(copy.tmdb_api_key, std::nullopt);
    // The save must not take the absent value for a deletion, because the failed read left it
    // unknown.
    EXPECT_EQ(store.entries.at("tmdb_api_key"), "precious");

    // The user empties it on purpose: now it goes.
    loaded.tmdb_api_key = std::nullopt;
    // The value was already absent, so the origin alone makes the difference: with Known, the same
    // save removes "precious".
    loaded.tmdb_api_key_origin = SecretOrigin::Known;
    (void)keep_stored_keys_out(store, loaded);
    EXPECT_FALSE(store.entries.contains("tmdb_api_key"));
}

TEST_F(ApiKeys, a_refused_store_at_save_keeps_the_key_in_the_file_and_says_why) {
    ScriptedStore store;
    store.refuse_write = {"tmdb_api_key"};
    Settings s = default_settings();
    s.tmdb_api_key = "kept";
    Settings copy = keep_stored_keys_out(store, s);
    // With the store refusing, dropping the key from the copy would lose it altogether. The
    // "refused" in the warning is the store's own error text.
    EXPECT_EQ(copy.tmdb_api_key, "kept");
    EXPECT_NE(log_text().find("WARN  could not store tmdb_api_key in the OS credential store (refused) \xE2\x80\x94 "
                              "it stays in settings.json in plaintext"),
              std::string::npos);
}

TEST_F(ApiKeys, load_sets_the_offline_flag) {
    ScriptedStore store;
    write_file(settings_file(), R"({"offline_mode": true})");
    (void)load_settings(store);
    EXPECT_TRUE(offline_flag().load());
    write_file(settings_file(), R"({"offline_mode": false})");
    (void)load_settings(store);
    // Going from true to false shows that a load also clears the flag, and leaves it off for tests
    // that run later in this process.
    EXPECT_FALSE(offline_flag().load());
}

}  // namespace
}  // namespace qb::settings
