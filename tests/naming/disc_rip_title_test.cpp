/*
 * Checks how the path of a ripped disc title is turned into a show, season, disc, part and title
 * number, and how the helpers below that result behave. The first test runs whole paths through
 * classify_disc_rip_title and compares them as one flat string. Later tests call the smaller steps
 * directly: reading a folder name, converting number words, finding a numbered mark, normalising
 * words and listing parent folders. The last test fixes the order in which titles sort. The tests
 * share no state, so they can run in any order.
 */
#include "core/naming/disc_rip_title.h"

#include <string>

#include <gtest/gtest.h>

namespace qb::naming {
namespace {

// An absent number becomes "-", which keeps it apart from a real 0 in the joined outcome.
std::string opt(const std::optional<std::uint32_t>& number) { return number ? std::to_string(*number) : "-"; }

// "show|label|season|disc|part|index|year|extras" or "none".
std::string title_outcome(std::string_view path) {
    // Season and title number are plain values in the result, so they print directly; disc, part,
    // year and extras folder may be absent and print as "-".
    const auto title = classify_disc_rip_title(path);
    if (!title) return "none";
    return title->show_title + "|" + title->title_label + "|" + std::to_string(title->season) + "|" + opt(title->disc) +
           "|" + opt(title->part) + "|" + std::to_string(title->title_index) + "|" + opt(title->year) + "|" +
           title->extras_folder.value_or("-");
}

// The order of the outcome fields is fixed by title_outcome, so a change there means changing each
// row here.
TEST(DiscRipTitle, paths_give_show_season_disc_part_and_title_number) {
    struct Case {
        std::string path;
        std::string outcome;
    };
    // Marks in the file name beat those of the folders: "Season 9/Disc 8/Show S2D3_t01.mkv" gives
    // season 2, disc 3. An extras folder counts below the season folder but not above it, and
    // "Part 2" counts beside "Season 1" but not in a folder above it. "Rips" is no show name:
    // "/x/Rips/Season 1/Disc 1" falls back to "x", while "/Rips/Season 1/Disc 1" has nothing left
    // and gives none. Near the end, "a/b/c" pushes "Show" to fifth place from the file, out of
    // reach, while "a/b" leaves it fourth.
    const Case cases[] = {
        {"/rips/Show Name/Season 1/Disc 2/title_t00.mkv", "Show Name|t00|1|2|-|0|-|-"},
        {"/rips/Show Name (2004)/Season 1/B1_t03.mkv", "Show Name|t03|1|-|-|3|2004|-"},
        {"/x/Show S2D3_t01.mkv", "Show|t01|2|3|-|1|-|-"},
        {"/x/Season 9/Disc 8/Show S2D3_t01.mkv", "Show|t01|2|3|-|1|-|-"},
        {"/x/Show Season 1 Disc 2 - title 4.mkv", "Show|title 4|1|2|-|4|-|-"},
        {"/x/Show/Season 1/Title 4.mkv", "Show|title 4|1|-|-|4|-|-"},
        {"/x/Show/Season 1/TITLE_04.mkv", "Show|title 4|1|-|-|4|-|-"},
        {"/x/Show/Season 1/T04.mkv", "Show|t04|1|-|-|4|-|-"},
        {"/x/Show/Season 1/t05.mkv", "Show|t05|1|-|-|5|-|-"},
        {"/x/Show/Season 1/Extras/t01.mkv", "Show|t01|1|-|-|1|-|Extras"},
        {"/x/Show/Season 1/Extras/Disc 1/t01.mkv", "Show|t01|1|1|-|1|-|Extras"},
        {"/x/Show/Extras/Season 1/Disc 1/t01.mkv", "Show|t01|1|1|-|1|-|-"},
        {"/x/Show/Season 1/Behind_The.Scenes/t01.mkv", "Show|t01|1|-|-|1|-|Behind_The.Scenes"},
        {"/x/Show/Part 2/Season 1/Disc 3/t01.mkv", "Show|t01|1|3|-|1|-|-"},
        {"/x/Show/Season 1 Part 2/Disc 3/t01.mkv", "Show|t01|1|3|2|1|-|-"},
        {"/x/Show Part 2 Season 1/t01.mkv", "Show Part 2|t01|1|-|-|1|-|-"},
        {"/x/Show The Complete Season 2/t01.mkv", "Show|t01|2|-|-|1|-|-"},
        {"/x/Show/Vol. 2/Season 1/t01.mkv", "Show|t01|1|-|-|1|-|-"},
        {"/x/Show/D2/Season 1/t01.mkv", "D2|t01|1|-|-|1|-|-"},
        {"/x/Show D2/Season 1/t01.mkv", "Show|t01|1|-|-|1|-|-"},
        {"/x/Show/Season 1/Show D2/t01.mkv", "Show|t01|1|2|-|1|-|-"},
        {"/Rips/Season 1/Disc 1/t01.mkv", "none"},
        {"/x/Rips/Season 1/Disc 1/t01.mkv", "x|t01|1|1|-|1|-|-"},
        // Words for seasons.
        {"/x/Show/Second Series/t01.mkv", "Show|t01|2|-|-|1|-|-"},
        {"/x/Show/2nd Season/t01.mkv", "Show|t01|2|-|-|1|-|-"},
        {"/x/Show/Staffel 3/t01.mkv", "Show|t01|3|-|-|1|-|-"},
        {"/x/Show/Saison iv/t01.mkv", "Show|t01|4|-|-|1|-|-"},
        {"/x/Show/S05/t01.mkv", "Show|t01|5|-|-|1|-|-"},
        {"/x/Show/Season Ten/t01.mkv", "Show|t01|10|-|-|1|-|-"},
        {"/x/Show/Season Seventeen/Disc Two/t01.mkv", "Show|t01|17|2|-|1|-|-"},
        // Not disc-rip titles.
        {"/x/Show/Season 1/Show S01E02 - t01.mkv", "none"},
        {"/x/Show/Season 1/movie.mkv", "none"},
        {"/x/Show/Season 1/t1a.mkv", "none"},
        {"/x/Show/Season 1/Show - part1.mkv", "none"},
        {"/x/Show/Season 1/t1234.mkv", "none"},
        {"/x/Show/Movies/t01.mkv", "none"},
        {"/Season 1/title_t00.mkv", "none"},
        {"", "none"},
        // Only four folders are read.
        {"/Show/Season 1/a/b/c/t01.mkv", "none"},
        {"/Show/Season 1/a/b/t01.mkv", "Show|t01|1|-|-|1|-|-"},
    };
    // The path is added to the message because the rows share one expectation; EXPECT lets the
    // remaining rows run after a failure.
    for (const auto& c : cases) EXPECT_EQ(title_outcome(c.path), c.outcome) << c.path;
}

// The text is what remains to serve as a show title once the marks are taken out, so its blanks
// are compared exactly.
TEST(DiscRipTitle, folder_names_give_their_marks_and_the_text_before_the_season) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::uint32_t> season, disc, part;
    };
    // Without a season, a mark is overwritten with blanks of the same length: "Disc 2" leaves six,
    // and "Show Pt 2" leaves "Show" and five, one of them its own. With a season, the text ends
    // where the season begins, and a part before it stays text: "Show Part 2 Season 1" gives "Show
    // Part 2 " and no part. A bare "D2" is kept as text, since a short disc mark needs something
    // before it. Number words outside the tables, such as "tres" or "xxi", leave the name
    // untouched.
    const Case cases[] = {
        {"Disc 2", "      ", std::nullopt, 2, std::nullopt},
        {"Season 1", "", 1, std::nullopt, std::nullopt},
        {"Show_Name.S1.D2", "Show Name ", 1, 2, std::nullopt},
        {"Show S2 DVD3 Part iii", "Show ", 2, 3, 3},
        {"Show Part 2 Season 1", "Show Part 2 ", 1, std::nullopt, std::nullopt},
        {"Show Pt 2", "Show     ", std::nullopt, std::nullopt, 2},
        {"Show The Complete Season 2", "Show ", 2, std::nullopt, std::nullopt},
        {"D2", "D2", std::nullopt, std::nullopt, std::nullopt},
        {"Show D2", "Show   ", std::nullopt, 2, std::nullopt},
        {"Season 3 Disc 1", "", 3, 1, std::nullopt},
        {"Temporada 3", "", 3, std::nullopt, std::nullopt},
        {"Temporada tres", "Temporada tres", std::nullopt, std::nullopt, std::nullopt},
        {"Show Season xxi", "Show Season xxi", std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const DiscNameParts parts = parse_disc_folder_name(c.name);
        EXPECT_EQ(parts.text, c.text) << c.name;
        EXPECT_EQ(parts.season, c.season) << c.name;
        EXPECT_EQ(parts.disc, c.disc) << c.name;
        EXPECT_EQ(parts.part, c.part) << c.name;
    }
}

// The ordinal ending isn't checked against its number, so "2th" is 2, but an ending without digits
// is refused. "99999999999" doesn't fit in 32 bits and gives no number instead of a wrapped one.
TEST(DiscRipTitle, words_and_numbers_convert_by_their_tables) {
    struct Case {
        std::string word;
        std::optional<std::uint32_t> number;
    };
    // clang-format off
    const Case cases[] = {
        {"02", 2}, {"2nd", 2}, {"2th", 2}, {"21ST", 21}, {"iv", 4}, {"XX", 20}, {"Ten", 10},
        {"zero", 0}, {"twentieth", 20}, {"first", 1}, {"", std::nullopt}, {"2x", std::nullopt},
        {"nd", std::nullopt}, {"twentyone", std::nullopt}, {"99999999999", std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(number_from_word(c.word), c.number) << c.word;
}

TEST(DiscRipTitle, the_first_match_whose_numbers_convert_counts) {
    // "Part xxx" has the shape of a match but "xxx" doesn't convert, so the search goes on to
    // "Part 4". That begins at offset 13 and is six characters long, so end is 19, one past the
    // last character.
    const auto match = match_number_in_name(part_pattern(), "Part xxx and Part 4", false);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->number, 4u);
    EXPECT_EQ(match->start, 13u);
    EXPECT_EQ(match->end, 19u);
    EXPECT_FALSE(match_number_in_name(part_pattern(), "Partial", false));
    // A pattern with two numbers fills second_number as well, and here it comes from a word,
    // "two".
    const auto both = match_number_in_name(season_disc_pattern(), "s1 d two", true);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->second_number, 2u);
}

TEST(DiscRipTitle, names_normalise_to_lower_case_words) {
    // Separators and punctuation collapse to single blanks and the ends are trimmed, so
    // differently written folder names compare equal. Lower-casing reaches beyond ASCII: "Ü" and
    // the Roman numeral sign change too.
    EXPECT_EQ(normalise_name_words("Behind_The.Scenes"), "behind the scenes");
    EXPECT_EQ(normalise_name_words("  behind   the scenes!! "), "behind the scenes");
    EXPECT_EQ(normalise_name_words("STRASSE Ünd Ⅻ 2"), "strasse ünd ⅻ 2");
    EXPECT_EQ(normalise_name_words("--"), "");
}

TEST(DiscRipTitle, parent_folders_are_the_four_nearest_named_ones) {
    // The nearest folder comes first and the file's own name is left out. Empty pieces and "." are
    // dropped and don't use up one of the four places, and a bare file name gives an empty list.
    EXPECT_EQ(parent_folder_names("/a/b/c/d/e/f.mkv"), (std::vector<std::string>{"e", "d", "c", "b"}));
    EXPECT_EQ(parent_folder_names("/a/f.mkv"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(parent_folder_names("f.mkv"), (std::vector<std::string>{}));
    EXPECT_EQ(parent_folder_names("/a/./b//f.mkv"), (std::vector<std::string>{"b", "a"}));
}

// Each pair differs in the key under test, while the paths "z" and "a" would give the opposite
// answer if they were compared too early.
TEST(DiscRipTitle, titles_order_by_part_disc_number_and_path) {
    DiscRipTitle a{.title_index = 10};
    DiscRipTitle b{.title_index = 9};
    EXPECT_TRUE(disc_rip_title_order(b, "z", a, "a"));
    // A missing disc sorts before disc 1 even though its title number, 5, is higher than 0. Part
    // then outranks disc: part 1 with a disc comes before part 2 without one.
    DiscRipTitle no_disc{.part = 1, .title_index = 5};
    DiscRipTitle disc_one{.part = 1, .disc = 1, .title_index = 0};
    EXPECT_TRUE(disc_rip_title_order(no_disc, "z", disc_one, "a"));
    DiscRipTitle part_two{.part = 2, .title_index = 0};
    EXPECT_TRUE(disc_rip_title_order(disc_one, "z", part_two, "a"));
    EXPECT_TRUE(disc_rip_title_order(a, "/x/A/t10.mkv", a, "/x/B/t10.mkv"));
    EXPECT_TRUE(disc_rip_title_order(a, "/x/A", a, "/x/A/"));
    // Equal titles with equal paths must give false, because std::sort needs a strict ordering.
    EXPECT_FALSE(disc_rip_title_order(a, "/x/A", a, "/x/A"));
}

}  // namespace
}  // namespace qb::naming
