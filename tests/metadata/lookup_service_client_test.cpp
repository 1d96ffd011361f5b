/*
 * Runs the lookup client against a local HTTPS stub and checks what goes out, what comes back,
 * what is logged and what is held back. A test queues replies with push_reply, calls the client,
 * then reads the requests the stub recorded, so replies must be queued before the call that uses
 * them. The back-off store and the offline flag are shared by the whole process; the fixture
 * resets both around each test. Within one test, a recorded refusal stays in force until the store
 * is cleared or the clock is moved past its deadline.
 */
#include "core/metadata/lookup_service_client.h"

#include <gtest/gtest.h>

#include "tests/metadata/lookup_fixture.h"

namespace qb::metadata {
namespace {

using namespace std::chrono_literals;

// The pass contains quotes so that the expected request bodies also show that it is escaped as a
// JSON string.
const LookupServiceProvider service{
    .config = LookupServiceConfig{.base_url = test::stub_lookup_url, .access_pass = "pass \"1\""}};
// Has a different base address, because the back-off store is keyed by base address and one
// service's refusal must leave the other usable.
const LookupServiceProvider other_service{
    .config = LookupServiceConfig{.base_url = test::stub_other_lookup_url, .access_pass = "p2"}};

// The result is pasted in as it stands, so it has to be JSON text already; a bare word would make
// the whole envelope unreadable.
std::string envelope(std::string_view result) { return R"({"result":)" + std::string(result) + "}"; }

// The back-off store on a clock the test moves by hand.
class LookupService : public StubbedLookup {
protected:
    // Runs after the base constructor, whose set_clock({}) would otherwise undo this one. The
    // lambda reads m_now through this, so the reset in the base destructor is also what stops the
    // shared store from calling into a destroyed fixture.
    LookupService() {
        lookup_backoff().set_clock([this] { return m_now; });
    }
    // The tests compare deadlines only as differences from this value, so the starting point
    // itself carries no meaning.
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1000)};
};

TEST(LookupRequestBody, holds_the_pass_and_the_query_as_strings_in_byte_order_with_the_last_duplicate_winning) {
    EXPECT_EQ(lookup_request_body("p", {{"s", "Heat"}, {"type", "movie"}, {"y", "1995"}}),
              R"({"pass":"p","query":{"s":"Heat","type":"movie","y":"1995"}})");
    // Byte order puts capitals first: S is 0x53 and i is 0x69, so Season comes before i although
    // it was passed second.
    EXPECT_EQ(lookup_request_body("p", {{"i", "tt1"}, {"Season", "2"}}),
              R"({"pass":"p","query":{"Season":"2","i":"tt1"}})");
    EXPECT_EQ(lookup_request_body("p", {{"i", "a"}, {"i", "b"}}), R"({"pass":"p","query":{"i":"b"}})");
    // The lone byte 0xFF is not valid UTF-8. It has to come out as U+FFFD, since the JSON
    // library's default is to throw on such text when writing it.
    EXPECT_EQ(lookup_request_body("p\"\n", {{"s", "Am\u00e9lie \xff"}}),
              "{\"pass\":\"p\\\"\\n\",\"query\":{\"s\":\"Am\u00e9lie \uFFFD\"}}");
}

TEST_F(LookupService, a_search_posts_the_json_body_to_v1_lookup_and_reads_the_rows) {
    // The four rows cover a complete row, a year range with a blank-padded "n/a" poster, a row
    // without id and year, and a row that is not an object.
    m_stub.push_reply(json_reply(envelope(
        R"({"Search":[{"imdbID":" tt0113277 ","Title":"Heat","Year":"1995","Poster":"https://m.media-amazon.com/p.jpg"},
                      {"imdbID":"tt2","Title":"Heat","Year":"2008–2013","Poster":" n/a "},
                      {"Title":"No year","Poster":"N/A"},
                      "bare string"],"Response":"True"})")));
    auto hits = omdb_search_movie(service, " Heat ", 1995);
    ASSERT_TRUE(hits) << hits.error();
    const auto requests = m_stub.requests();
    // An ASSERT rather than an EXPECT, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].host, "lookup.quillbarrow.test");
    EXPECT_EQ(requests[0].path, "/v1/lookup");
    EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
    // The blanks around the title are sent unchanged, and the number 1995 goes out as a string.
    EXPECT_EQ(requests[0].body, R"({"pass":"pass \"1\"","query":{"s":" Heat ","type":"movie","y":"1995"}})");

    ASSERT_EQ(hits->size(), 4u);
    // The id keeps its surrounding blanks too; the row reader does not trim it.
    EXPECT_EQ((*hits)[0], (SearchHit{" tt0113277 ", "Heat", "", "https://m.media-amazon.com/p.jpg", 1995, 0}));
    // The range 2008–2013 yields its first year, and " n/a " counts as no poster despite its
    // blanks and lower case.
    EXPECT_EQ((*hits)[1], (SearchHit{"tt2", "Heat", "", std::nullopt, 2008, 0}));
    EXPECT_EQ((*hits)[2], (SearchHit{"", "No year", "", std::nullopt, std::nullopt, 0}));
    // A row that is not an object becomes an empty hit instead of being dropped, so the hits still
    // match the rows one to one.
    EXPECT_EQ((*hits)[3], SearchHit{});

    // A result without a Search member reads as no hits, not as an error.
    m_stub.push_reply(json_reply(envelope(R"({})")));
    ASSERT_TRUE(omdb_search_series(service, "Show", std::nullopt)->empty());
    // Without a year the y member is left out altogether. Index 1 is used because the stub still
    // holds the first request.
    EXPECT_EQ(m_stub.requests()[1].body, R"({"pass":"pass \"1\"","query":{"s":"Show","type":"series"}})");
}

TEST_F(LookupService, a_blank_query_sends_nothing_even_offline_or_held_back) {
    // Offline mode and a back-off would each make a real lookup fail, so an empty success here
    // shows that the blank check runs before both.
    settings::offline_flag() = true;
    record_lookup_backoff(service.config->base_url, 600, lookup_unavailable_text);
    auto hits = omdb_search_movie(service, " \t ", std::nullopt);
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty());
    EXPECT_EQ(m_stub.request_count(), 0u);
}

TEST_F(LookupService, work_offline_comes_before_an_active_back_off) {
    // Both obstacles are in place, so the error text tells which one was tested first.
    record_lookup_backoff(service.config->base_url, 600, lookup_unavailable_text);
    settings::offline_flag() = true;
    auto result = omdb_lookup(service, {{"i", "tt1"}});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Looking up film and TV metadata needs the network")) << result.error();
    EXPECT_EQ(m_stub.request_count(), 0u);
}

TEST_F(LookupService, a_build_without_the_service_says_so_and_sends_nothing) {
    // A default provider has no config, which is how a build without the service looks to the
    // client. The text must point to the TMDB key as the way out.
    auto result = omdb_lookup(LookupServiceProvider{}, {{"i", "tt1"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), lookup_absent_text);
    EXPECT_NE(result.error().find("TMDB API key in Settings"), std::string::npos);
    EXPECT_EQ(m_stub.request_count(), 0u);
    EXPECT_FALSE(lookup_backoff().deadline(""));
}

TEST_F(LookupService, refusals_hold_requests_back_for_retry_after_clamped_to_30_through_3600_seconds) {
    struct Case {
        const char* retry_after;  // the JSON text of the member, or none
        int seconds;
    };
    // Whole numbers are clamped: 10 rises to 30, 31 stays, 5000 drops to 3600. A missing member, a
    // fraction, a quoted number and null all count as no usable value and get the minimum of 30.
    const Case cases[] = {
        {"0", 30},     {"10", 30},   {"31", 31}, {"3600", 3600}, {"5000", 3600},
        {nullptr, 30}, {"12.5", 30}, {"-5", 30}, {"\"60\"", 30}, {"null", 30},
    };
    for (const Case& c : cases) {
        // Without this the previous case's entry would still hold the service back, and the lookup
        // would fail before reaching the stub.
        lookup_backoff().clear();
        // Assembled as text so that retry_after can be left out or given a wrong type.
        std::string body = R"({"error":"lookup_unavailable")";
        if (c.retry_after) body += std::string(R"(,"retry_after":)") + c.retry_after;
        body += "}";
        m_stub.push_reply(json_reply(body, 503));
        auto result = omdb_lookup(service, {{"i", "tt1"}});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), lookup_unavailable_text);
        const auto deadline = lookup_backoff().deadline(service.config->base_url);
        ASSERT_TRUE(deadline) << (c.retry_after ? c.retry_after : "none");
        // The test clock does not move during the call, so the difference is exact and needs no
        // tolerance.
        EXPECT_EQ(*deadline - m_now, std::chrono::seconds(c.seconds)) << (c.retry_after ? c.retry_after : "none");
    }
}

TEST_F(LookupService, each_refusal_code_has_its_text_and_back_off_and_every_refusal_is_logged) {
    struct Case {
        const char* body;
        int status;
        std::string text;
        std::optional<int> seconds;
    };
    // Only lookup_limit uses its retry_after here; pass_invalid is held for 30 seconds although
    // the reply says 600. Codes match by exact case, so Lookup_Unavailable is treated like an
    // unknown code: the text then follows from the HTTP status and nothing is held back.
    const Case cases[] = {
        {R"({"error":"lookup_limit","retry_after":120})", 429, std::string(lookup_daily_limit_text), 120},
        {R"({"error":"pass_invalid","retry_after":600})", 403, std::string(lookup_pass_refused_text), 30},
        {R"({"error":"Lookup_Unavailable","retry_after":600})", 503,
         "QuillBarrow's title lookup is having problems (HTTP 503) \u2014 try again later.", std::nullopt},
        {R"({"error":"other"})", 401, "QuillBarrow's title lookup refused the request (HTTP 401).", std::nullopt},
        {"not json", 404, "QuillBarrow's title lookup couldn't find what was asked for (HTTP 404).", std::nullopt},
        {"", 429,
         "QuillBarrow's title lookup is getting too many requests (HTTP 429) \u2014 wait a minute and try again.",
         std::nullopt},
    };
    for (const Case& c : cases) {
        // The first two cases record an entry that would stop the next request.
        lookup_backoff().clear();
        m_stub.push_reply(json_reply(c.body, c.status));
        auto result = omdb_lookup(service, {{"i", "tt1"}});
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error(), c.text) << c.body;
        const auto deadline = lookup_backoff().deadline(service.config->base_url);
        if (c.seconds) {
            ASSERT_TRUE(deadline) << c.body;
            EXPECT_EQ(*deadline - m_now, std::chrono::seconds(*c.seconds)) << c.body;
        } else {
            EXPECT_FALSE(deadline) << c.body;
        }
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("WARN  title lookup refused with HTTP 429 lookup_limit\n"), std::string::npos) << log;
    EXPECT_NE(log.find("WARN  title lookup refused with HTTP 403 pass_invalid\n"), std::string::npos) << log;
    // A body that is not JSON gives no code, so the line ends right after the blank that follows
    // the status.
    EXPECT_NE(log.find("WARN  title lookup refused with HTTP 404 \n"), std::string::npos) << log;
    EXPECT_EQ(log.find("pass \"1\""), std::string::npos);
}

TEST_F(LookupService, a_held_back_lookup_sends_nothing_until_the_deadline_then_the_entry_goes) {
    m_stub.push_reply(json_reply(R"({"error":"lookup_limit","retry_after":100})", 429));
    ASSERT_FALSE(omdb_lookup(service, {{"i", "tt1"}}));
    EXPECT_EQ(m_stub.request_count(), 1u);

    // One second short of the 100-second deadline. The held call repeats the text recorded with
    // the refusal, and the request count stays at 1.
    m_now += 99s;
    auto held = omdb_lookup(service, {{"i", "tt1"}});
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), lookup_daily_limit_text);
    EXPECT_EQ(m_stub.request_count(), 1u);

    // Another service address is not held back.
    m_stub.push_reply(json_reply(envelope(R"({"Plot":"p"})")));
    ASSERT_TRUE(omdb_lookup(other_service, {{"i", "tt1"}}));
    EXPECT_EQ(m_stub.request_count(), 2u);
    EXPECT_EQ(m_stub.requests()[1].host, "other.quillbarrow.test");

    // Now exactly 100 seconds have passed. The deadline itself no longer holds, so the request
    // goes out, and the expired entry is gone afterwards.
    m_now += 1s;
    m_stub.push_reply(json_reply(envelope(R"({"Plot":"p"})")));
    auto after = omdb_lookup(service, {{"i", "tt1"}});
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(m_stub.request_count(), 3u);
    EXPECT_FALSE(lookup_backoff().deadline(service.config->base_url));
}

TEST_F(LookupService, a_later_refusal_replaces_the_entry_even_with_an_earlier_deadline) {
    // The newest refusal wins outright: 3600 followed by 40 leaves 40 seconds and the second text,
    // not the longer of the two waits.
    record_lookup_backoff("https://x", 3600, lookup_unavailable_text);
    record_lookup_backoff("https://x", 40, lookup_daily_limit_text);
    EXPECT_EQ(*lookup_backoff().deadline("https://x") - m_now, 40s);
    EXPECT_EQ(lookup_backoff().check("https://x"), lookup_daily_limit_text);
}

TEST_F(LookupService, envelopes_without_a_result_object_cannot_be_read_and_record_nothing) {
    // All of these arrive with status 200. Even the lookup_limit code records no back-off then,
    // because it counts as a refusal only with an error status; that is why the loop needs no
    // clear().
    for (const char* body : {R"({"error":"lookup_limit"})", R"({"result":[]})", R"({"result":"x"})", "[]", "garbage"}) {
        m_stub.push_reply(json_reply(body));
        auto result = omdb_lookup(service, {{"i", "tt1"}});
        ASSERT_FALSE(result) << body;
        EXPECT_EQ(result.error(), "QuillBarrow's title lookup returned a reply QuillBarrow couldn't read.");
        EXPECT_FALSE(lookup_backoff().deadline(service.config->base_url));
    }
    // An empty result object is enough for success, and unknown members beside it are ignored.
    m_stub.push_reply(json_reply(R"({"result":{},"other":1})"));
    EXPECT_EQ(*omdb_lookup(service, {{"i", "tt1"}}), nlohmann::json::object());
}

TEST_F(LookupService, omdb_errors_inside_the_result_are_read_by_their_words) {
    struct Case {
        const char* result;
        std::optional<std::string> error;  // none: success
        bool warns;
    };
    // "Not found" in any case means success without rows, while texts about the request limit or
    // the API key become the shared quota message. Other errors are passed on behind "OMDb: ",
    // with a stock text when Error is missing or not a string. Response must be exactly "False":
    // the lower-case "false" row passes as a success.
    const Case cases[] = {
        {R"({"Response":"False","Error":"Movie not found!"})", std::nullopt, false},
        {R"({"Response":"False","Error":"Series NOT FOUND"})", std::nullopt, false},
        {R"({"Response":"False","Error":"Request limit reached!"})", std::string(lookup_shared_quota_text), true},
        {R"({"Response":"False","Error":"Invalid API key!"})", std::string(lookup_shared_quota_text), true},
        {R"({"Response":"False","Error":"No API key provided."})", std::string(lookup_shared_quota_text), true},
        {R"({"Response":"False","Error":"Too many results."})", "OMDb: Too many results.", false},
        {R"({"Response":"False"})", "OMDb: unknown OMDb error", false},
        {R"({"Response":"False","Error":7})", "OMDb: unknown OMDb error", false},
        {R"({"Response":"false","Error":"Too many results."})", std::nullopt, false},
    };
    for (const Case& c : cases) {
        m_stub.push_reply(json_reply(envelope(c.result)));
        auto result = omdb_lookup(service, {{"s", "x"}});
        if (c.error) {
            ASSERT_FALSE(result) << c.result;
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result) << c.result << result.error();
        }
    }
    m_stub.push_reply(json_reply(envelope(R"({"Response":"False","Error":"Movie not found!"})")));
    // Not found is turned into an empty Search array, so callers see the same shape as for a
    // search with no rows and need no special case.
    EXPECT_EQ(*omdb_lookup(service, {{"s", "x"}}), nlohmann::json::parse(R"({"Search":[]})"));
    m_stub.push_reply(json_reply(envelope(R"({"Response":"False","Error":"Movie not found!"})")));
    EXPECT_TRUE(omdb_search_movie(service, "x", std::nullopt)->empty());
    const std::string log = log_text();
    EXPECT_NE(log.find("WARN  OMDb rejected the key: Request limit reached!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("WARN  OMDb rejected the key: Invalid API key!\n"), std::string::npos) << log;
}

TEST_F(LookupService, server_texts_cannot_forge_log_lines) {
    // The JSON escape decodes to a real line break, followed by text shaped like a log entry of
    // its own.
    m_stub.push_reply(json_reply(R"({"error":"x\n[2026-01-01 00:00:00.000Z] ERROR forged"})", 400));
    ASSERT_FALSE(omdb_lookup(service, {{"s", "x"}}));
    m_stub.push_reply(json_reply(envelope(R"({"Response":"False","Error":"Invalid API key!\r\nINFO forged\u2028x"})")));
    ASSERT_FALSE(omdb_lookup(service, {{"s", "x"}}));
    const std::string log = log_text();
    // Two refusals must give exactly two lines; a break written out raw would raise the count.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("HTTP 400 x\\x0A[2026"), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid API key!\\x0D\\x0AINFO forged\\u{2028}x\n"), std::string::npos) << log;
}

TEST_F(LookupService, a_transport_failure_is_worded_for_the_service_without_a_hint) {
    // The reply stops long before its 3000 characters, so the client sees a dropped connection
    // despite the status of 200. Such a failure says nothing about the service's limits and
    // records no back-off.
    m_stub.push_reply(StubReply{.status = 200, .body = std::string(3000, 'x'), .cut_after = 10});
    auto result = omdb_lookup(service, {{"i", "tt1"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Couldn't reach QuillBarrow's title lookup (the connection dropped) \u2014 check your "
              "internet connection and try again.");
    EXPECT_FALSE(lookup_backoff().deadline(service.config->base_url));
}

TEST(OmdbText, trims_and_drops_missing_and_unknown_values) {
    // Blanks are trimmed before the comparison with N/A, which ignores case. Values that are not
    // strings give nothing, just like a null pointer for an absent member.
    const nlohmann::json values[] = {"  Heat ", "N/A", " n/A ", "", "   ", 5, nullptr};
    const std::optional<std::string> expected[] = {"Heat",       std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(omdb_text(&values[i]), expected[i]) << values[i];
    EXPECT_EQ(omdb_text(nullptr), std::nullopt);
}

TEST_F(LookupService, fetch_plot_asks_for_the_short_plot_and_turns_failures_into_nothing) {
    m_stub.push_reply(json_reply(envelope(R"({"Plot":" A heist. "})")));
    EXPECT_EQ(fetch_plot(service, "tt0113277"), "A heist.");
    EXPECT_EQ(m_stub.requests()[0].body, R"({"pass":"pass \"1\"","query":{"i":"tt0113277","plot":"short"}})");

    m_stub.push_reply(json_reply(envelope(R"({"Plot":")" + std::string(700, 'p') + R"("})")));
    // 700 characters exceed the limit of 600, and without a blank to cut at, the text is cut at
    // 600 and gets the ellipsis.
    EXPECT_EQ(fetch_plot(service, "tt1"), std::string(600, 'p') + "\u2026");
    m_stub.push_reply(json_reply(envelope(R"({"Plot":"N/A"})")));
    EXPECT_EQ(fetch_plot(service, "tt1"), std::nullopt);
    m_stub.push_reply(json_reply(envelope(R"({})")));
    EXPECT_EQ(fetch_plot(service, "tt1"), std::nullopt);
    m_stub.push_reply(json_reply("{}", 500));
    EXPECT_EQ(fetch_plot(service, "tt1"), std::nullopt);
    // Taken after the lookups that do reach the stub, so the calls below can be shown to add none.
    const std::size_t sent = m_stub.request_count();

    // Plots come only from the lookup service. A request to TMDB would also have landed in the
    // stub and raised the count.
    EXPECT_EQ(fetch_plot(TmdbProvider{.api_key = "k", .base_url = std::string(tmdb_api_base_url)}, "550"),
              std::nullopt);
    EXPECT_EQ(fetch_plot(service, "  "), std::nullopt);
    EXPECT_EQ(m_stub.request_count(), sent);
}

}  // namespace
}  // namespace qb::metadata
