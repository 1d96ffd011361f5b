/*
 * Checks how a title guessed from a file name becomes a rename proposal with candidates, a
 * selected one, a new file name and perhaps a note. The tests queue replies on m_stub, call
 * propose_rename with the name, the guess, a provider and the options, then look at both the
 * requests sent and the proposal returned. Replies are used up in the order they were pushed, so
 * the search reply goes in before the episode reply. Where no lookup can answer, the guess itself
 * supplies the candidate.
 */
#include "core/metadata/propose_rename.h"

#include <gtest/gtest.h>

#include "tests/metadata/lookup_fixture.h"

namespace qb::metadata {
namespace {

// The expected names in this file, such as "Heat (1995).mkv" and "Show - S01E02 - Pilot.mkv",
// follow from this default preset; another default would change them.
naming::RenameOptions plex() { return naming::naming_options(naming::default_app_preset()); }

naming::TitleGuess film(std::string title, std::optional<std::uint32_t> year) {
    return naming::TitleGuess{.title = std::move(title), .kind = "movie", .year = year};
}

// The year stays unset, so a year in the new name of such a guess has to come from the candidate
// that was found.
naming::TitleGuess episode_of(std::string title, std::optional<std::uint32_t> season,
                              std::optional<std::uint32_t> episode) {
    return naming::TitleGuess{.title = std::move(title), .kind = "tv", .season = season, .episode = episode};
}

class ProposeRename : public StubbedLookup {};

// The reply lists The Heat first and as the more popular, yet 949 has to lead: its title equals
// the query, and popularity decides only between equally close titles. The guessed year goes out
// with the search, and the new name is built from the selected candidate.
TEST_F(ProposeRename, a_film_gets_ranked_candidates_the_best_selected_and_its_name) {
    m_stub.push_reply(json_reply(R"({"results":[
        {"id":3,"title":"The Heat","release_date":"2013-06-28","popularity":40},
        {"id":949,"title":"Heat","release_date":"1995-12-15","popularity":30}]})"));
    naming::RenameOptions options = plex();
    // The preset has this switched on, as the proposals without a lookup show further down, so
    // apply_container_title can be false here only because of this line.
    options.auto_container_title = false;
    const media::RenameProposal proposal =
        propose_rename("Heat.1995.1080p.mkv", film("Heat", 1995), stub_tmdb, options);
    EXPECT_EQ(m_stub.requests()[0].query, "api_key=key&query=Heat&include_adult=false&year=1995");
    EXPECT_EQ(proposal.original_filename, "Heat.1995.1080p.mkv");
    EXPECT_EQ(proposal.guessed_query, "Heat");
    EXPECT_EQ(proposal.year_hint, 1995);
    EXPECT_EQ(proposal.media_type, "movie");
    EXPECT_EQ(proposal.provider, "TMDB");
    ASSERT_EQ(proposal.candidates.size(), 2u);
    EXPECT_EQ(proposal.candidates[0].tmdb_id, "949");
    EXPECT_EQ(proposal.candidates[1].tmdb_id, "3");
    EXPECT_EQ(proposal.selected_index, 0u);
    EXPECT_EQ(proposal.new_filename, "Heat (1995).mkv");
    EXPECT_EQ(proposal.error, std::nullopt);
    EXPECT_TRUE(proposal.apply_rename);
    EXPECT_FALSE(proposal.apply_container_title);
    EXPECT_TRUE(proposal.move_to_library);
    EXPECT_EQ(proposal.disc_rip, std::nullopt);
}

// Six hits meet a limit of five. The exact title comes last and is the least popular, so cutting
// before ranking would lose it. The hit that goes is 5: its title has 24 characters and shares
// four with the query, a ratio of 8/28, the lowest of the six.
TEST_F(ProposeRename, keeps_at_most_the_candidate_limit_after_ranking) {
    m_stub.push_reply(json_reply(R"({"results":[
        {"id":1,"title":"Heat Wave","popularity":90},{"id":2,"title":"Heat 2","popularity":80},
        {"id":3,"title":"Dead Heat","popularity":70},{"id":4,"title":"White Heat","popularity":60},
        {"id":5,"title":"In the Heat of the Night","popularity":50},{"id":6,"title":"Heat","popularity":1}]})"));
    const media::RenameProposal proposal = propose_rename("Heat.mkv", film("Heat", std::nullopt), stub_tmdb, plex());
    ASSERT_EQ(proposal.candidates.size(), 5u);
    EXPECT_EQ(proposal.candidates[0].tmdb_id, "6");
    for (const auto& candidate : proposal.candidates) EXPECT_NE(candidate.tmdb_id, "5");

    // A list shorter than the limit is kept as it is.
    m_stub.push_reply(json_reply(R"({"results":[{"id":6,"title":"Heat"}]})"));
    EXPECT_EQ(propose_rename("Heat.mkv", film("Heat", std::nullopt), stub_tmdb, plex()).candidates.size(), 1u);
}

// The episode request is put together from both sides: 1399 is the id of the best candidate, while
// season 1 and episode 2 come from the guess. The title in its reply is stored in that candidate
// and ends the file name.
TEST_F(ProposeRename, a_tv_episode_gets_the_episode_title_of_the_best_candidate) {
    m_stub.push_reply(json_reply(R"({"results":[{"id":1399,"name":"Show","first_air_date":"2011-04-17"}]})"));
    m_stub.push_reply(json_reply(R"({"name":"Pilot"})"));
    const media::RenameProposal proposal =
        propose_rename("Show.S01E02.mkv", episode_of("Show", 1, 2), stub_tmdb, plex());
    const auto requests = m_stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/3/search/tv");
    EXPECT_EQ(requests[1].path, "/3/tv/1399/season/1/episode/2");
    EXPECT_EQ(proposal.candidates[0].episode_title, "Pilot");
    EXPECT_EQ(proposal.candidates[0].media_type, "tv");
    EXPECT_EQ(proposal.season, 1u);
    EXPECT_EQ(proposal.episode, 2u);
    EXPECT_EQ(proposal.new_filename, "Show - S01E02 - Pilot.mkv");
    EXPECT_EQ(proposal.error, std::nullopt);
}

// An episode lookup that fails must not spoil a good match. The 404 leaves the episode title unset
// and an empty name is stored as an empty string, but in both cases the file name ends after the
// number, without a dangling dash, and the proposal carries no error.
TEST_F(ProposeRename, an_episode_title_that_is_missing_or_empty_leaves_it_out_without_a_note) {
    struct Case {
        StubReply episode_reply;
        std::optional<std::string> episode_title;
    };
    const Case cases[] = {
        {json_reply("{}", 404), std::nullopt},
        {json_reply(R"({"name":""})"), ""},
    };
    for (const Case& c : cases) {
        m_stub.push_reply(json_reply(R"({"results":[{"id":1399,"name":"Show"}]})"));
        // Pushed second because the search asks first; the other way round the search would
        // receive the episode's reply.
        m_stub.push_reply(c.episode_reply);
        const media::RenameProposal proposal =
            propose_rename("Show.S01E02.mkv", episode_of("Show", 1, 2), stub_tmdb, plex());
        EXPECT_EQ(proposal.candidates[0].episode_title, c.episode_title);
        EXPECT_EQ(proposal.new_filename, "Show - S01E02.mkv");
        EXPECT_EQ(proposal.error, std::nullopt);
    }
}

// A season alone does not name an episode, so the search is the one request sent. The season is
// left out of the file name too, which ends up as "Show.mkv".
TEST_F(ProposeRename, a_tv_guess_without_an_episode_makes_no_episode_lookup) {
    m_stub.push_reply(json_reply(R"({"results":[{"id":1399,"name":"Show"}]})"));
    const media::RenameProposal proposal =
        propose_rename("Show.mkv", episode_of("Show", 1, std::nullopt), stub_tmdb, plex());
    EXPECT_EQ(m_stub.request_count(), 1u);
    EXPECT_EQ(proposal.candidates[0].episode_title, std::nullopt);
    EXPECT_EQ(proposal.new_filename, "Show.mkv");
}

// The kind is compared exactly, so "TV" counts as a film and goes to the movie search. The season
// stays in the proposal but does not shape the name, and since the guess has no year, 2001 is
// taken from the hit's release date.
TEST_F(ProposeRename, any_media_type_but_tv_searches_films_and_keeps_the_guessed_numbers) {
    m_stub.push_reply(json_reply(R"({"results":[{"id":5,"title":"Show","release_date":"2001-01-01"}]})"));
    naming::TitleGuess guess = episode_of("Show", 1, 2);
    guess.kind = "TV";
    const media::RenameProposal proposal = propose_rename("Show.mkv", guess, stub_tmdb, plex());
    EXPECT_EQ(m_stub.requests()[0].path, "/3/search/movie");
    EXPECT_EQ(m_stub.request_count(), 1u);
    EXPECT_EQ(proposal.season, 1u);
    EXPECT_EQ(proposal.new_filename, "Show (2001).mkv");
}

// The title a name gave, picked where no lookup could answer.
media::RenameCandidate read_from_name(std::string title, std::optional<std::int32_t> year, std::string kind) {
    // The fields not set here keep their defaults, which is what the comparisons of whole
    // candidates below expect: no TMDB id and no episode title.
    return media::RenameCandidate{
        .title = std::move(title), .year = year, .media_type = std::move(kind), .from_filename = true};
}

// Four reasons for having no lookup lead to the same kind of proposal: one candidate read from the
// name, already selected, with the rename, container title and move switched on as after a real
// match. What differs is the note and whether a provider is named.
TEST_F(ProposeRename, where_no_lookup_can_answer_the_names_own_title_is_picked_with_a_note) {
    const std::string offline_note =
        "Work Offline is on, so titles are not being looked up \u2014 showing cleaned-up text only, no verified year.";
    const std::string no_provider_note =
        "No metadata provider is available \u2014 showing cleaned-up text only, no verified year.";
    // A provider made without any settings answers with lookup_absent_text and sends nothing to
    // the stub, yet the proposal still names it as OMDb.
    const MetadataProvider absent = LookupServiceProvider{};
    struct Case {
        const char* why;
        bool offline;
        std::optional<MetadataProvider> provider;
        std::optional<std::string> reply;  // the stub's one answer, if any
        std::string error;
        std::optional<std::string> provider_name;
    };
    const Case cases[] = {
        {"Work Offline", true, std::nullopt, std::nullopt, offline_note, std::nullopt},
        {"no provider", false, std::nullopt, std::nullopt, no_provider_note, std::nullopt},
        {"a build without the service", false, absent, std::nullopt, std::string(lookup_absent_text), "OMDb"},
        {"the day's limit reached", false, stub_service, R"({"error":"lookup_limit"})",
         std::string(lookup_daily_limit_text), "OMDb"},
    };
    for (const Case& c : cases) {
        // Set for each row, so the first row's offline state does not carry over into the others.
        settings::offline_flag() = c.offline;
        // A reply is queued just for the row that sends a request. The request counts below hold
        // the other rows to sending none.
        if (c.reply) m_stub.push_reply(json_reply(*c.reply, 429));
        // The stub counts on from row to row, so each row measures the difference from here.
        const std::size_t before = m_stub.request_count();
        const auto film_proposal = propose_rename("Heat.1995.mkv", film("Heat", 1995), c.provider, plex());
        EXPECT_EQ(film_proposal.error, c.error) << c.why;
        EXPECT_EQ(film_proposal.provider, c.provider_name) << c.why;
        EXPECT_EQ(film_proposal.candidates, std::vector{read_from_name("Heat", 1995, "movie")}) << c.why;
        EXPECT_EQ(film_proposal.selected_index, 0u) << c.why;
        EXPECT_EQ(film_proposal.new_filename, "Heat (1995).mkv") << c.why;
        EXPECT_TRUE(film_proposal.apply_rename) << c.why;
        EXPECT_TRUE(film_proposal.apply_container_title) << c.why;
        EXPECT_TRUE(film_proposal.move_to_library) << c.why;
        EXPECT_EQ(m_stub.request_count() - before, c.reply ? 1u : 0u) << c.why;

        // An episode keeps its numbers, and no episode title is asked for
        // (after a refusal the stub_service is held back: nothing is sent).
        const auto episode =
            propose_rename("The.Office.S02E03.mkv", episode_of("The Office", 2, 3), c.provider, plex());
        EXPECT_EQ(episode.error, c.error) << c.why;
        EXPECT_EQ(episode.candidates, std::vector{read_from_name("The Office", std::nullopt, "tv")}) << c.why;
        EXPECT_EQ(episode.new_filename, "The Office - S02E03.mkv") << c.why;
        // Still measured from before the film's proposal. In the limit row the total therefore
        // stays at 1, which shows that the episode's proposal sent nothing of its own.
        EXPECT_EQ(m_stub.request_count() - before, c.reply ? 1u : 0u) << c.why;
    }
    settings::offline_flag() = false;
}

// The own-title candidate needs a title. With an empty one the list stays empty and no index is
// selected, so code that uses selected_index has to expect it to be unset.
TEST_F(ProposeRename, a_name_that_gave_no_title_picks_nothing) {
    settings::offline_flag() = true;
    const auto proposal = propose_rename("1080p.mkv", film("", std::nullopt), std::nullopt, plex());
    // Switched back before the checks, so the flag, which outlives this call, does not stay on for
    // later tests.
    settings::offline_flag() = false;
    EXPECT_TRUE(proposal.candidates.empty());
    EXPECT_EQ(proposal.selected_index, std::nullopt);
}

// An empty result is final: the search is not repeated with the year left out. The provider did
// answer, so it is named in the proposal and in the note, and the file name falls back on the
// guess's own title and year.
TEST_F(ProposeRename, no_hits_give_the_no_match_note_and_no_second_search_without_the_year) {
    m_stub.push_reply(json_reply(R"({"results":[]})"));
    const media::RenameProposal proposal = propose_rename("Heat.1995.mkv", film("Heat", 1995), stub_tmdb, plex());
    EXPECT_EQ(proposal.error, "No TMDB matches found \u2014 showing cleaned-up text only.");
    EXPECT_EQ(m_stub.request_count(), 1u);
    EXPECT_EQ(proposal.provider, "TMDB");
    EXPECT_EQ(proposal.new_filename, "Heat (1995).mkv");
}

// The lookup service returns a list of episodes, and the row is found by comparing its number as
// text with the guessed number. Episode 2 picks "2", although that row comes second, and gives
// "S03E02 - B". A row written "02" does not match, so the title is left out.
TEST_F(ProposeRename, the_lookup_service_episode_row_must_match_the_number_as_written) {
    m_stub.push_reply(json_reply(R"({"result":{"Search":[{"imdbID":"tt1","Title":"Show","Year":"2011–2019"}]}})"));
    m_stub.push_reply(
        json_reply(R"({"result":{"Episodes":[{"Episode":"1","Title":"A"},{"Episode":"2","Title":"B"}]}})"));
    EXPECT_EQ(propose_rename("x.mkv", episode_of("Show", 3, 2), stub_service, plex()).new_filename,
              "Show - S03E02 - B.mkv");
    m_stub.push_reply(json_reply(R"({"result":{"Search":[{"imdbID":"tt1","Title":"Show"}]}})"));
    m_stub.push_reply(json_reply(R"({"result":{"Episodes":[{"Episode":"02","Title":"B"}]}})"));
    EXPECT_EQ(propose_rename("x.mkv", episode_of("Show", 3, 2), stub_service, plex()).new_filename,
              "Show - S03E02.mkv");
}

// The kind is set to tv and the numbers are copied over unchanged. The episode title stays unset,
// since the record given here holds none.
TEST(TitleGuessFromDiscRip, looks_up_the_show_as_tv_with_the_records_numbers) {
    media::DiscRipInfo info;
    info.show_title = "Harbour Lights";
    info.year = 1999;
    info.season = 2;
    info.episode = 5;
    const naming::TitleGuess guess = title_guess_from_disc_rip(info);
    // The outer parentheses keep the macro from taking the commas of the braced list for further
    // arguments.
    EXPECT_EQ(guess, (naming::TitleGuess{.title = "Harbour Lights",
                                         .kind = "tv",
                                         .year = 1999,
                                         .season = 2,
                                         .episode = 5,
                                         .episode_title = std::nullopt}));
}

}  // namespace
}  // namespace qb::metadata
