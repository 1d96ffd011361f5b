/*
 * Checks the TMDB client from the encoding of a query to the hits read from a reply. A search
 * first returns early for a blank query, then asks the offline gate, then sends one GET with the
 * key in the query string, and finally turns the results into SearchHit values ordered by
 * popularity. Failures come back as text ready to show. The stub answers in the order replies were
 * pushed, and its record of requests shows what was sent.
 */
#include "core/metadata/tmdb_client.h"

#include <gtest/gtest.h>

#include "tests/metadata/lookup_fixture.h"

namespace qb::metadata {
namespace {

// The key holds & and = on purpose: sent as it is, it would split into a second parameter. The
// requests below must show k%26y%3D1.
const TmdbProvider tmdb{.api_key = "k&y=1", .base_url = std::string(tmdb_api_base_url)};

// A blank becomes a plus sign, and the characters * - . _ stay, while ~ is encoded. Other
// characters are encoded byte by byte from UTF-8, so é gives %C3%A9. A byte that is not valid
// UTF-8 is first replaced by U+FFFD, hence %EF%BF%BD.
TEST(FormEncoding, follows_the_whatwg_form_rules) {
    struct Case {
        const char* text;
        const char* encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"Heat", "Heat"},
        {"  the matrix ", "++the+matrix+"},
        {"a*b-c.d_e~f", "a*b-c.d_e%7Ef"},
        {"Am\u00e9lie & co/1?#=+%", "Am%C3%A9lie+%26+co%2F1%3F%23%3D%2B%25"},
        {"bad\xff", "bad%EF%BF%BD"},
    };
    for (const Case& c : cases) {
        std::string out;
        // The function adds to the string it is given, so each row needs an empty one of its own.
        append_form_encoded(out, c.text);
        EXPECT_EQ(out, c.encoded) << c.text;
    }
    EXPECT_EQ(tmdb_query_string("k", {}), "api_key=k");
    EXPECT_EQ(tmdb_query_string("k y", {{"append_to_response", "aggregate_credits"}}),
              "api_key=k+y&append_to_response=aggregate_credits");
}

// An encoded slash, question mark or hash stays inside its segment. Dots are left alone beside
// other characters, but a segment that is nothing but ".." is encoded, because in a path it would
// mean the parent folder.
TEST(UrlPathSegment, keeps_an_identifier_from_changing_the_path) {
    EXPECT_EQ(url_path_segment("1234"), "1234");
    EXPECT_EQ(url_path_segment("../x?y#z"), "..%2Fx%3Fy%23z");
    EXPECT_EQ(url_path_segment(".."), "%2E%2E");
}

class TmdbClient : public StubbedLookup {};

// The query is sent as typed: the blanks around " The Matrix " arrive as plus signs. Without a
// year the parameter is left out altogether, not sent empty.
TEST_F(TmdbClient, a_film_search_sends_the_key_first_then_query_adult_flag_and_year) {
    m_stub.push_reply(json_reply(R"({"results":[]})"));
    m_stub.push_reply(json_reply(R"({"results":[]})"));
    ASSERT_TRUE(tmdb_search_movie(tmdb, " The Matrix ", 1999));
    ASSERT_TRUE(tmdb_search_movie(tmdb, "Heat", std::nullopt));
    const auto requests = m_stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].host, "api.themoviedb.org");
    EXPECT_EQ(requests[0].path, "/3/search/movie");
    EXPECT_EQ(requests[0].query, "api_key=k%26y%3D1&query=+The+Matrix+&include_adult=false&year=1999");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].query, "api_key=k%26y%3D1&query=Heat&include_adult=false");
}

// Series take the year under another parameter name. The number is passed on without a range
// check, so -5 arrives as -5.
TEST_F(TmdbClient, a_series_search_sends_first_air_date_year_and_never_year) {
    m_stub.push_reply(json_reply(R"({"results":[]})"));
    ASSERT_TRUE(tmdb_search_tv(tmdb, "Show", -5));
    const auto requests = m_stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/3/search/tv");
    EXPECT_EQ(requests[0].query, "api_key=k%26y%3D1&query=Show&include_adult=false&first_air_date_year=-5");
}

// The blank check has to come before the offline gate. The other way round, an empty search box
// would bring up the Work Offline error and a log line. The wide blank U+3000 counts as white
// space here as well.
TEST_F(TmdbClient, a_blank_query_gives_no_hits_without_a_request_even_while_offline) {
    settings::offline_flag() = true;
    for (const char* query : {"", "   ", "\u3000\t"}) {
        auto hits = tmdb_search_movie(tmdb, query, 2000);
        ASSERT_TRUE(hits) << hits.error();
        EXPECT_TRUE(hits->empty());
        EXPECT_TRUE(tmdb_search_tv(tmdb, query, std::nullopt)->empty());
    }
    EXPECT_EQ(m_stub.request_count(), 0u);
    EXPECT_EQ(log_text(), "");
}

// The gate's text becomes the error of the search itself, so a caller can show it like any other
// failure.
TEST_F(TmdbClient, work_offline_blocks_a_search_before_any_request) {
    settings::offline_flag() = true;
    auto hits = tmdb_search_movie(tmdb, "Heat", std::nullopt);
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error(),
              "Looking up film and TV metadata needs the network, and Work Offline is on. Turn it off in Settings to "
              "use this.");
    EXPECT_EQ(m_stub.request_count(), 0u);
    EXPECT_NE(log_text().find("blocked by offline mode: Looking up film and TV metadata"), std::string::npos);
}

// Valid JSON without a results array counts as an empty answer: the member may be missing or an
// object, and the reply itself may be an array or a string. Only a body that is not JSON at all is
// an error.
TEST_F(TmdbClient, replies_of_unexpected_shape_give_no_hits_without_an_error) {
    for (const char* body : {R"({"results":[]})", R"({})", R"({"results":{}})", R"([{"id":1}])", R"("x")"}) {
        m_stub.push_reply(json_reply(body));
        auto hits = tmdb_search_movie(tmdb, "Heat", std::nullopt);
        ASSERT_TRUE(hits) << body;
        EXPECT_TRUE(hits->empty()) << body;
    }
}

// The texts are compared as beginnings because the last one goes on with the parser's own details.
TEST_F(TmdbClient, failures_are_worded_for_tmdb_and_a_refused_key_is_not_retried) {
    struct Case {
        StubReply reply;
        const char* text;
    };
    const Case cases[] = {
        {json_reply("{}", 401), "TMDB rejected the request (HTTP 401) \u2014 check your TMDB API key in Settings."},
        {json_reply("{}", 403), "TMDB rejected the request (HTTP 403) \u2014 check your TMDB API key in Settings."},
        {json_reply("{}", 404), "TMDB couldn't find what was asked for (HTTP 404)."},
        {json_reply("{}", 429), "TMDB is getting too many requests (HTTP 429) \u2014 wait a minute and try again."},
        {json_reply("{}", 502), "TMDB is having problems (HTTP 502) \u2014 try again later."},
        {json_reply("{}", 418), "TMDB refused the request (HTTP 418)."},
        {json_reply("<html>"), "TMDB returned invalid JSON: Failed to read JSON: "},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        m_stub.push_reply(c.reply);
        auto hits = tmdb_search_movie(tmdb, "Heat", std::nullopt);
        ASSERT_FALSE(hits) << c.text;
        EXPECT_TRUE(hits.error().starts_with(c.text)) << hits.error();
        // The count grows by exactly one per row, so a failed search is not tried again, not even
        // after 429 or 502.
        EXPECT_EQ(m_stub.request_count(), ++sent);
    }
    EXPECT_EQ(log_text(), "");
}

// The path is added to the base address, which supplies the /3. The JSON comes back without a
// check of its shape, so that is left to the caller. With no parameters given, the key is the
// whole query string.
TEST_F(TmdbClient, tmdb_get_returns_the_reply_of_any_json_type) {
    m_stub.push_reply(json_reply("[1,2]"));
    auto reply = tmdb_get(tmdb, "/tv/1/season/2/episode/3", {});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, nlohmann::json::array({1, 2}));
    EXPECT_EQ(m_stub.requests()[0].path, "/3/tv/1/season/2/episode/3");
    EXPECT_EQ(m_stub.requests()[0].query, "api_key=k%26y%3D1");
}

nlohmann::json parsed(const char* text) { return nlohmann::json::parse(text); }

// An id must be an integer that fits 64 signed bits: 9223372036854775807 is kept, one more gives
// "0", and so do 550.0 and the text "550". The original title steps in when the title is missing
// or not a string, but not when it is an empty string. Popularity given as text counts as 0.
TEST(TmdbHit, reads_ids_titles_years_posters_and_popularity) {
    struct Case {
        const char* result;
        SearchHit hit;
    };
    // The braces give id, title, overview, poster address, year and popularity in that order.
    // Poster paths are trimmed before the image address is put in front, and a blank path gives no
    // poster.
    const Case cases[] = {
        {R"({"id":550,"title":"Fight Club","release_date":"1999-10-15","overview":"x","poster_path":"/abc.jpg","popularity":61.5})",
         {"550", "Fight Club", "x", "https://image.tmdb.org/t/p/w342/abc.jpg", 1999, 61.5}},
        {R"({"id":550.0,"title":"","original_title":"Kaze no Tani"})", {"0", "", "", std::nullopt, std::nullopt, 0}},
        {R"({"id":"550","original_title":"Kaze no Tani","popularity":7})",
         {"0", "Kaze no Tani", "", std::nullopt, std::nullopt, 7}},
        {R"({"id":-12,"title":5,"original_title":"Orig","release_date":""})",
         {"-12", "Orig", "", std::nullopt, std::nullopt, 0}},
        {R"({"id":9223372036854775807,"poster_path":null})",
         {"9223372036854775807", "", "", std::nullopt, std::nullopt, 0}},
        {R"({"id":9223372036854775808,"poster_path":""})", {"0", "", "", std::nullopt, std::nullopt, 0}},
        {R"({"poster_path":"   ","popularity":"9"})", {"0", "", "", std::nullopt, std::nullopt, 0}},
        {R"({"poster_path":" /p.jpg ","release_date":"N/A"})",
         {"0", "", "", "https://image.tmdb.org/t/p/w342/p.jpg", std::nullopt, 0}},
        {R"("not an object")", {"0", "", "", std::nullopt, std::nullopt, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(tmdb_movie_hit(parsed(c.result)), c.hit) << c.result;

    // A series is read from name and first_air_date. The film fields are put in as decoys, with
    // another title and year, to show that they are ignored.
    const SearchHit tv = tmdb_tv_hit(parsed(
        R"({"id":1399,"title":"Wrong","name":"Thrones","original_name":"Orig","first_air_date":"2011-04-17","release_date":"1990"})"));
    EXPECT_EQ(tv.title, "Thrones");
    EXPECT_EQ(tv.year, 2011);
    EXPECT_EQ(tmdb_tv_hit(parsed(R"({"original_name":"Orig"})")).title, "Orig");
}

// 601 characters are one too many: 600 are kept and an ellipsis marks the cut.
TEST(TmdbHit, a_long_overview_is_clipped) {
    const std::string overview(601, 'o');
    const SearchHit hit = tmdb_movie_hit(nlohmann::json{{"overview", overview}});
    EXPECT_EQ(hit.overview, std::string(600, 'o') + "\u2026");
}

// Hits 1 and 3 share a popularity of 3.5 and keep their order behind hit 2. The entry that is no
// object is not dropped: it becomes a hit with id "0" and popularity 0, which puts it last.
TEST_F(TmdbClient, hits_come_back_by_popularity_with_ties_in_tmdb_order) {
    m_stub.push_reply(json_reply(
        R"({"results":[{"id":1,"title":"A","popularity":3.5},{"id":2,"title":"B","popularity":10},{"id":3,"title":"C","popularity":3.5},"junk"]})"));
    auto hits = tmdb_search_movie(tmdb, "x", std::nullopt);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 4u);
    EXPECT_EQ((*hits)[0].id, "2");
    EXPECT_EQ((*hits)[1].id, "1");
    EXPECT_EQ((*hits)[2].id, "3");
    EXPECT_EQ((*hits)[3].id, "0");
}

}  // namespace
}  // namespace qb::metadata
