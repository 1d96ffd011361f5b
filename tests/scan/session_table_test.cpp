// The session table under scan ownership, the event gate and the chapter
// reader of the disc-rip stage.

#include "desktop/native/scan/session_table.h"

#include <gtest/gtest.h>

#include "core/naming/chapter_durations.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/state/external_subtitles.h"
#include "tests/fixtures/fresh_process.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::scan {
namespace {

using nlohmann::json;

// Scan results may enter the session map while the generation recorded for their path matches the
// scan's own, and these tests drive that rule through storing, finishing and replacing entries.
// Entries built here differ by their container text, so a check can tell which store won. The
// later tests cover event names, chapter lengths and the deletion of subtitle files that belong to
// the session. State is built afresh inside the tests; the counters and the event sink outlive a
// test, so one test runs in a fresh process and another clears the sink at its end.
session::SessionFile entry_named(const std::string& container) {
    media::ProbedFile probed;
    probed.container = container;
    return session::new_session_file(probed);
}

// Both counters are the process's own: the first of each is one.
TEST(SessionTable, the_first_generation_and_revision_are_one_and_never_repeat) {
    // Other tests here draw revisions as well, through new_session_file, so exact numbers hold
    // only in a process where nothing has counted yet.
    test::in_fresh_process([] {
        EXPECT_EQ(session::next_scan_generation(), 1u);
        EXPECT_EQ(session::next_revision(), 1u);
        EXPECT_EQ(session::next_scan_generation(), 2u);
        const auto first = session::new_session_file({});
        const auto second = session::placeholder_session_file("/v/a.mkv");
        // The direct call above took revision 1, so the two new entries get 2 and 3: both ways of
        // making an entry draw on the same counter. Generations count separately, which is why the
        // second one is 2.
        EXPECT_EQ(first.revision, 2u);
        EXPECT_EQ(second.revision, 3u);
        EXPECT_TRUE(second.still_scanning);
        EXPECT_EQ(second.probed.path, "/v/a.mkv");
        EXPECT_EQ(second.probed.container, "");
        EXPECT_EQ(second.rename.media_type, "movie");
        EXPECT_TRUE(second.rename.move_to_library);
        EXPECT_FALSE(second.rename.apply_rename);
    });
}

TEST(SessionTable, only_the_owning_scan_stores_and_a_newer_scan_takes_the_path_over) {
    state::AppState state;
    const std::string path = "/v/a.mkv";
    // A path without a recorded generation has no owner, so even the first store for it is refused
    // and leaves no entry behind.
    EXPECT_FALSE(is_scan_current(state, path, 5));
    EXPECT_FALSE(store_session_file_if_current(state, path, 5, entry_named("lost")));
    EXPECT_TRUE(state.files.lock()->empty());

    (*state.scan_generations.lock())[path] = 5;
    EXPECT_TRUE(is_scan_current(state, path, 5));
    EXPECT_TRUE(store_session_file_if_current(state, path, 5, entry_named("first")));
    (*state.scan_generations.lock())[path] = 6;
    // Recording 6 is enough to shut scan 5 out. The entry it stored earlier stays in the map until
    // scan 6 stores its own.
    EXPECT_FALSE(is_scan_current(state, path, 5));
    EXPECT_FALSE(store_session_file_if_current(state, path, 5, entry_named("stale")));
    EXPECT_EQ(state.files.lock()->at(path).probed.container, "first");
    EXPECT_TRUE(store_session_file_if_current(state, path, 6, entry_named("second")));
    EXPECT_EQ(state.files.lock()->at(path).probed.container, "second");

    // Lookups are by exact text.
    EXPECT_FALSE(is_scan_current(state, "/v/A.mkv", 6));
    EXPECT_FALSE(is_scan_current(state, "/v//a.mkv", 6));
}

TEST(SessionTable, finishing_a_scan_entry_succeeds_once_and_only_for_its_owner) {
    state::AppState state;
    (*state.scan_generations.lock())["/v/a.mkv"] = 3;
    // The refused call must leave the mark in place, or the owner's call after it would fail too.
    EXPECT_FALSE(finish_scan_entry(state, "/v/a.mkv", 2));
    EXPECT_TRUE(finish_scan_entry(state, "/v/a.mkv", 3));
    // Success erased the path's generation, so a repeated call finds no owner. A caller can
    // therefore tie work to the true answer and have it happen once.
    EXPECT_FALSE(finish_scan_entry(state, "/v/a.mkv", 3));
    EXPECT_TRUE(state.scan_generations.lock()->empty());
}

TEST(SessionTable, insert_and_remove_hand_back_what_they_replaced) {
    SessionFiles files;
    EXPECT_FALSE(insert_session_file(files, "/a", entry_named("one")));
    auto previous = insert_session_file(files, "/a", entry_named("two"));
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->probed.container, "one");
    EXPECT_FALSE(remove_session_file(files, "/b"));
    auto removed = remove_session_file(files, "/a");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->first, "/a");
    EXPECT_EQ(removed->second.probed.container, "two");
    EXPECT_TRUE(files.empty());
}

TEST(Events, names_with_anything_but_letters_digits_and_dash_slash_colon_underscore_are_refused) {
    std::vector<std::string> sent;
    // The sink captures the local list by reference, so it must not stay installed after this test
    // returns.
    shell::set_event_sink([&](std::string_view name, const json&) { sent.emplace_back(name); });
    struct Case {
        std::string name;
        bool accepted;
    };
    // clang-format off
    const Case cases[] = {
        {"scan:file-result", true}, {"queue/finish_action-2", true}, {"", true},           {"ÉvénementΩ:日本", true},
        {"scan done", false},       {"scan.done", false},           {"scan:done\n", false}, {"scan\xff", false},
        {"a+b", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto result = shell::emit_json_event(c.name, json::object());
        EXPECT_EQ(result.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_TRUE(result.error().starts_with("invalid event name \"")) << result.error();
        }
    }
    shell::set_event_sink({});
    // Refused names don't reach the sink. The empty name passes because it holds no forbidden
    // character, and letters outside ASCII count as letters, while the lone byte 0xff is not valid
    // UTF-8.
    EXPECT_EQ(sent, (std::vector<std::string>{"scan:file-result", "queue/finish_action-2", "", "ÉvénementΩ:日本"}));
}

TEST(ChapterReply, usable_chapters_are_read_in_order_and_the_rest_skipped) {
    struct Case {
        const char* what;
        json reply;
        std::vector<std::int64_t> lengths;
    };
    const Case cases[] = {
        {"not an object", json::array(), {}},
        {"no chapters", json::object(), {}},
        {"chapters not an array", json{{"chapters", json::object()}}, {}},
        {"empty chapters", json{{"chapters", json::array()}}, {}},
        {"one and a half to three and a quarter",
         json::parse(R"({"chapters":[{"start_time":"1.5","end_time":"3.25"}]})"),
         {1750}},
        {"bad ones skipped, later ones read",
         json::parse(R"({"chapters":[{"start_time":"2","end_time":"2"},{"start_time":0,"end_time":5},
                      {"start_time":"x","end_time":"4"},{"end_time":"4"},7,
                      {"start_time":"3","end_time":"1"},{"start_time":"0.000000","end_time":"+44.000000"}]})"),
         {44000}},
        {"rounded to the nearest millisecond",
         json::parse(
             R"({"chapters":[{"start_time":"0","end_time":"1.00075"},{"start_time":"0","end_time":"1.0002"}]})"),
         {1001, 1000}},
        {"a huge end saturates",
         json::parse(R"({"chapters":[{"start_time":"0","end_time":"1e300"}]})"),
         {std::numeric_limits<std::int64_t>::max()}},
    };
    // A length is end minus start in whole milliseconds: 3.25 - 1.5 = 1.75 s gives 1750, and
    // 1.00075 s rounds up to 1001. In the mixed list, zero or negative lengths, plain numbers,
    // unreadable text and a missing start are skipped, which leaves the last chapter with 44000.
    for (const auto& c : cases) EXPECT_EQ(naming::chapter_lengths_from_reply(c.reply), c.lengths) << c.what;
}

TEST(SessionTable, a_replaced_entry_takes_only_the_sessions_own_files_no_one_else_uses_with_it) {
    test::TempDir dir;
    // Real files are written, since the checks below look at what is left on disk.
    const auto attach = [&](session::SessionFile& file, const std::string& name, bool owned) {
        test::write_file(dir / name, "1\n00:00:01,000 --> 00:00:02,000\nHi\n\n");
        file.external_subtitles.push_back({.path = (dir / name).string(), .owned = owned});
    };
    state::AppState state;
    const std::string path = "/v/a.mkv";
    // Without this generation both stores below would be refused.
    state.scan_generations.lock()->insert_or_assign(path, 7);
    session::SessionFile first = entry_named("matroska");
    attach(first, "converted.srt", true);
    attach(first, "kept.srt", true);
    attach(first, "users.srt", false);
    attach(first, "queued.srt", true);
    ASSERT_TRUE(store_session_file_if_current(state, path, 7, first));
    // A queued job of the file still needs queued.srt.
    state.queue.lock()->jobs[path].external_subtitles = {first.external_subtitles[3]};

    // The new entry still attaches kept.srt: only converted.srt goes.
    session::SessionFile second = entry_named("matroska");
    // The shared file has to be attached before the store, because the replaced entry's files are
    // released during it.
    second.external_subtitles.push_back(first.external_subtitles[1]);
    ASSERT_TRUE(store_session_file_if_current(state, path, 7, second));
    EXPECT_FALSE(std::filesystem::exists(dir / "converted.srt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "kept.srt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "users.srt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "queued.srt")) << "a job's file stays until the job has ended";

    // Plain map work hands the entry back whole and deletes nothing.
    auto removed = remove_session_file(*state.files.lock(), path);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(std::filesystem::exists(dir / "kept.srt"));
    // The entry is out of the map and the queue doesn't list kept.srt, so nothing holds the file
    // any longer.
    state::release_owned_subtitles(state, removed->second.external_subtitles);
    EXPECT_FALSE(std::filesystem::exists(dir / "kept.srt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "users.srt"));

    // The job gone, its file goes when released.
    const auto job_files = state.queue.lock()->jobs[path].external_subtitles;
    state.queue.lock()->jobs.clear();
    state::release_owned_subtitles(state, job_files);
    EXPECT_FALSE(std::filesystem::exists(dir / "queued.srt"));
}

}  // namespace
}  // namespace qb::scan
