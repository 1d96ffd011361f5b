/*
 * Checks how a file or folder name is split into title, year, season and episode, using tables of
 * names and the readings expected of them. Small helpers build the expected guess, and both it and
 * the real one are turned into a line of text, so a mismatch can be read at once. The later tests
 * call the cleaning and year checks directly, since the choice of whether a year is taken can't be
 * seen from a whole guess. No state is shared, so the tests can run in any order.
 */
#include "core/naming/title_guess.h"

#include <string>

#include <gtest/gtest.h>

namespace qb::naming {
namespace {

using std::nullopt;

// Season and episode stay unset, so a film wrongly read as an episode differs in more than its
// kind.
TitleGuess movie(std::string title, std::optional<std::uint32_t> year = nullopt) {
    return {.title = std::move(title), .kind = "movie", .year = year};
}

TitleGuess episode(std::string title, std::uint32_t season, std::uint32_t number,
                   std::optional<std::string> episode_title = nullopt, std::optional<std::uint32_t> year = nullopt) {
    return {.title = std::move(title),
            .kind = "tv",
            .year = year,
            .season = season,
            .episode = number,
            .episode_title = std::move(episode_title)};
}

// Unset fields are left out and strings are quoted, so an empty episode title is shown as "" and
// differs from none at all.
std::string show(const TitleGuess& guess) {
    std::string text = guess.kind + " \"" + guess.title + "\"";
    if (guess.year) text += " year " + std::to_string(*guess.year);
    if (guess.season) text += " S" + std::to_string(*guess.season);
    if (guess.episode) text += " E" + std::to_string(*guess.episode);
    if (guess.episode_title) text += " \"" + *guess.episode_title + "\"";
    return text;
}

TEST(TitleGuess, file_names_give_their_title_year_season_and_episode) {
    struct Case {
        std::string file_name;
        TitleGuess guess;
    };
    // The last year from 1900 to 2099 counts, and the title ends before it: "2001 A Space Odyssey"
    // keeps its 2001 and takes 1968. A name that is only a year stays the title. In
    // "Movie.Name.2010" the last dot makes 2010 the extension, so no year is found. For episodes
    // the first mark counts, which leaves "S3E4" as an episode title, and a season of three digits
    // or an underscore right before the mark prevents a match.
    const Case cases[] = {
        // Release names.
        {"The.Matrix.1999.1080p.BluRay.x264-GROUP.mkv", movie("The Matrix", 1999)},
        {"2001.A.Space.Odyssey.1968.mkv", movie("2001 A Space Odyssey", 1968)},
        {"1917.mkv", movie("1917")},
        {"[Group] Movie Name (2010) [1080p].mkv", movie("Movie Name", 2010)},
        {"Blade.Runner-2049.mkv", movie("Blade Runner")},
        {"Spider-Man.mkv", movie("Spider-Man")},
        {"Movie.Name.2010-GRP.mkv", movie("Movie Name", 2010)},
        {"Some.Movie.720p.WEB-DL.DDP5.1.x264-GRP.mkv", movie("Some Movie")},
        {"Some Movie 1080p x264 GRP.mkv", movie("Some Movie")},
        {"Some Movie 1080p x264 Extra Words.mkv", movie("Some Movie Extra Words")},
        {"Some.Movie.REPACK.PROPER.mkv", movie("Some Movie")},
        {"Movie.DirectorsCut.mkv", movie("Movie")},
        {"Movie.Directors.Cut.mkv", movie("Movie Directors Cut")},
        {"Movie_Name_MAIN_FEATURE.mkv", movie("Movie Name")},
        {"Movie Name SEG_01.mkv", movie("Movie Name")},
        {"{Braced} Movie (Extended).mkv", movie("Movie")},
        {"Movie.Name.2010.[tag].mkv", movie("Movie Name", 2010)},
        // Years.
        {"Movie.19999.mkv", movie("Movie 19999")},
        {"Movie2010.mkv", movie("Movie2010")},
        {"Caf\u00E92001.mkv", movie("Caf\u00E9", 2001)},
        {"Film \u0662\u0660\u0661\u0660.mkv", movie("Film \u0662\u0660\u0661\u0660")},
        {"Movie 1899.mkv", movie("Movie 1899")},
        {"Movie 2100 2099.mkv", movie("Movie 2100", 2099)},
        // Episodes.
        {"Show.Name.S01E02.Episode.Title.720p.HDTV.x264-GRP.mkv", episode("Show Name", 1, 2, "Episode Title")},
        {"Show_S01E02.mkv", movie("Show S01E02")},
        {"Show.S01.E02.mkv", episode("Show", 1, 2)},
        {"Show S01 E02.mkv", episode("Show", 1, 2)},
        {"Show.S01E02.720p.mkv", episode("Show", 1, 2)},
        {"S01E02.mkv", episode("", 1, 2)},
        {"Show.S01E02.Back.To.2010.mkv", episode("Show", 1, 2, "Back To 2010")},
        {"Show (2005) s2e103 - Finale.mkv", episode("Show", 2, 103, "Finale", 2005)},
        {"Show S1E2 S3E4.mkv", episode("Show", 1, 2, "S3E4")},
        {"Show.S100E02.mkv", movie("Show S100E02")},
        // Names without a stem or a dot.
        {".mkv", movie("")},
        {"", movie("")},
        {"No Extension", movie("No Extension")},
        {"Movie.Name.2010", movie("Movie Name")},
    };
    for (const auto& c : cases) EXPECT_EQ(show(guess_title(c.file_name)), show(c.guess)) << c.file_name;
}

TEST(TitleGuess, cleaning_takes_a_year_only_when_asked) {
    EXPECT_EQ(clean_title("Movie.2010.1080p", true).year, 2010u);
    EXPECT_EQ(clean_title("Movie.2010.1080p", true).title, "Movie");
    const CleanedTitle plain = clean_title("Movie.2010.1080p", false);
    // The quality tag is dropped either way. Only the year depends on the flag: left alone, it
    // remains part of the title.
    EXPECT_EQ(plain.title, "Movie 2010");
    EXPECT_FALSE(plain.year);
    EXPECT_FALSE(clean_title("2010", false).year);
    // Once the bracketed part is gone, taking 2010 as the year would leave no title, so the plain
    // cleaning is used and 2010 stays as text.
    const CleanedTitle only_year = clean_title_year_or_plain("[x] 2010");
    EXPECT_EQ(only_year.title, "2010");
    EXPECT_FALSE(only_year.year);
    EXPECT_EQ(replace_dots_underscores("a.b_c d"), "a b c d");
}

TEST(TitleGuess, folder_names_state_a_year_only_before_an_episode_mark) {
    EXPECT_TRUE(name_has_year("Movie (2010)"));
    EXPECT_TRUE(name_has_year("Movie.Name.2010"));
    EXPECT_FALSE(name_has_year("Season 1"));
    // The same words give opposite answers depending on order: after the mark, 2010 may belong to
    // the episode's title.
    EXPECT_FALSE(name_has_year("Show S01E02 2010"));
    EXPECT_TRUE(name_has_year("Show 2010 S01E02"));
    EXPECT_FALSE(name_has_year(""));
}

}  // namespace
}  // namespace qb::naming
