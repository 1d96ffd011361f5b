/*
 * Checks the title search and the episode title lookup against scripted replies, for both the TMDB
 * API and the lookup service. A test first queues a reply in m_stub, then makes the call, then
 * compares both the parsed result and the request the stub recorded. The recorded requests pile up
 * within a test, so later checks use a higher index or back(). The two lookups fail differently: a
 * search returns a message for the user, while an episode title that cannot be had is just
 * nullopt.
 */
#include "core/metadata/candidate_search.h"

#include <gtest/gtest.h>

#include "tests/metadata/lookup_fixture.h"

namespace qb::metadata {
namespace {

std::vector<std::string> titles(const std::vector<media::RenameCandidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.title);
    return out;
}

class CandidateSearch : public StubbedLookup {};

TEST_F(CandidateSearch, ranks_against_the_ranking_text_and_keeps_the_limit) {
    m_stub.push_reply(json_reply(R"({"results":[
        {"id":1,"title":"The Matrix Reloaded","popularity":60,"release_date":"2003-05-15","overview":"o",
         "poster_path":"/r.jpg"},
        {"id":2,"title":"The Matrix","popularity":55,"release_date":"1999-03-31"},
        {"id":3,"title":"The Matrix Resurrections","popularity":50},
        {"id":4,"title":"Matrix","popularity":3}]})"));
    // "matr" is what gets sent and "the matrix" is what the results are ranked against. By
    // popularity the order would start with The Matrix Reloaded at 60, yet Matrix at 3 comes
    // before it. The limit of 3 then drops The Matrix Resurrections.
    auto candidates = search_candidates(stub_tmdb, "movie", "matr", "the matrix", 1999, 3);
    ASSERT_TRUE(candidates) << candidates.error();
    EXPECT_EQ(titles(*candidates), (std::vector<std::string>{"The Matrix", "Matrix", "The Matrix Reloaded"}));
    // The numeric id becomes text, the year is taken from the front of the release date, and the
    // poster path is joined to a fixed image address.
    EXPECT_EQ((*candidates)[2], (media::RenameCandidate{.tmdb_id = "1",
                                                        .title = "The Matrix Reloaded",
                                                        .year = 2003,
                                                        .overview = "o",
                                                        .poster_url = "https://image.tmdb.org/t/p/w342/r.jpg",
                                                        .episode_title = std::nullopt,
                                                        .media_type = "movie"}));
    // The year goes out with the query, but the ranking text stays local.
    EXPECT_EQ(m_stub.requests()[0].query, "api_key=key&query=matr&include_adult=false&year=1999");
}

TEST_F(CandidateSearch, tv_searches_series_and_other_media_types_search_films) {
    m_stub.push_reply(json_reply(R"({"result":{"Search":[{"imdbID":"tt1","Title":"Show","Year":"2001"}]}})"));
    auto shows = search_candidates(stub_service, "tv", "Show", "Show", std::nullopt, 5);
    ASSERT_TRUE(shows) << shows.error();
    ASSERT_EQ(shows->size(), 1u);
    EXPECT_EQ((*shows)[0].media_type, "tv");
    EXPECT_EQ(m_stub.requests()[0].body, R"({"pass":"p","query":{"s":"Show","type":"series"}})");

    m_stub.push_reply(json_reply(R"({"results":[{"id":7,"title":"Show"}]})"));
    // The media type is compared with its case, so "TV" is not "tv" and falls through to the film
    // search, which also labels the candidate "movie".
    auto films = search_candidates(stub_tmdb, "TV", "Show", "Show", std::nullopt, 5);
    ASSERT_TRUE(films);
    EXPECT_EQ((*films)[0].media_type, "movie");
    EXPECT_EQ(m_stub.requests()[1].path, "/3/search/movie");

    m_stub.push_reply(json_reply(R"({"results":[{"id":7,"title":"Show"}]})"));
    // A limit of zero is a successful search with an empty list, not an error.
    EXPECT_TRUE(search_candidates(stub_tmdb, "movie", "Show", "Show", std::nullopt, 0)->empty());
}

TEST_F(CandidateSearch, a_failed_search_gives_its_own_text) {
    // The body holds no message, so the text comes from the status alone.
    m_stub.push_reply(json_reply("{}", 401));
    auto result = search_candidates(stub_tmdb, "movie", "Heat", "Heat", std::nullopt, 5);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "TMDB rejected the request (HTTP 401) \u2014 check your TMDB API key in Settings.");
}

TEST_F(CandidateSearch, tmdb_episode_titles_come_from_the_name_member) {
    struct Case {
        StubReply reply;
        std::optional<std::string> title;
    };
    // An empty name is still a title and comes back as "". A name of the wrong type, no name, a
    // reply that is not an object and a failed status all give nullopt, even when the 404 body
    // holds a usable name.
    const Case cases[] = {
        {json_reply(R"({"name":"Pilot"})"), "Pilot"}, {json_reply(R"({"name":""})"), ""},
        {json_reply(R"({"name":5})"), std::nullopt},  {json_reply(R"({})"), std::nullopt},
        {json_reply(R"(["Pilot"])"), std::nullopt},   {json_reply(R"({"name":"Pilot"})", 404), std::nullopt},
    };
    for (const Case& c : cases) {
        m_stub.push_reply(c.reply);
        EXPECT_EQ(fetch_episode_title(stub_tmdb, "1399", 1, 2), c.title) << c.reply.body;
    }
    EXPECT_EQ(m_stub.requests()[0].path, "/3/tv/1399/season/1/episode/2");
    EXPECT_EQ(m_stub.requests()[0].query, "api_key=key");

    m_stub.push_reply(json_reply(R"({"name":"x"})"));
    // The id is percent-encoded into one path segment. Left raw, its slashes and dots could turn
    // the request into one for another resource. The returned title does not matter here.
    fetch_episode_title(stub_tmdb, "1/../../movie/2", 10, 7);
    EXPECT_EQ(m_stub.requests().back().path, "/3/tv/1%2F..%2F..%2Fmovie%2F2/season/10/episode/7");
}

TEST_F(CandidateSearch, lookup_service_episode_titles_match_the_episode_number_exactly) {
    // For episode 2 the search has to pass over a bare string and a numeric 2 before it reaches
    // the text "2". Two is then taken because it stands before Later.
    const std::string episodes =
        R"({"result":{"Episodes":[{"Episode":"1","Title":"One"},"junk",{"Episode":2,"Title":"Number"},)"
        R"({"Episode":"2","Title":"Two"},{"Episode":"2","Title":"Later"},{"Episode":"3"}]}})";
    struct Case {
        std::uint32_t episode;
        std::optional<std::string> title;
    };
    // Episode 3 is found but has no title, and episode 4 is not listed; both end as nullopt.
    const Case cases[] = {{1, "One"}, {2, "Two"}, {3, std::nullopt}, {4, std::nullopt}};
    for (const Case& c : cases) {
        m_stub.push_reply(json_reply(episodes));
        EXPECT_EQ(fetch_episode_title(stub_service, "tt1", 1, c.episode), c.title) << c.episode;
    }
    // The request names the season only. The whole season comes back and the episode is picked out
    // of it afterwards.
    EXPECT_EQ(m_stub.requests()[0].body, R"({"pass":"p","query":{"Season":"1","i":"tt1"}})");

    // The number is compared as text, so "02" does not match "2".
    m_stub.push_reply(json_reply(R"({"result":{"Episodes":[{"Episode":"02","Title":"Padded"}]}})"));
    EXPECT_EQ(fetch_episode_title(stub_service, "tt1", 1, 2), std::nullopt);
    m_stub.push_reply(json_reply(R"({"result":{"Episodes":{}}})"));
    EXPECT_EQ(fetch_episode_title(stub_service, "tt1", 1, 2), std::nullopt);
    m_stub.push_reply(json_reply(R"({"error":"lookup_unavailable"})", 503));
    EXPECT_EQ(fetch_episode_title(stub_service, "tt1", 1, 2), std::nullopt);
}

}  // namespace
}  // namespace qb::metadata
