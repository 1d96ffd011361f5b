/*
 * Checks how a search text is turned into looser queries to try after it. fallback_queries puts
 * the result of wildcard_query first, if there is one, and then the words picked by query_words,
 * starred for the lookup service and plain for TMDB. These are functions on text alone, so no stub
 * or request is involved.
 */
#include "core/metadata/query_variants.h"

#include <gtest/gtest.h>

namespace qb::metadata {
namespace {

using Texts = std::vector<std::string>;

// These two tell the functions which kind of provider to write for; nothing is sent to either.
const MetadataProvider any_tmdb = TmdbProvider{.api_key = "k", .base_url = std::string(tmdb_api_base_url)};
const MetadataProvider any_service = LookupServiceProvider{};

// Words under four characters and fillers such as "with", "from" and "part" are dropped, and a
// word that is the whole query is no new search. Equal lengths keep their order, and repeats are
// found without regard to case, the first spelling staying. Length is counted in characters:
// STRASSE has seven and Straße six, though both take seven bytes.
TEST(QueryWords, picks_up_to_three_long_distinct_words_longest_first) {
    struct Case {
        const char* query;
        Texts words;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"Alien", {}},
        {"Alien !", {"Alien"}},
        {"Return of the Mountain King", {"Mountain", "Return", "King"}},
        {"Dark Side Moon Wars", {"Dark", "Side", "Moon"}},
        {"With Love From Paris", {"Paris", "Love"}},
        {"WITH love from paris PARTS Within", {"Within", "paris", "PARTS"}},
        {"Part Two", {}},
        {"Mirror mirror MIRROR", {"Mirror"}},
        {"Stra\u00dfe STRASSE", {"STRASSE", "Stra\u00dfe"}},
        {"\u00c9clair No\u00ebl", {"\u00c9clair", "No\u00ebl"}},
        {"(500) Days", {"Days"}},
        {"Spider-Man: U.S. Edition", {"Spider-Man", "Edition"}},
        {"A--B Story", {"Story", "A--B"}},
        // A capital sigma that ends a word lower-cases to the final sigma.
        {"\u039f\u0394\u039f\u03a3 \u03bf\u03b4\u03bf\u03c2", {"\u039f\u0394\u039f\u03a3"}},
    };
    for (const Case& c : cases) EXPECT_EQ(query_words(c.query), c.words) << c.query;
}

// Punctuation does not count towards the length: "U.S." has two letters and stays as it is, while
// "R2-D2" has four letters and digits and gets its star. A word that already ends in a star gets
// no second one.
TEST(WildcardWord, stars_words_with_more_than_two_letters_or_digits) {
    struct Case {
        const char* word;
        const char* result;
    };
    // clang-format off
    const Case cases[] = {
        {"Matrix", "Matrix*"}, {"Up", "Up"},         {"3", "3"},         {"U.S.", "U.S."},
        {"R2-D2", "R2-D2*"},   {"Alien*", "Alien*"}, {"No\u00ebl", "No\u00ebl*"}, {"", ""},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(wildcard_word(c.word), c.result) << c.word;
}

// No value means the rewritten query would repeat the first search. Blanks around the text do not
// count as a change, so "  Up  " gives nothing, but "Up  Up" does give a query because the run of
// blanks inside it shrinks to one.
TEST(WildcardQuery, applies_only_to_the_lookup_service_and_only_when_something_changes) {
    struct Case {
        const char* query;
        std::optional<std::string> result;
    };
    const Case cases[] = {
        {"blade runner", "blade* runner*"},
        {"blade   runner", "blade* runner*"},
        {"Up", std::nullopt},
        {"  Up  ", std::nullopt},
        {"Up  Up", "Up Up"},
        {"Se7en*", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_query(any_service, c.query), c.result) << c.query;
        EXPECT_EQ(wildcard_query(any_tmdb, c.query), std::nullopt) << c.query;
    }
}

// A single word shows the difference between the providers: "Alien" still has the starred form to
// try at the lookup service, while at TMDB nothing new is left. "A--B" stays unstarred in both
// places where it appears, having only two letters.
TEST(FallbackQueries, lists_the_wildcard_query_then_each_word) {
    EXPECT_EQ(fallback_queries(any_service, "Return of the Mountain King"),
              (Texts{"Return* of the* Mountain* King*", "Mountain*", "Return*", "King*"}));
    EXPECT_EQ(fallback_queries(any_tmdb, "Return of the Mountain King"), (Texts{"Mountain", "Return", "King"}));
    EXPECT_EQ(fallback_queries(any_service, "A--B Story"), (Texts{"A--B Story*", "Story*", "A--B"}));
    EXPECT_EQ(fallback_queries(any_service, "  "), Texts{});
    EXPECT_EQ(fallback_queries(any_tmdb, "Alien"), Texts{});
    EXPECT_EQ(fallback_queries(any_service, "Alien"), Texts{"Alien*"});
}

}  // namespace
}  // namespace qb::metadata
