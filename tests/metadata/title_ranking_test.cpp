/*
 * Checks how search hits are put in order by how close their titles are to the query.
 * normalize_title reduces both texts to plain words, similarity_ratio compares two texts, and
 * title_similarity joins the two steps. rank_movie_hits and rank_tv_hits sort by that closeness,
 * then by popularity, and otherwise leave the order as it came.
 */
#include "core/metadata/title_ranking.h"

#include <gtest/gtest.h>

namespace qb::metadata {
namespace {

// A character outside ASCII letters and digits separates words, so "Amélie" becomes "am lie", and
// a title without such letters or digits becomes empty. Lower-casing comes first: İ turns into an
// i and a combining dot, and the dot then splits the word into "i stanbul".
TEST(NormalizeTitle, keeps_ascii_letters_and_digits_as_single_blank_separated_words) {
    struct Case {
        const char* text;
        const char* normal;
    };
    const Case cases[] = {
        {"Star Wars: Episode IV", "star wars episode iv"},
        {"  star   wars -- episode iv ", "star wars episode iv"},
        {"Am\u00e9lie", "am lie"},
        {"Alien\u00b3", "alien"},
        {"\u0130stanbul", "i stanbul"},
        {"\u5343\u3068\u5343\u5c0b", ""},
        {"", ""},
        {"2001: A Space Odyssey", "2001 a space odyssey"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_title(c.text), c.normal) << c.text;
}

// The ratio is twice the matched characters over the length of both texts. With equal blocks the
// first in a wins: for "salt" against "rats" that is the s, which ends "rats" and leaves nothing
// to match after it, so 2/8. For "rats" against "salt" it is the a, and the t after it matches
// too, so 4/8.
TEST(SimilarityRatio, takes_the_longest_block_first_and_is_not_symmetric) {
    struct Case {
        const char* a;
        const char* b;
        double ratio;
    };
    const Case cases[] = {
        {"the matrix", "the matrix", 1.0},
        {"the matrix", "matrix", 12.0 / 16},
        {"matrix", "the matrix reloaded", 12.0 / 25},
        {"amelie", "am lie", 10.0 / 12},
        {"salt", "rats", 2.0 / 8},
        {"rats", "salt", 4.0 / 8},
        {"", "", 1.0},
        {"abc", "", 0.0},
        {"", "abc", 0.0},
        {"abc", "xyz", 0.0},
        // Characters, not bytes: one two-byte letter against one.
        {"\u00e9", "\u00e9", 1.0},
        {"\u00e9a", "a\u00e9", 2.0 / 4},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(similarity_ratio(c.a, c.b), c.ratio) << c.a << " / " << c.b;
}

TEST(TitleSimilarity, compares_the_normalised_query_with_the_normalised_title) {
    EXPECT_DOUBLE_EQ(title_similarity("the matrix", "The Matrix"), 1.0);
    EXPECT_DOUBLE_EQ(title_similarity("Amelie", "Am\u00e9lie"), 10.0 / 12);
    EXPECT_DOUBLE_EQ(title_similarity("alien", "Alien\u00b3"), 1.0);
    // Both titles become empty, and two empty texts count as equal. Against "Heat" an empty text
    // matches nothing.
    EXPECT_DOUBLE_EQ(title_similarity("\u5343", "\u5c0b"), 1.0);
    EXPECT_DOUBLE_EQ(title_similarity("\u5343", "Heat"), 0.0);
    EXPECT_DOUBLE_EQ(title_similarity("heat", "The Heat"), 8.0 / 12);
}

std::vector<SearchHit> hits_of(std::initializer_list<std::pair<const char*, double>> titles) {
    std::vector<SearchHit> hits;
    int id = 0;
    for (const auto& [title, popularity] : titles) {
        // Ids count up from 1 in list order, so an expected order such as 2, 4, 1, 3 reads as
        // positions in the list given.
        hits.push_back(SearchHit{.id = std::to_string(++id), .title = title, .popularity = popularity});
    }
    return hits;
}

std::vector<std::string> ids(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.id);
    return out;
}

// In the first row "Matrix" beats the far more popular "The Matrix Reloaded" because closeness
// comes first: 12/16 against 20/29. Popularity decides between the two hits titled "Heat", and
// three hits equal in both keep the order of the reply.
TEST(RankHits, puts_the_closest_title_first_then_the_more_popular_and_keeps_ties_in_order) {
    struct Case {
        const char* query;
        std::vector<SearchHit> hits;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"the matrix",
         hits_of({{"The Matrix Reloaded", 60}, {"The Matrix", 55}, {"The Matrix Resurrections", 50}, {"Matrix", 3}}),
         {"2", "4", "1", "3"}},
        {"heat", hits_of({{"Heat", 12}, {"Heat", 30}, {"The Heat", 40}}), {"2", "1", "3"}},
        {"heat", hits_of({{"Heat", 0}, {"Heat", 0}, {"Heat", 0}}), {"1", "2", "3"}},
        {"heat", hits_of({{"Nothing alike", 90}, {"Heat", 1}}), {"2", "1"}},
        {"heat", hits_of({{"Heat", 5}}), {"1"}},
        {"heat", {}, {}},
    };
    for (const Case& c : cases) {
        // Ranking sorts the list in place, so the film and series versions each get a fresh copy
        // of the row.
        auto movies = c.hits;
        rank_movie_hits(movies, c.query);
        EXPECT_EQ(ids(movies), c.order) << c.query;
        auto shows = c.hits;
        rank_tv_hits(shows, c.query);
        EXPECT_EQ(ids(shows), c.order) << c.query;
    }
}

// Both titles match equally, so the popularity of 9 puts the 1986 film first. Its year has to move
// along with it, which shows that whole hits are reordered.
TEST(RankHits, the_year_plays_no_part) {
    auto hits = hits_of({{"Heat", 2}, {"Heat", 9}});
    hits[0].year = 1995;
    hits[1].year = 1986;
    rank_movie_hits(hits, "Heat");
    EXPECT_EQ(ids(hits), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(hits[0].year, 1986);
}

}  // namespace
}  // namespace qb::metadata
