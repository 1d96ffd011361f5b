/*
 * Checks library_folder_destination, which turns a picked title and a library layout into the
 * folder the title is filed under, or into an error that says why it isn't moved. The cases build
 * a proposal, run it through outcome with a layout and compare a single string. A case that needs
 * other settings copies plex_layout and changes the fields in question, so the shared layout stays
 * the same for the next test.
 */
#include "core/edits/library_folders.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qb::edits {
namespace {

using media::RenameCandidate;
using media::RenameProposal;

const LibraryLayout plex_layout{
    .movies_library_folder = "/media/Movies",
    .tv_library_folder = "/media/TV",
    .movie_folder_template = "{title} ({year})",
    .tv_folder_template = "{title} ({year})/Season {season}",
};

// A proposal with these candidates, the given one selected.
RenameProposal proposal(std::vector<RenameCandidate> candidates, std::optional<std::size_t> selected,
                        std::optional<std::uint32_t> season = std::nullopt) {
    RenameProposal made;
    made.candidates = std::move(candidates);
    made.selected_index = selected;
    made.season = season;
    return made;
}

// Folds both results into one string, so that one comparison covers a folder and an error alike.
// The prefix keeps an error from passing for a folder, since the expected folders begin with "/".
std::string outcome(const RenameProposal& title, const LibraryLayout& layout = plex_layout) {
    auto folder = library_folder_destination(title, layout);
    return folder ? *folder : "note: " + folder.error();
}

TEST(LibraryFolders, a_picked_title_is_filed_under_the_folders_its_template_makes) {
    const RenameCandidate show{.title = "Show", .year = 2001, .media_type = "tv"};
    const RenameCandidate movie{.title = "Heat", .year = 1995, .media_type = "movie"};
    const RenameCandidate shouting{.title = "Heat", .year = 1995, .media_type = "TV"};
    // The dots and slashes of this title must neither make folder levels nor climb out of the
    // library: it comes out as the single folder "etc passwd". It has no year either, so the
    // brackets the template puts around one have to go as well.
    const RenameCandidate odd{.title = "../../etc: passwd", .media_type = "movie"};
    EXPECT_EQ(outcome(proposal({show}, 0, 1)), "/media/TV/Show (2001)/Season 01");
    EXPECT_EQ(outcome(proposal({movie}, 0)), "/media/Movies/Heat (1995)");
    // The media type is compared by exact case: "TV" is not "tv", so the title is filed as a
    // movie.
    EXPECT_EQ(outcome(proposal({shouting}, 0)), "/media/Movies/Heat (1995)");
    EXPECT_EQ(outcome(proposal({odd}, 0)), "/media/Movies/etc passwd");

    LibraryLayout blanks = plex_layout;
    // Spaces are trimmed at both ends, the no-break space included, and the slash left at the end
    // must not be doubled in the result.
    blanks.movies_library_folder = "  /media/Movies/ \u00A0";
    EXPECT_EQ(outcome(proposal({movie}, 0), blanks), "/media/Movies/Heat (1995)");
}

TEST(LibraryFolders, the_notes_come_in_their_order) {
    const std::vector<RenameCandidate> two{{.title = "A", .media_type = "movie"}, {.title = "B", .media_type = "tv"}};
    LibraryLayout no_tv = plex_layout;
    no_tv.tv_library_folder = " \t ";
    const std::string no_title = "note: No title is picked, so it isn't moved into the library.";
    const std::string no_season = "note: Its season isn't known, so it isn't moved into the library.";
    EXPECT_EQ(outcome(proposal(two, std::nullopt)), no_title);
    // Two candidates have the indexes 0 and 1, so 2 is just past the end and counts as no pick.
    EXPECT_EQ(outcome(proposal(two, 2)), no_title);
    // The picked show lacks its season too, so two notes would fit here; the missing folder is the
    // one reported.
    EXPECT_EQ(outcome(proposal(two, 1), no_tv),
              "note: No TV shows folder is set in Settings, so it isn't moved into the library.");
    LibraryLayout no_movies = plex_layout;
    no_movies.movies_library_folder.clear();
    EXPECT_EQ(outcome(proposal(two, 0), no_movies),
              "note: No Movies folder is set in Settings, so it isn't moved into the library.");
    EXPECT_EQ(outcome(proposal(two, 1)), no_season);

    LibraryLayout se_only = plex_layout;
    se_only.tv_folder_template = "{title}/{se}";
    // "{se}" can't be filled without a season either, so it asks for one just as "{season}" does.
    EXPECT_EQ(outcome(proposal(two, 1), se_only), no_season);
    LibraryLayout capital = plex_layout;
    capital.tv_folder_template = "{title}/{Season}";
    // Placeholders are matched by exact case, so "{Season}" stays as plain text and no season is
    // needed.
    EXPECT_EQ(outcome(proposal(two, 1), capital), "/media/TV/B/{Season}");
    LibraryLayout seasonless = plex_layout;
    seasonless.tv_folder_template = "{title}";
    seasonless.movie_folder_template = "{title} {season}";
    EXPECT_EQ(outcome(proposal(two, 1), seasonless), "/media/TV/B");
    // A movie has no season to miss: "{title} {season}" gives "A" followed by a space, which is
    // trimmed, and no note.
    EXPECT_EQ(outcome(proposal(two, 0), seasonless), "/media/Movies/A");
}

TEST(LibraryFolders, both_separators_cut_the_template_and_empty_pieces_are_skipped) {
    const RenameCandidate movie{.title = "Heat", .year = 1995, .media_type = "movie"};
    const RenameCandidate no_year{.title = "Heat", .media_type = "movie"};
    struct Case {
        std::string movie_folder_template;
        const RenameCandidate* candidate;
        std::string outcome;
    };
    const std::string no_name = "note: The folder template makes no folder name, so it isn't moved into the library.";
    // Expected when no piece of the template leaves a name. Without a year, "{year}/..//({year})/
    // . " is cut into an empty piece, "..", an empty piece, "()" and " . ", and all of them are
    // dropped.
    const Case cases[] = {
        {"{title}//{year}", &movie, "/media/Movies/Heat/1995"},
        {"{title}//{year}", &no_year, "/media/Movies/Heat"},
        {"{year}\\{title}/x", &movie, "/media/Movies/1995/Heat/x"},
        {"//\\", &movie, no_name},
        {"", &movie, no_name},
        {"{year}/..//({year})/ . ", &no_year, no_name},
        {"{year}/{episode_title}", &no_year, no_name},
    };
    for (const auto& c : cases) {
        LibraryLayout layout = plex_layout;
        layout.movie_folder_template = c.movie_folder_template;
        EXPECT_EQ(outcome(proposal({*c.candidate}, 0), layout), c.outcome) << c.movie_folder_template;
    }
}

}  // namespace
}  // namespace qb::edits
