/*
 * Checks how film and series credits are read from two services, reduced to people and character
 * names, and cached. fetch_credits asks and parses; lookup_credits_cached decides from a proposal
 * whether to ask at all, adds the title label and stores the result; make_credits_lookup wraps
 * that in a source that waits until it is read. Replies are queued before the call that uses them,
 * and the request count shows whether the network was used. The cache outlives a single test, so
 * the fixture has to empty it.
 */
#include "core/metadata/credits.h"

#include <gtest/gtest.h>

#include "tests/metadata/lookup_fixture.h"

namespace qb::metadata {
namespace {

using media::CreditPerson;
using media::CreditsSource;

// Gives a proposal with one candidate that is already selected, so a lookup can go ahead unless a
// test spoils a field. The default year makes the label "Harbour Lights (1995)".
media::RenameProposal proposal_for(std::string provider, std::string id, std::string media_type = "movie",
                                   std::optional<std::int32_t> year = 1995) {
    media::RenameProposal proposal;
    proposal.provider = std::move(provider);
    proposal.candidates.push_back(media::RenameCandidate{
        .tmdb_id = std::move(id), .title = "Harbour Lights", .year = year, .media_type = std::move(media_type)});
    proposal.selected_index = 0;
    return proposal;
}

std::vector<CreditPerson> people(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    std::vector<CreditPerson> out;
    for (const auto& [name, role] : pairs) out.push_back({name, role});
    return out;
}

// Clearing on both sides matters because several tests use the same ids. An entry left by an
// earlier test would answer in place of the stub and upset the request counts.
class CreditsLookup : public StubbedLookup {
protected:
    CreditsLookup() { credits_cache().clear(); }
    ~CreditsLookup() override { credits_cache().clear(); }
};

TEST_F(CreditsLookup, a_tmdb_film_reads_cast_by_order_characters_self_players_and_crew_jobs) {
    // The raw string needs its own delimiter because the text holds a closing bracket followed by
    // a quote, after "archive footage", which would end a plain raw string.
    m_stub.push_reply(json_reply(R"json({
      "cast": [
        {"name": "Second", "character": "Mary ", "order": 2},
        {"name": "Unordered", "character": "Herself"},
        {"name": " First ", "character": "Self - Host", "order": 0},
        {"name": "", "character": "Nobody", "order": 1},
        {"name": "Same", "character": "Selfish", "order": 1},
        {"name": "Archive", "character": "Himself (archive footage)", "order": 3},
        {"name": "Lone", "character": "Oneself", "order": 3.5}
      ],
      "crew": [
        {"name": "Dee", "job": "Director"},
        {"name": "Dee", "job": "Writer"},
        {"name": "Second", "job": "Director"},
        {"name": "Grip", "job": "Key Grip"},
        {"name": "  ", "job": "Editor"},
        {"name": "Ed", "job": " Editor "}
      ]})json"));
    auto credits = fetch_credits(stub_tmdb, "1234", "movie");
    ASSERT_TRUE(credits);
    const auto requests = m_stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/3/movie/1234/credits");
    EXPECT_EQ(requests[0].query, "api_key=key");
    EXPECT_TRUE(credits->from_tmdb);
    // A fetch knows only the id, so the label stays empty here. The cached lookup fills it in from
    // the proposal.
    EXPECT_EQ(credits->title_label, "");
    // Cast comes first, by order: 0, 1, 2, 3. Unordered has no order and Lone has 3.5, which is
    // not an integer, so both go last as listed. A name appears once, so Dee keeps Director and
    // loses Writer, and Second stays cast. Key Grip is not a job that is kept, and blank names are
    // dropped.
    EXPECT_EQ(credits->people, people({{"First", "cast"},
                                       {"Same", "cast"},
                                       {"Second", "cast"},
                                       {"Archive", "cast"},
                                       {"Unordered", "cast"},
                                       {"Lone", "cast"},
                                       {"Dee", "Director"},
                                       {"Ed", "Editor"}}));
    // People who play themselves add their own name ahead of the role, as First does before "Self
    // - Host". "Selfish" and "Oneself" do not count as such, so Same and Lone are missing.
    // "Nobody" stays although its actor has no name.
    EXPECT_EQ(credits->character_names,
              (std::vector<std::string>{"First", "Self - Host", "Nobody", "Selfish", "Mary", "Archive",
                                        "Himself (archive footage)", "Unordered", "Herself", "Oneself"}));
}

TEST_F(CreditsLookup, a_tmdb_series_reads_aggregate_credits_roles_creators_and_job_lists) {
    m_stub.push_reply(json_reply(R"({
      "created_by": [{"name": "Maker"}, {"name": " "}],
      "cast": [{"name": "Top level cast is not read"}],
      "aggregate_credits": {
        "cast": [{"name": "Star", "order": 0, "roles": [{"character": "Hero"}, {"character": "Himself"}, {}]},
                 {"name": "Guest", "order": 1}],
        "crew": [{"name": "Exec", "jobs": [{"job": "Executive Producer"}]},
                 {"name": "Penn", "jobs": [{"job": "Executive Producer"}, {"job": "Writer"}, {"job": "Director"}]},
                 {"name": "NoJobs"},
                 {"name": "Maker", "jobs": [{"job": "Creator"}]}]
      }})"));
    auto credits = fetch_credits(stub_tmdb, "77", "tv");
    ASSERT_TRUE(credits);
    EXPECT_EQ(m_stub.requests()[0].path, "/3/tv/77");
    EXPECT_EQ(m_stub.requests()[0].query, "api_key=key&append_to_response=aggregate_credits");
    // Creators come between cast and crew, so Maker is already present when the crew entry turns
    // up and is not repeated. Penn gets Writer, the first kept job in the list, as Executive
    // Producer is passed over. That also leaves Exec out, and NoJobs has nothing to show.
    EXPECT_EQ(credits->people, people({{"Star", "cast"}, {"Guest", "cast"}, {"Maker", "Creator"}, {"Penn", "Writer"}}));
    // Star is added once, before all of that person's roles, because one of them is "Himself". The
    // role without a character adds nothing.
    EXPECT_EQ(credits->character_names, (std::vector<std::string>{"Star", "Hero", "Himself"}));
}

TEST_F(CreditsLookup, any_media_kind_but_tv_fetches_film_credits) {
    for (const char* kind : {"TV", "movie", ""}) {
        // An empty object is a valid reply that simply names nobody, so the fetch succeeds and the
        // path can be checked.
        m_stub.push_reply(json_reply("{}"));
        ASSERT_TRUE(fetch_credits(stub_tmdb, "5", kind));
        EXPECT_EQ(m_stub.requests().back().path, "/3/movie/5/credits") << kind;
    }
}

TEST_F(CreditsLookup, tmdb_keeps_twenty_cast_pairs_and_forty_crew_pairs_but_every_character) {
    nlohmann::json reply{{"cast", nlohmann::json::array()}, {"crew", nlohmann::json::array()}};
    for (int i = 0; i < 25; ++i) {
        reply["cast"].push_back(
            {{"name", "Actor " + std::to_string(i)}, {"character", "Role " + std::to_string(i)}, {"order", i}});
    }
    // This entry comes first to show that a job which is not kept does not use up a place. If it
    // did, the last person would be Crew 38 instead of Crew 39.
    reply["crew"].push_back({{"name", "Skipped"}, {"job", "Gaffer"}});
    for (int i = 0; i < 45; ++i) reply["crew"].push_back({{"name", "Crew " + std::to_string(i)}, {"job", "Producer"}});
    m_stub.push_reply(json_reply(reply.dump()));
    auto credits = fetch_credits(stub_tmdb, "1", "movie");
    ASSERT_TRUE(credits);
    // 25 cast are cut to 20 and 45 producers to 40, each with its own limit. Character names are
    // gathered from all 25 cast entries, beyond the cut.
    ASSERT_EQ(credits->people.size(), 60u);
    EXPECT_EQ(credits->people[19], (CreditPerson{"Actor 19", "cast"}));
    EXPECT_EQ(credits->people[20], (CreditPerson{"Crew 0", "Producer"}));
    EXPECT_EQ(credits->people[59], (CreditPerson{"Crew 39", "Producer"}));
    EXPECT_EQ(credits->character_names.size(), 25u);
    EXPECT_EQ(credits->character_names.back(), "Role 24");
}

TEST_F(CreditsLookup, the_lookup_service_splits_names_drops_notes_and_repeats) {
    m_stub.push_reply(json_reply(R"json({"result":{
        "Actors": "Ann Lee, Dan Doe,  , N/A",
        "Director": "Dan Doe, Kim Park",
        "Writer": "Jane Roe (screenplay), John Doe (story), Jane Roe (novel)",
        "Plot": "ignored"}})json"));
    auto credits = fetch_credits(stub_service, "tt1", "tv");
    ASSERT_TRUE(credits);
    EXPECT_EQ(m_stub.requests()[0].body, R"({"pass":"p","query":{"i":"tt1"}})");
    EXPECT_FALSE(credits->from_tmdb);
    EXPECT_TRUE(credits->character_names.empty());
    // The lists are split at commas, and blank parts and N/A are dropped. Notes in brackets go
    // before names are compared, so the two Jane Roe entries become one. Dan Doe is already cast
    // and is not listed again as director.
    EXPECT_EQ(credits->people, people({{"Ann Lee", "cast"},
                                       {"Dan Doe", "cast"},
                                       {"Kim Park", "Director"},
                                       {"Jane Roe", "Writer"},
                                       {"John Doe", "Writer"}}));

    // The N/A mark counts in lower case too, and a value that is not text is skipped. What is left
    // is a success without people, not a failure.
    m_stub.push_reply(json_reply(R"({"result":{"Director":"n/a","Writer":7}})"));
    auto empty = fetch_credits(stub_service, "tt2", "movie");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->people.empty());
}

TEST_F(CreditsLookup, nothing_is_asked_when_there_is_nothing_to_look_up) {
    media::RenameProposal past_end = proposal_for("TMDB", "1234");
    past_end.selected_index = 1;
    media::RenameProposal unselected = proposal_for("TMDB", "1234");
    unselected.selected_index.reset();
    media::RenameProposal no_provider = proposal_for("TMDB", "1234");
    no_provider.provider.reset();
    // The first three rows lack a usable selection or a provider name. The next two pair a
    // proposal with the other service. The rest have an id that does not suit the service: TMDB
    // takes digits only, so even a leading space rules it out, and a blank id is refused for the
    // lookup service.
    const std::pair<media::RenameProposal, MetadataProvider> cases[] = {
        {past_end, stub_tmdb},
        {unselected, stub_tmdb},
        {no_provider, stub_tmdb},
        {proposal_for("TMDB", "1234"), stub_service},
        {proposal_for("OMDb", "tt1"), stub_tmdb},
        {proposal_for("TMDB", " 1234"), stub_tmdb},
        {proposal_for("TMDB", "tt1234567"), stub_tmdb},
        {proposal_for("TMDB", ""), stub_tmdb},
        {proposal_for("OMDb", " \t"), stub_service},
    };
    for (const auto& [proposal, provider] : cases) {
        EXPECT_FALSE(lookup_credits_cached(&proposal, provider)) << proposal.candidates[0].tmdb_id;
    }
    EXPECT_FALSE(lookup_credits_cached(nullptr, stub_tmdb));
    EXPECT_EQ(m_stub.request_count(), 0u);
    // A refusal leaves no entry behind, so it cannot stand in the way of a later lookup.
    EXPECT_EQ(credits_cache().size(), 0u);
}

TEST_F(CreditsLookup, a_fetch_is_cached_with_its_label_and_a_failure_is_asked_again) {
    const media::RenameProposal proposal = proposal_for("TMDB", "1234");
    m_stub.push_reply(json_reply("{}", 500));
    // A failure is returned but not stored, which is why the same proposal reaches the stub again
    // below.
    EXPECT_FALSE(lookup_credits_cached(&proposal, stub_tmdb));
    EXPECT_EQ(credits_cache().size(), 0u);

    m_stub.push_reply(json_reply(R"({"cast":[{"name":"A","character":"B"}]})"));
    auto first = lookup_credits_cached(&proposal, stub_tmdb);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title_label, "Harbour Lights (1995)");
    auto again = lookup_credits_cached(&proposal, stub_tmdb);
    EXPECT_EQ(again, first);
    // One request for the failure and one for the success. The third call was answered from the
    // cache, label included.
    EXPECT_EQ(m_stub.request_count(), 2u);

    const media::RenameProposal undated = proposal_for("OMDb", "tt9", "movie", std::nullopt);
    // An empty result is still an answer and is cached like any other, which brings the cache to
    // two entries.
    m_stub.push_reply(json_reply(R"({"result":{}})"));
    auto label = lookup_credits_cached(&undated, stub_service);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->title_label, "Harbour Lights");
    EXPECT_TRUE(label->people.empty());
    EXPECT_EQ(credits_cache().size(), 2u);
}

TEST_F(CreditsLookup, an_insertion_into_a_full_cache_empties_it_first) {
    // 200 is the size at which the cache counts as full. The keys run from 0 to 199, so the lookup
    // of 9999 below is sure to miss and to insert.
    for (int i = 0; i < 200; ++i) {
        credits_cache().insert(CreditsKey{.service = "TMDB", .id = std::to_string(i), .media_type = "movie"}, {});
    }
    EXPECT_EQ(credits_cache().size(), 200u);
    const media::RenameProposal proposal = proposal_for("TMDB", "9999");
    m_stub.push_reply(json_reply("{}"));
    ASSERT_TRUE(lookup_credits_cached(&proposal, stub_tmdb));
    // The old entries are dropped all at once and not one by one, so only the new entry is left.
    EXPECT_EQ(credits_cache().size(), 1u);
}

TEST(SortCastByOrder, sorts_by_order_with_missing_and_non_integers_last_and_ties_kept) {
    // Entry g holds the largest unsigned 64-bit value, which does not fit a signed integer and so
    // is placed with the missing and fractional orders. A negative order is valid and comes first.
    const auto cast = nlohmann::json::parse(
        R"([{"order":2,"n":"a"},{"n":"b"},{"order":0,"n":"c"},{"order":1,"n":"d"},{"order":1,"n":"e"},
            {"order":1.5,"n":"f"},{"order":18446744073709551615,"n":"g"},"h",{"order":-1,"n":"i"}])");
    // Only the pointers are moved by the sort. The parsed array has to stay alive and unchanged
    // while they are in use.
    std::vector<const nlohmann::json*> refs;
    for (const auto& entry : cast) refs.push_back(&entry);
    sort_cast_by_order(refs);
    std::string order;
    for (const auto* entry : refs) order += entry->is_object() ? entry->at("n").get<std::string>() : "h";
    // The valid orders give i, c, d, e, a for -1, 0, 1, 1, 2, with d and e as listed. Then b, f, g
    // and h follow in their original order.
    EXPECT_EQ(order, "icdeabfgh");
}

TEST_F(CreditsLookup, a_source_looks_up_once_when_read_and_owns_what_it_needs) {
    // The optional lets the source be built inside the block and still be there after it.
    std::optional<CreditsSource> source;
    {
        // The proposal and the provider are gone before the source is read.
        const std::optional<media::RenameProposal> proposal = proposal_for("TMDB", "42");
        const std::optional<MetadataProvider> provider = stub_tmdb;
        source.emplace(make_credits_lookup(proposal, provider));
    }
    ASSERT_TRUE(source->has_lookup());
    // Building the source asks for nothing. The reply is queued only after this check, just before
    // the first read.
    EXPECT_EQ(m_stub.request_count(), 0u);
    m_stub.push_reply(json_reply(R"({"cast":[{"name":"Only"}]})"));
    const auto& first = source->read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->people, people({{"Only", "cast"}}));
    source->read();
    EXPECT_EQ(m_stub.request_count(), 1u);

    // Without a provider there is nobody to ask, so the source has no lookup and reads as empty.
    CreditsSource without = make_credits_lookup(proposal_for("TMDB", "42"), std::nullopt);
    EXPECT_FALSE(without.has_lookup());
    EXPECT_FALSE(without.read());
}

TEST_F(CreditsLookup, a_failed_read_stays_empty_for_the_run) {
    CreditsSource source = make_credits_lookup(proposal_for("TMDB", "43"), stub_tmdb);
    m_stub.push_reply(json_reply("{}", 503));
    EXPECT_FALSE(source.read());
    // This reply would succeed if it were asked for. The cache does not store failures, so it is
    // the source itself that remembers its first result, and the count stays at 1.
    m_stub.push_reply(json_reply("{}"));
    EXPECT_FALSE(source.read());
    EXPECT_EQ(m_stub.request_count(), 1u);
}

}  // namespace
}  // namespace qb::metadata
