// The rename commands through the bridge, with TMDb and the title lookup
// service played by a local HTTPS stub: search (with its fallbacks),
// selection, edits, rematch and synopsis, the queue lock, Work Offline, and
// the revision rule that settles a lookup racing another command.

#include "desktop/native/commands/rename_commands.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/media/rename_view.h"
#include "tests/commands/lookup_bridge.h"
#include "tests/fixtures/wait_until.h"

namespace qb::commands {
namespace {

using json = nlohmann::json;
using media::RenameCandidate;
using media::RenameProposal;
using test::StubReply;
using test::StubRequest;

// The file map, the queue and the command arguments all use this one string as the key, so an
// entry added under it is found by each command.
const std::string heat_path = "/videos/Heat.1995.mkv";
// Compared as a whole with the command's error, so a change of wording there has to be made here
// too.
const std::string queue_text =
    "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.";
const std::string unknown_text = "unknown file \u2014 scan it first";

// The status defaults to success; tests that need a failing service pass 500 or 503 with an empty
// object as the body.
StubReply json_reply(std::string body, int status = 200) {
    return StubReply{.status = status, .body = std::move(body)};
}

// The wrong film is listed first and is the more popular (40 against 30), so a test that sees 949
// on top proves that the closer title wins over both the service's order and popularity. Only 949
// carries a synopsis and a poster.
const std::string heat_results = R"({"results":[
    {"id":3,"title":"The Heat","release_date":"2013-06-28","popularity":40},
    {"id":949,"title":"Heat","release_date":"1995-12-15","popularity":30,"overview":"A heist.",
     "poster_path":"/heat.jpg"}]})";

// A film the scan proposed while the lookup service was the provider.
RenameProposal heat_from_lookup_service() {
    // All three flags start false, so one that is true after a command was turned on by that
    // command. The provider differs from the "TMDB" that a TMDb search stores, which shows whose
    // results an entry holds.
    return RenameProposal{
        .original_filename = "Heat.1995.mkv",
        .guessed_query = "Heat",
        .year_hint = 1995,
        .media_type = "movie",
        .candidates = {RenameCandidate{.tmdb_id = "tt0113277", .title = "Heat", .year = 1995, .media_type = "movie"}},
        .selected_index = 0,
        .new_filename = "Heat (1995).mkv",
        .apply_rename = false,
        .apply_container_title = false,
        .move_to_library = false,
        .provider = std::string("OMDb"),
    };
}

// A TV episode whose candidates came from TMDb.
RenameProposal show_episode_from_tmdb() {
    // No candidate is selected and the candidate has no episode title, so picking it has to look
    // the title up. The name is what the episode gets without that title.
    return RenameProposal{
        .original_filename = "Show.S01E02.mkv",
        .guessed_query = "Show",
        .media_type = "tv",
        .season = 1,
        .episode = 2,
        .candidates = {RenameCandidate{.tmdb_id = "1399", .title = "Show", .year = 2011, .media_type = "tv"}},
        .new_filename = "Show - S01E02.mkv",
        .provider = std::string("TMDB"),
    };
}

// Adds two answer checks, a shortcut to the queue and a way to run one command inside another's
// lookup. gtest builds a new fixture object for each test, so its members do not carry over.
class RenameCommands : public test::LookupBridge {
protected:
    // Uses EXPECT because ASSERT needs a function that returns void. After a failure the caller
    // gets an empty object, so its next at() throws and ends the test with the error text already
    // printed.
    json ok(const test::BridgeAnswer& answer) {
        EXPECT_TRUE(answer.ok) << answer.err.value_or("");
        return answer.ok.value_or(json::object());
    }
    // The reverse of ok(): if the command unexpectedly succeeds, the failure prints its reply and
    // the caller gets an empty string, which no expected error text equals.
    std::string err(const test::BridgeAnswer& answer) {
        EXPECT_FALSE(answer.ok) << (answer.ok ? answer.ok->dump() : "");
        return answer.err.value_or("");
    }

    // Goes straight into the job map with a default request, because these tests need only the
    // path to be present. The lock is a temporary and is released at the end of the statement,
    // before the test sends its next command.
    void queue(const std::string& path) { m_state.queue.lock()->jobs.emplace(path, write::WriteRequest{}); }

    // Sends a call, and once the stub has seen `requests` requests, runs
    // `meanwhile`; then the first call's answer.
    template <class F>
    test::BridgeAnswer while_looking_up(std::string_view command, const json& args, std::size_t requests,
                                        F&& meanwhile) {
        // Sends without waiting, so that meanwhile can make its own calls on the same client. The
        // id then picks this call's answer out from the others.
        const std::uint32_t id = m_client->send_call(command, args);
        // Once the request has reached the stub, the command is known to be in its lookup; without
        // this wait, meanwhile could run first and there would be no race. The count covers the
        // whole test, so a second use must pass the running total, not 1.
        EXPECT_TRUE(test::wait_until([&] { return m_stub.request_count() >= requests; }, std::chrono::seconds(20),
                                     std::chrono::milliseconds(5)));
        // Has to finish before the stub replies. That is why callers delay the reply by 800 ms;
        // with an immediate reply the lookup could settle first.
        meanwhile();
        return m_client->wait_answer(id, std::chrono::seconds(20));
    }
};

// Starts from a proposal made by the other provider, so every field the search must replace has an
// old value that would show if it were left behind.
TEST_F(RenameCommands, a_search_replaces_the_candidates_and_names_the_file_after_the_best) {
    use_tmdb();
    add_file(heat_path, heat_from_lookup_service());
    const std::uint64_t before = entry_of(heat_path).revision;
    // Queued before the call, because call() does not return until the command has its answer from
    // the stub.
    m_stub.push_reply(json_reply(heat_results));

    const json reply = ok(call("search_rename_candidates", {{"path", heat_path}, {"query", "  Heat \t"}}));
    const auto requests = m_stub.requests();
    // An ASSERT, since the next lines index into the list and would read past its end if no
    // request had come.
    ASSERT_EQ(requests.size(), 1u);
    // The endpoint follows the proposal's media type: "movie" searches films, and the TV tests
    // below expect /3/search/tv.
    EXPECT_EQ(requests[0].path, "/3/search/movie");
    // The user's text, trimmed, and never the year guessed from the name.
    EXPECT_EQ(requests[0].query, "api_key=test-key&query=Heat&include_adult=false");

    const json& rename = reply.at("rename");
    ASSERT_EQ(rename.at("candidates").size(), 2u);
    // The reply listed 949 second, so the order seen here is the command's own ranking. The top
    // candidate is also the one selected.
    EXPECT_EQ(rename.at("candidates")[0].at("tmdb_id"), "949");
    // The service sends only "/heat.jpg"; the view puts the image host and size in front of it.
    EXPECT_EQ(rename.at("candidates")[0].at("poster_url"), "https://image.tmdb.org/t/p/w342/heat.jpg");
    EXPECT_EQ(rename.at("selected_index"), 0);
    EXPECT_EQ(rename.at("new_filename"), "Heat (1995).mkv");
    EXPECT_EQ(rename.at("provider"), "TMDB");
    // Both flags were false, so finding a match turns them on. The library flag is a separate
    // choice and stays as it was.
    EXPECT_TRUE(rename.at("apply_rename").get<bool>());
    EXPECT_TRUE(rename.at("apply_container_title").get<bool>());
    EXPECT_FALSE(rename.at("move_to_library").get<bool>());
    EXPECT_TRUE(rename.at("error").is_null());
    // Only their presence is checked; the values depend on the folder settings, which have a test
    // of their own below.
    EXPECT_TRUE(reply.contains("destination_path"));
    EXPECT_TRUE(reply.contains("library_note"));

    const session::SessionFile entry = entry_of(heat_path);
    EXPECT_GT(entry.revision, before);
    // Reads the stored entry as well as the reply, to show that the runner-up was kept and that
    // the media type was filled in, which the service's results do not contain.
    EXPECT_EQ(entry.rename.candidates[1].tmdb_id, "3");
    EXPECT_EQ(entry.rename.candidates[0].media_type, "movie");
}

TEST_F(RenameCommands, a_tv_search_fetches_the_episode_title_of_the_first_candidate) {
    use_tmdb();
    RenameProposal proposal = show_episode_from_tmdb();
    // Season 2, episode 5 differs from the helper's S01E02, so numbers taken from anywhere but
    // this proposal would show in the request path.
    proposal.season = 2;
    proposal.episode = 5;
    proposal.original_filename = "Show.S02E05.mkv";
    add_file("/videos/Show.S02E05.mkv", proposal);
    // Replies go out in the order they were pushed: this one answers the search, the next one the
    // episode lookup.
    m_stub.push_reply(json_reply(R"({"results":[{"id":1399,"name":"Show","first_air_date":"2011-04-17"}]})"));
    m_stub.push_reply(json_reply(R"({"name":"The Fifth"})"));
    const json rename =
        ok(call("search_rename_candidates", {{"path", "/videos/Show.S02E05.mkv"}, {"query", "Show"}})).at("rename");
    const auto requests = m_stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/3/search/tv");
    // Built from the id the search has just returned and the proposal's own season and episode, so
    // the second request cannot be made before the first is answered.
    EXPECT_EQ(requests[1].path, "/3/tv/1399/season/2/episode/5");
    EXPECT_EQ(rename.at("candidates")[0].at("episode_title"), "The Fifth");
    EXPECT_EQ(rename.at("new_filename"), "Show - S02E05 - The Fifth.mkv");
}

TEST_F(RenameCommands, a_search_without_hits_tries_the_longest_words_until_one_finds_something) {
    use_tmdb();
    add_file(heat_path, heat_from_lookup_service());
    // A handler is used instead of queued replies because the answer depends on the word asked
    // for. The trailing "&" makes a match cover the whole query: "query=Return&" does not match
    // the full phrase, where more text follows "Return".
    m_stub.set_handler([](const StubRequest& request) {
        // The longest word fails outright instead of finding nothing, to prove that an error in
        // one retry does not stop the next.
        if (request.query.find("query=Mountain&") != std::string::npos) return json_reply("{}", 500);
        if (request.query.find("query=Return&") != std::string::npos) {
            return json_reply(R"({"results":[{"id":77,"title":"Return of the Mountain King","popularity":5}]})");
        }
        return json_reply(R"({"results":[]})");
    });
    const json rename =
        ok(call("search_rename_candidates", {{"path", heat_path}, {"query", "Return of the Mountain King"}}))
            .at("rename");
    const auto requests = m_stub.requests();
    // The full phrase, then "Mountain" (8 letters), then "Return" (6). "Return" has a hit, so
    // "King" is never asked for.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].query.find("query=Mountain&"), std::string::npos);
    EXPECT_NE(requests[2].query.find("query=Return&"), std::string::npos);
    ASSERT_EQ(rename.at("candidates").size(), 1u);
    EXPECT_EQ(rename.at("candidates")[0].at("tmdb_id"), "77");
    // The hit has no release date, so the name carries no year in brackets.
    EXPECT_EQ(rename.at("new_filename"), "Return of the Mountain King.mkv");
    // The failed retry goes to the log, not to the user.
    EXPECT_TRUE(rename.at("error").is_null());
    EXPECT_NE(log_text().find("WARN  TMDB search retry failed: TMDB"), std::string::npos) << log_text();
}

TEST_F(RenameCommands, a_search_that_finds_nothing_or_fails_keeps_the_name_and_says_why) {
    use_tmdb();
    add_file(heat_path, heat_from_lookup_service());
    m_stub.set_handler([](const StubRequest&) { return json_reply(R"({"results":[]})"); });
    json rename = ok(call("search_rename_candidates", {{"path", heat_path}, {"query", "Nowhere Seen"}})).at("rename");
    // "Nowhere Seen", then its words, longest first.
    const auto requests = m_stub.requests();
    // Three requests for a two-word query: when no word finds anything, the retries simply run
    // out.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].query.find("query=Nowhere&"), std::string::npos);
    EXPECT_NE(requests[2].query.find("query=Seen&"), std::string::npos);
    // Quotes the user's full query, not the last word tried.
    EXPECT_EQ(rename.at("error"), "No TMDB matches found for \"Nowhere Seen\".");
    EXPECT_TRUE(rename.at("candidates").empty());
    EXPECT_TRUE(rename.at("selected_index").is_null());
    EXPECT_EQ(rename.at("provider"), "TMDB");
    // An empty result clears the candidates, the selection and the old provider, but the file name
    // stays, so the entry is never left without one.
    EXPECT_EQ(rename.at("new_filename"), "Heat (1995).mkv");
    EXPECT_FALSE(rename.at("apply_rename").get<bool>());

    // A failed first search keeps what was there and shows the failure.
    add_file(heat_path, heat_from_lookup_service());
    // The entry was added afresh just above, because the first half emptied its candidates. Here
    // the very first request fails, unlike the failed retry in the test before, and that is shown
    // to the user.
    m_stub.set_handler([](const StubRequest&) { return json_reply("{}", 503); });
    rename = ok(call("search_rename_candidates", {{"path", heat_path}, {"query", "Heat"}})).at("rename");
    EXPECT_EQ(rename.at("error"), "TMDB is having problems (HTTP 503) \u2014 try again later.");
    // Only the error changes. The old provider must stay with the old candidates, since later
    // lookups for them depend on who listed them.
    EXPECT_EQ(rename.at("provider"), "OMDb");
    EXPECT_EQ(rename.at("candidates")[0].at("tmdb_id"), "tt0113277");
    EXPECT_EQ(rename.at("selected_index"), 0);
}

TEST_F(RenameCommands, a_blank_query_or_working_offline_makes_no_request) {
    use_tmdb();
    add_file(heat_path, heat_from_lookup_service());
    const std::uint64_t before = entry_of(heat_path).revision;
    json rename = ok(call("search_rename_candidates", {{"path", heat_path}, {"query", " \u00A0 "}})).at("rename");
    // The whole view is compared, so a blank query may not even set an error. The revision still
    // moves, as it does for an edit that changes nothing.
    EXPECT_EQ(rename, media::rename_view(heat_from_lookup_service()));
    EXPECT_GT(entry_of(heat_path).revision, before);

    go_offline();
    rename = ok(call("search_rename_candidates", {{"path", heat_path}, {"query", "Heat"}})).at("rename");
    // The call succeeds and the reason is put in the proposal's error field, just like a failed
    // search; the old match stays usable.
    EXPECT_EQ(rename.at("error"), "Work Offline is on, so titles are not being looked up \u2014 cannot search.");
    EXPECT_EQ(rename.at("candidates")[0].at("tmdb_id"), "tt0113277");
    EXPECT_EQ(rename.at("provider"), "OMDb");
    // Rematch changes nothing offline either.
    const std::uint64_t offline_revision = entry_of(heat_path).revision;
    rename = ok(call("rematch_rename", {{"path", heat_path}})).at("rename");
    EXPECT_EQ(rename.at("provider"), "OMDb");
    // Unlike the blank search above, a rematch that does nothing leaves the revision alone.
    EXPECT_EQ(entry_of(heat_path).revision, offline_revision);
    // Covers all three calls of this test. No reply was queued, so none of them could have had a
    // useful answer either.
    EXPECT_EQ(m_stub.request_count(), 0u);
}

TEST_F(RenameCommands, a_queued_file_is_locked_for_all_but_the_synopsis) {
    use_lookup_service();
    RenameProposal proposal = heat_from_lookup_service();
    // The local copy is kept so that the stored entry can be compared with it after the refused
    // calls.
    add_file(heat_path, proposal);
    queue(heat_path);
    // Each element is a JSON array of the command name and its arguments, which lets one loop send
    // them all.
    const json calls[] = {
        {"search_rename_candidates", {{"path", heat_path}, {"query", "Heat"}}},
        {"select_rename_candidate", {{"path", heat_path}, {"index", 0}}},
        {"update_rename", {{"path", heat_path}, {"newFilename", "X.mkv"}}},
        {"rematch_rename", {{"path", heat_path}}},
    };
    for (const json& c : calls) EXPECT_EQ(err(call(c[0].get<std::string>(), c[1])), queue_text) << c[0];
    // The refusal comes before any change or request: the entry equals the copy field for field
    // and the stub has seen nothing.
    EXPECT_EQ(entry_of(heat_path).rename, proposal);
    EXPECT_EQ(m_stub.request_count(), 0u);

    // The file is still queued at this point. A synopsis is only shown to the user and changes
    // none of the chosen settings, so the lock does not cover it.
    m_stub.push_reply(json_reply(R"({"result":{"Plot":"A heist goes wrong.","Response":"True"}})"));
    const json reply = ok(call("fetch_candidate_overview", {{"path", heat_path}, {"index", 0}}));
    EXPECT_EQ(reply.at("rename").at("candidates")[0].at("overview"), "A heist goes wrong.");

    // The arguments are well formed for each command, so the error is about the path and not about
    // parsing.
    const json unknown[] = {
        {"search_rename_candidates", {{"path", "/videos/other.mkv"}, {"query", "Heat"}}},
        {"select_rename_candidate", {{"path", "/videos/other.mkv"}, {"index", nullptr}}},
        {"update_rename", {{"path", "/videos/other.mkv"}}},
        {"rematch_rename", {{"path", "/videos/other.mkv"}}},
        {"fetch_candidate_overview", {{"path", "/videos/other.mkv"}, {"index", 0}}},
    };
    for (const json& c : unknown) EXPECT_EQ(err(call(c[0].get<std::string>(), c[1])), unknown_text) << c[0];
}

TEST_F(RenameCommands, an_edit_made_while_a_search_runs_wins_and_the_search_says_so) {
    use_tmdb();
    add_file(heat_path, heat_from_lookup_service());
    StubReply slow = json_reply(heat_results);
    // Holds the reply back long enough for the edit below to be sent and answered first.
    slow.delay = std::chrono::milliseconds(800);
    m_stub.push_reply(std::move(slow));
    const auto search = while_looking_up("search_rename_candidates", {{"path", heat_path}, {"query", "Heat"}}, 1, [&] {
        // Gets its answer while the search is still waiting, so the search must not hold the lock
        // on the files during its request.
        const json edit = ok(call("update_rename", {{"path", heat_path}, {"newFilename", "Mine.mkv"}}));
        EXPECT_EQ(edit.at("rename").at("new_filename"), "Mine.mkv");
    });
    // The user asked for this search, so losing the race is reported as an error rather than
    // passed over.
    EXPECT_EQ(err(search), stale_search_text);
    const RenameProposal live = entry_of(heat_path).rename;
    EXPECT_EQ(live.new_filename, "Mine.mkv");
    // Nothing of the late result is merged: the provider and candidates are still those from
    // before the search.
    EXPECT_EQ(live.provider, "OMDb");
    EXPECT_EQ(live.candidates[0].tmdb_id, "tt0113277");

    // A file removed while its search runs.
    slow = json_reply(heat_results);
    // The reply was moved into the stub earlier, so it is built again in full and the delay has to
    // be set again.
    slow.delay = std::chrono::milliseconds(800);
    m_stub.push_reply(std::move(slow));
    // Waits for 2 because the first search in this test already counts as one request.
    const auto removed = while_looking_up("search_rename_candidates", {{"path", heat_path}, {"query", "Heat"}}, 2,
                                          [&] { m_state.files.lock()->erase(heat_path); });
    EXPECT_EQ(err(removed), file_removed_during_lookup_text);
    // Settling the late search must not bring the erased entry back.
    EXPECT_FALSE(m_state.files.lock()->contains(heat_path));
}

TEST_F(RenameCommands, selecting_a_candidate_or_none_renders_the_name) {
    use_tmdb();
    RenameProposal proposal = heat_from_lookup_service();
    proposal.provider = "TMDB";
    // Without a year hint, the name rendered for no selection is the plain "Heat.mkv" checked
    // below.
    proposal.year_hint.reset();
    // Both are films, so no episode title is needed and each pick works without a request, as the
    // count at the end confirms.
    proposal.candidates = {RenameCandidate{.tmdb_id = "949", .title = "Heat", .year = 1995, .media_type = "movie"},
                           RenameCandidate{.tmdb_id = "3", .title = "The Heat", .year = 2013, .media_type = "movie"}};
    proposal.error = "No TMDB matches found for \"Heat\".";
    add_file(heat_path, proposal);

    json rename = ok(call("select_rename_candidate", {{"path", heat_path}, {"index", 1}})).at("rename");
    EXPECT_EQ(rename.at("selected_index"), 1);
    EXPECT_EQ(rename.at("new_filename"), "The Heat (2013).mkv");
    // Picking a candidate turns both apply flags on, the same as a search that finds a match.
    EXPECT_TRUE(rename.at("apply_rename").get<bool>());
    EXPECT_TRUE(rename.at("apply_container_title").get<bool>());

    // None: the cleaned-up text of the guess, not renamed, the note kept.
    rename = ok(call("select_rename_candidate", {{"path", heat_path}, {"index", nullptr}})).at("rename");
    EXPECT_TRUE(rename.at("selected_index").is_null());
    EXPECT_EQ(rename.at("new_filename"), "Heat.mkv");
    EXPECT_FALSE(rename.at("apply_rename").get<bool>());
    // The error set at the start has now outlived two selections: choosing does not clear it.
    EXPECT_EQ(rename.at("error"), "No TMDB matches found for \"Heat\".");
    // Leaving the index out means the same as sending null.
    ok(call("select_rename_candidate", {{"path", heat_path}}));
    EXPECT_EQ(entry_of(heat_path).rename.selected_index, std::nullopt);

    // Past the end: stored as given, but it names nothing.
    rename = ok(call("select_rename_candidate", {{"path", heat_path}, {"index", 7}})).at("rename");
    // The view shows null although 7 is stored: an index with no candidate behind it is treated as
    // no selection when the name is rendered and when the reply is built.
    EXPECT_TRUE(rename.at("selected_index").is_null());
    EXPECT_EQ(rename.at("new_filename"), "Heat.mkv");
    EXPECT_FALSE(rename.at("apply_rename").get<bool>());
    EXPECT_EQ(entry_of(heat_path).rename.selected_index, 7u);
    EXPECT_EQ(m_stub.request_count(), 0u);
    // A negative index is refused as an argument, unlike one past the end. Only the presence of an
    // error is checked, not its wording.
    EXPECT_NE(err(call("select_rename_candidate", {{"path", heat_path}, {"index", -1}})), "");
}

TEST_F(RenameCommands, a_tv_candidate_gets_its_episode_title_once_from_the_provider_that_listed_it) {
    // The settings now choose the lookup service, but the candidates came
    // from TMDb, and a TMDb key is there.
    use_tmdb();
    // The second call changes the chosen provider but leaves the TMDb key in the settings, and the
    // episode lookup needs that key.
    use_lookup_service();
    const std::string path = "/videos/Show.S01E02.mkv";
    add_file(path, show_episode_from_tmdb());
    m_stub.push_reply(json_reply(R"({"name":"Pilot"})"));
    json rename = ok(call("select_rename_candidate", {{"path", path}, {"index", 0}})).at("rename");
    ASSERT_EQ(m_stub.request_count(), 1u);
    // A request in TMDb's form, so the proposal's provider decides who is asked, not the current
    // setting. The id 1399 would mean nothing to the other service.
    EXPECT_EQ(m_stub.requests()[0].path, "/3/tv/1399/season/1/episode/2");
    EXPECT_EQ(rename.at("candidates")[0].at("episode_title"), "Pilot");
    EXPECT_EQ(rename.at("new_filename"), "Show - S01E02 - Pilot.mkv");
    // The title was stored on the candidate by the first pick, so the same pick now finds it there
    // and the count stays at 1.
    ok(call("select_rename_candidate", {{"path", path}, {"index", 0}}));
    EXPECT_EQ(m_stub.request_count(), 1u);

    // Without a TMDb key no lookup is made and the name has no episode title.
    add_file(path, show_episode_from_tmdb());
    // The entry was added again just above, which drops the stored title; with the old entry the
    // missing key would make no difference.
    m_state.settings.lock()->tmdb_api_key.reset();
    rename = ok(call("select_rename_candidate", {{"path", path}, {"index", 0}})).at("rename");
    EXPECT_EQ(m_stub.request_count(), 1u);
    EXPECT_TRUE(rename.at("candidates")[0].at("episode_title").is_null());
    // A missing key is no error for the user: the pick succeeds and the name just lacks the last
    // part.
    EXPECT_EQ(rename.at("new_filename"), "Show - S01E02.mkv");
}

TEST_F(RenameCommands, a_selection_overtaken_by_an_edit_is_dropped_but_keeps_the_episode_title) {
    use_tmdb();
    const std::string path = "/videos/Show.S01E02.mkv";
    add_file(path, show_episode_from_tmdb());
    StubReply slow = json_reply(R"({"name":"Pilot"})");
    slow.delay = std::chrono::milliseconds(800);
    m_stub.push_reply(std::move(slow));
    // The edit moves the revision while the episode title is on its way, so the selection finds a
    // newer entry when it comes back.
    const auto selection = while_looking_up("select_rename_candidate", {{"path", path}, {"index", 0}}, 1, [&] {
        ok(call("update_rename", {{"path", path}, {"newFilename", "Mine.mkv"}}));
    });
    // An overtaken selection still answers ok and returns the live entry, whereas an overtaken
    // search returns an error.
    const json rename = ok(selection).at("rename");
    EXPECT_TRUE(rename.at("selected_index").is_null());
    EXPECT_FALSE(rename.at("apply_rename").get<bool>());
    EXPECT_EQ(rename.at("new_filename"), "Mine.mkv");
    // The title fetched for the dropped pick stays on the live candidate, so
    // picking it again asks nobody.
    EXPECT_EQ(rename.at("candidates")[0].at("episode_title"), "Pilot");
    // This pick has no rival, so it goes through and replaces "Mine.mkv" with the rendered name.
    ok(call("select_rename_candidate", {{"path", path}, {"index", 0}}));
    EXPECT_EQ(entry_of(path).rename.new_filename, "Show - S01E02 - Pilot.mkv");
    EXPECT_EQ(m_stub.request_count(), 1u);
}

TEST_F(RenameCommands, an_edit_stores_the_last_part_of_a_usable_name_and_the_given_flags) {
    add_file(heat_path, heat_from_lookup_service());
    struct Case {
        std::string typed;
        std::string stored;
    };
    // Covers a drive with folders, a colon that is no drive prefix and is just dropped, a name
    // without extension that gets none added, a "." part with a trailing slash, a network share,
    // and a drive letter with no slash after it.
    const Case names[] = {
        {"C:\\Films\\Heat (1995).mkv", "Heat (1995).mkv"},
        {"Heat: Director's Cut.mkv", "Heat Director's Cut.mkv"},
        {"Heat", "Heat"},
        {"/films/./Heat.mkv/", "Heat.mkv"},
        {"\\\\server\\share\\Heat 2.mkv", "Heat 2.mkv"},
        {"C:Heat 3.mkv", "Heat 3.mkv"},
    };
    // All cases edit the same entry in turn, so each stored name also has to replace the one
    // before.
    for (const Case& c : names) {
        const json rename = ok(call("update_rename", {{"path", heat_path}, {"newFilename", c.typed}})).at("rename");
        EXPECT_EQ(rename.at("new_filename"), c.stored) << c.typed;
        EXPECT_EQ(entry_of(heat_path).rename.new_filename, c.stored);
    }

    const RenameProposal before = entry_of(heat_path).rename;
    // Each of these leaves no name: a parent reference, blanks, a bare drive, a bare share, a path
    // ending in "..", and characters that are all removed. The flags are sent along to show that a
    // refused name stops them too.
    for (const std::string typed : {"..", "   ", "C:\\", "\\\\server\\share\\", "Films\\..", "<>?*"}) {
        EXPECT_EQ(
            err(call("update_rename",
                     {{"path", heat_path}, {"newFilename", typed}, {"applyRename", true}, {"moveToLibrary", true}})),
            unusable_filename_text)
            << typed;
    }
    // An edit is all or nothing: neither the name nor any flag from the refused calls was stored.
    EXPECT_EQ(entry_of(heat_path).rename, before);

    // Each flag given replaces its field; null leaves it alone.
    json rename = ok(call("update_rename", {{"path", heat_path},
                                            {"newFilename", nullptr},
                                            {"applyRename", true},
                                            {"applyContainerTitle", nullptr},
                                            {"moveToLibrary", true}}))
                      .at("rename");
    EXPECT_TRUE(rename.at("apply_rename").get<bool>());
    // It was false and null was sent, so it is still false; a null read as a value could not be
    // told from this alone, but the later call that omits the other flags shows they keep true.
    EXPECT_FALSE(rename.at("apply_container_title").get<bool>());
    EXPECT_TRUE(rename.at("move_to_library").get<bool>());
    rename = ok(call("update_rename", {{"path", heat_path}, {"applyContainerTitle", true}})).at("rename");
    EXPECT_TRUE(rename.at("apply_container_title").get<bool>());
    EXPECT_TRUE(rename.at("apply_rename").get<bool>());

    // Nothing given: only the revision moves.
    const session::SessionFile unchanged = entry_of(heat_path);
    rename = ok(call("update_rename", {{"path", heat_path}})).at("rename");
    EXPECT_EQ(rename, media::rename_view(unchanged.rename));
    EXPECT_EQ(entry_of(heat_path).rename, unchanged.rename);
    // An edit with no fields still counts as a command that touched the file, so the revision
    // rises even though the proposal is equal.
    EXPECT_GT(entry_of(heat_path).revision, unchanged.revision);
    // A string is not accepted in place of a boolean; again any error text will do.
    EXPECT_NE(err(call("update_rename", {{"path", heat_path}, {"applyRename", "yes"}})), "");
}

TEST_F(RenameCommands, the_library_choice_shows_at_once_in_the_destination) {
    {
        // The inner block releases the settings lock before the commands below run. Holding it
        // across a call would leave a command that reads the settings waiting for this thread.
        auto settings = m_state.settings.lock();
        settings->output_folder = "/out";
        settings->organise_into_library = true;
        settings->movies_library_folder = "/library/Films";
    }
    add_file(heat_path, heat_from_lookup_service());
    json reply = ok(call("update_rename", {{"path", heat_path}, {"applyRename", true}, {"moveToLibrary", true}}));
    // Only the start of the path is checked, so the folder layout inside the library can change
    // without breaking this test.
    EXPECT_TRUE(reply.at("destination_path").get<std::string>().starts_with("/library/Films/")) << reply.dump();
    reply = ok(call("update_rename", {{"path", heat_path}, {"moveToLibrary", false}}));
    // With the flag off, the destination is the output folder plus the new name, even though
    // organise_into_library is still on. The setting alone does not move a file.
    EXPECT_EQ(reply.at("destination_path"), "/out/Heat (1995).mkv");
    EXPECT_TRUE(reply.at("library_note").is_null());
}

TEST_F(RenameCommands, a_rematch_after_switching_provider_rebuilds_the_proposal_once) {
    use_tmdb();
    add_file(heat_path, heat_from_lookup_service());
    m_stub.push_reply(json_reply(heat_results));
    // The stored provider is "OMDb" and the settings now say TMDb; that difference is what makes
    // the rematch search at all.
    json rename = ok(call("rematch_rename", {{"path", heat_path}})).at("rename");
    ASSERT_EQ(m_stub.request_count(), 1u);
    // The automatic search keeps the year of the name.
    EXPECT_EQ(m_stub.requests()[0].query, "api_key=test-key&query=Heat&include_adult=false&year=1995");
    EXPECT_EQ(rename.at("provider"), "TMDB");
    EXPECT_EQ(rename.at("selected_index"), 0);
    EXPECT_EQ(rename.at("candidates")[0].at("tmdb_id"), "949");
    EXPECT_EQ(rename.at("new_filename"), "Heat (1995).mkv");
    // The user's two apply choices survive; the library move is decided anew.
    EXPECT_FALSE(rename.at("apply_rename").get<bool>());
    EXPECT_FALSE(rename.at("apply_container_title").get<bool>());
    // It was false before, so the value comes from rebuilding the proposal and not from the old
    // entry.
    EXPECT_TRUE(rename.at("move_to_library").get<bool>());

    // The provider matches now: nothing to do, no new revision.
    const std::uint64_t revision = entry_of(heat_path).revision;
    const json again = ok(call("rematch_rename", {{"path", heat_path}})).at("rename");
    EXPECT_EQ(again, rename);
    // A revision that rose here would make another command's running lookup look overtaken for no
    // reason.
    EXPECT_EQ(entry_of(heat_path).revision, revision);
    EXPECT_EQ(m_stub.request_count(), 1u);

    // A proposal made with no provider at all is rematched.
    RenameProposal unmatched = heat_from_lookup_service();
    // An empty provider counts as different from the current one, so the search runs although
    // there is no old match to replace.
    unmatched.provider.reset();
    unmatched.candidates.clear();
    unmatched.selected_index.reset();
    add_file(heat_path, unmatched);
    m_stub.push_reply(json_reply(heat_results));
    EXPECT_EQ(ok(call("rematch_rename", {{"path", heat_path}})).at("rename").at("provider"), "TMDB");
    EXPECT_EQ(m_stub.request_count(), 2u);
}

TEST_F(RenameCommands, a_rematched_play_all_title_keeps_its_disc_record_and_stays_out_of_the_library) {
    use_tmdb();
    // Both flags start false, and the provider is the other service so that the rematch does run.
    RenameProposal proposal{.original_filename = "title_t00.mkv",
                            .guessed_query = "Show",
                            .media_type = "tv",
                            .apply_rename = false,
                            .move_to_library = false,
                            .provider = std::string("OMDb")};
    media::DiscRipInfo disc;
    disc.show_title = "Show";
    disc.season = 1;
    // This role is what keeps the file out of the library: the film in the test before had its
    // library flag turned on by the same command.
    disc.role = media::DiscRole::PlayAll;
    proposal.disc_rip = disc;
    const std::string path = "/rips/Show/Season 1/Disc 1/title_t00.mkv";
    add_file(path, proposal);
    m_stub.push_reply(json_reply(R"({"results":[{"id":1399,"name":"Show","first_air_date":"2011-04-17"}]})"));
    const json rename = ok(call("rematch_rename", {{"path", path}})).at("rename");
    ASSERT_EQ(m_stub.request_count(), 1u);
    EXPECT_EQ(m_stub.requests()[0].path, "/3/search/tv");
    // The search uses the guessed show name; "title_t00" from the file name would find nothing
    // useful.
    EXPECT_NE(m_stub.requests()[0].query.find("query=Show&"), std::string::npos);
    EXPECT_FALSE(rename.at("move_to_library").get<bool>());
    EXPECT_FALSE(rename.at("apply_rename").get<bool>());
    EXPECT_EQ(rename.at("disc_rip").at("role"), "play_all");
    // Compares the full record in the stored entry, since the rebuild starts from the file and
    // could easily lose what the disc scan had found.
    EXPECT_EQ(entry_of(path).rename.disc_rip, disc);
}

TEST_F(RenameCommands, a_rematch_that_finishes_after_the_user_chose_is_dropped_quietly) {
    use_tmdb();
    add_file(heat_path, heat_from_lookup_service());
    StubReply slow = json_reply(heat_results);
    slow.delay = std::chrono::milliseconds(800);
    m_stub.push_reply(std::move(slow));
    const auto rematch = while_looking_up("rematch_rename", {{"path", heat_path}}, 1, [&] {
        // Choosing none leaves the old candidates in place but moves the revision, and that is
        // enough to make the rematch stale.
        ok(call("select_rename_candidate", {{"path", heat_path}, {"index", nullptr}}));
    });
    // Answers ok with the live entry, like an overtaken selection.
    const json rename = ok(rematch).at("rename");
    EXPECT_EQ(rename.at("provider"), "OMDb");
    EXPECT_TRUE(rename.at("selected_index").is_null());
    EXPECT_EQ(entry_of(heat_path).rename.candidates[0].tmdb_id, "tt0113277");
}

TEST_F(RenameCommands, a_missing_synopsis_is_fetched_once_from_the_lookup_service) {
    use_lookup_service();
    RenameProposal proposal = heat_from_lookup_service();
    // This one has a synopsis of blanks only, the next has none at all; both must count as
    // missing.
    proposal.candidates.push_back(RenameCandidate{.tmdb_id = "tt2", .title = "Heat 2", .overview = " \n "});
    proposal.candidates.push_back(RenameCandidate{.tmdb_id = "tt3", .title = "Heat 3"});
    add_file(heat_path, proposal);
    const std::uint64_t revision = entry_of(heat_path).revision;

    m_stub.push_reply(json_reply(R"({"result":{"Plot":"A heist goes wrong.","Response":"True"}})"));
    json reply = ok(call("fetch_candidate_overview", {{"path", heat_path}, {"index", 0}}));
    // The reply holds the proposal and nothing else, as a synopsis cannot change the destination.
    EXPECT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply.at("rename").at("candidates")[0].at("overview"), "A heist goes wrong.");
    ASSERT_EQ(m_stub.request_count(), 1u);
    // This service gets its query as JSON in the request body, with the candidate's id under "i";
    // TMDb requests carry theirs in the URL.
    const json body = json::parse(m_stub.requests()[0].body);
    EXPECT_EQ(body.at("query").at("i"), "tt0113277");
    EXPECT_EQ(body.at("query").at("plot"), "short");
    // No reply is queued for this call: the stored synopsis must answer it.
    ok(call("fetch_candidate_overview", {{"path", heat_path}, {"index", 0}}));
    EXPECT_EQ(m_stub.request_count(), 1u);

    // A synopsis of blanks counts as none and is filled; a plot of blanks
    // is not stored.
    m_stub.push_reply(json_reply(R"({"result":{"Plot":"Again.","Response":"True"}})"));
    reply = ok(call("fetch_candidate_overview", {{"path", heat_path}, {"index", 1}}));
    EXPECT_EQ(reply.at("rename").at("candidates")[1].at("overview"), "Again.");
    m_stub.push_reply(json_reply(R"({"result":{"Plot":"   ","Response":"True"}})"));
    reply = ok(call("fetch_candidate_overview", {{"path", heat_path}, {"index", 2}}));
    // The blank plot is thrown away and the field stays empty, so the view does not show a
    // synopsis made of spaces.
    EXPECT_EQ(reply.at("rename").at("candidates")[2].at("overview"), "");
    EXPECT_EQ(m_stub.request_count(), 3u);
    // An index past the list asks nobody.
    reply = ok(call("fetch_candidate_overview", {{"path", heat_path}, {"index", 9}}));
    EXPECT_EQ(reply.at("rename").at("candidates").size(), 3u);
    EXPECT_EQ(m_stub.request_count(), 3u);
    // None of the fetches moved the revision, so reading synopses does not overtake a search or
    // rematch that is running.
    EXPECT_EQ(entry_of(heat_path).revision, revision);
}

TEST_F(RenameCommands, a_synopsis_lands_on_the_same_title_of_a_list_replaced_meanwhile) {
    use_lookup_service();
    add_file(heat_path, heat_from_lookup_service());
    StubReply slow = json_reply(R"({"result":{"Plot":"A heist goes wrong.","Response":"True"}})");
    slow.delay = std::chrono::milliseconds(800);
    m_stub.push_reply(std::move(slow));
    const auto fetched = while_looking_up("fetch_candidate_overview", {{"path", heat_path}, {"index", 0}}, 1, [&] {
        auto files = m_state.files.lock();
        // Changes the map directly instead of through a command, so the list shifts at a known
        // moment: the film asked for at index 0 is now at index 1.
        RenameProposal& live = files->at(heat_path).rename;
        live.candidates.insert(live.candidates.begin(), RenameCandidate{.tmdb_id = "tt9", .title = "Other"});
    });
    const json candidates = ok(fetched).at("rename").at("candidates");
    // The result must be matched to the candidate and not to the index that was sent; otherwise
    // "Other" would show the plot of "Heat".
    EXPECT_EQ(candidates[0].at("overview"), "");
    EXPECT_EQ(candidates[1].at("overview"), "A heist goes wrong.");

    // TMDb candidates get no synopsis this way, and nothing is asked.
    RenameProposal from_tmdb = heat_from_lookup_service();
    from_tmdb.provider = "TMDB";
    use_tmdb();
    add_file(heat_path, from_tmdb);
    ok(call("fetch_candidate_overview", {{"path", heat_path}, {"index", 0}}));
    // Still the one request from the first half of the test.
    EXPECT_EQ(m_stub.request_count(), 1u);
}

}  // namespace
}  // namespace qb::commands
