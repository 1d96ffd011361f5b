// The rename proposal as the page sees it, and the planned destination of a
// file written without moving it into the library.

#include "core/media/rename_view.h"

#include <string>

#include <gtest/gtest.h>

#include "core/support/json_writer.h"

namespace qb::media {
namespace {

using media::RenameCandidate;
using media::RenameProposal;

// Views are compared as finished text, so key order, null against an empty string, and spacing all
// count towards a match, not just the values.
std::string text_of(const nlohmann::json& view) { return support::to_json_text(view); }

// The two candidates are opposites in their optional fields: the first has a year and a poster but
// no episode title, the second an episode title only. Each of those fields is thus seen once as a
// value and once as null. The proposal comes back by value, so a test may change its own copy.
RenameProposal heat_proposal() {
    RenameProposal proposal;
    proposal.original_filename = "heat.1995.1080p.mkv";
    proposal.guessed_query = "heat";
    proposal.year_hint = 1995;
    proposal.media_type = "movie";
    // The exact text expected of the view has no "removed" key, so filling this in proves that the
    // list is left out.
    proposal.removed = {"1080p"};
    proposal.candidates = {
        RenameCandidate{.tmdb_id = "949",
                        .title = "Heat",
                        .year = 1995,
                        .overview = "Obsessive cops.",
                        .poster_url = "https://image.example/heat.jpg",
                        .episode_title = std::nullopt,
                        .media_type = "movie"},
        RenameCandidate{.tmdb_id = "1",
                        .title = "Heat Wave",
                        .year = std::nullopt,
                        .overview = "",
                        .poster_url = std::nullopt,
                        .episode_title = "Pilot",
                        .media_type = "tv"},
    };
    proposal.selected_index = 0;
    proposal.new_filename = "Heat (1995).mkv";
    // A default proposal has this off, so a true in the output can only have come from the field.
    proposal.apply_rename = true;
    proposal.apply_container_title = false;
    proposal.move_to_library = true;
    proposal.provider = "TMDB";
    return proposal;
}

TEST(RenameView, a_proposal_is_written_with_every_key_in_byte_order) {
    // The neighbouring raw literals join into one string, so the line breaks between them are no
    // part of the expected text. nlohmann::json keeps object keys in a sorted map, which gives the
    // byte order whatever order the view fills them in.
    EXPECT_EQ(
        text_of(rename_view(heat_proposal())),
        R"j({"apply_container_title":false,"apply_rename":true,"candidates":[)j"
        R"j({"episode_title":null,"overview":"Obsessive cops.","poster_url":"https://image.example/heat.jpg",)j"
        R"j("title":"Heat","tmdb_id":"949","year":1995},)j"
        R"j({"episode_title":"Pilot","overview":"","poster_url":null,"title":"Heat Wave","tmdb_id":"1","year":null}],)j"
        R"j("disc_rip":null,"error":null,"guessed_query":"heat","media_type":"movie","move_to_library":true,)j"
        R"j("new_filename":"Heat (1995).mkv","original_filename":"heat.1995.1080p.mkv","provider":"TMDB",)j"
        R"j("selected_index":0,"year_hint":1995})j");
}

// Unset optionals come out as null while plain strings come out as "", and no key is dropped. The
// "movie" and the true for move_to_library are the struct's own defaults.
TEST(RenameView, the_empty_proposal_shows_nulls_and_an_empty_candidate_list) {
    EXPECT_EQ(text_of(rename_view(RenameProposal{})),
              R"j({"apply_container_title":false,"apply_rename":false,"candidates":[],"disc_rip":null,)j"
              R"j("error":null,"guessed_query":"","media_type":"movie","move_to_library":true,"new_filename":"",)j"
              R"j("original_filename":"","provider":null,"selected_index":null,"year_hint":null})j");
}

TEST(RenameView, a_disc_rip_block_shows_its_numbers_role_note_and_warning) {
    RenameProposal proposal = heat_proposal();
    // The show title, chapters, duration, file size and year are filled in although the expected
    // block names none of them; a view that let one through would fail the exact comparison.
    // Designated initialisers must follow the order in which the struct declares its members.
    proposal.disc_rip = media::DiscRipInfo{.show_title = "Show",
                                           .note = "t03 on part 1, disc 2",
                                           .warning = "Disc 1 is missing.",
                                           .chapters_ms = std::vector<std::uint64_t>{60000},
                                           .duration_ms = 1'300'000,
                                           .file_size = 9,
                                           .year = 2004,
                                           .part = 1,
                                           .disc = 2,
                                           .episode = 5,
                                           .season = 1,
                                           .title_index = 3,
                                           .role = media::DiscRole::Episode};
    EXPECT_EQ(text_of(rename_view(proposal)["disc_rip"]),
              R"j({"disc":2,"episode":5,"note":"t03 on part 1, disc 2","part":1,"role":"episode",)j"
              R"j("season":1,"title_index":3,"warning":"Disc 1 is missing."})j");

    // A whole new struct is assigned, so the disc, part, episode and warning of the first block do
    // not linger and must turn into null. Title index 0 is a real index and has to stay 0, not
    // null.
    proposal.disc_rip = media::DiscRipInfo{
        .show_title = "Show", .note = "Play All", .season = 2, .title_index = 0, .role = media::DiscRole::PlayAll};
    EXPECT_EQ(text_of(rename_view(proposal)["disc_rip"]),
              R"j({"disc":null,"episode":null,"note":"Play All","part":null,"role":"play_all",)j"
              R"j("season":2,"title_index":0,"warning":null})j");
    // Only the role changes here, which covers the third spelling; the arrow needs the block
    // assigned just above.
    proposal.disc_rip->role = media::DiscRole::Extra;
    EXPECT_EQ(rename_view(proposal)["disc_rip"]["role"], "extra");
}

TEST(RenameView, a_stored_index_past_the_candidate_list_is_shown_as_null) {
    struct Case {
        std::optional<std::size_t> stored;
        std::size_t candidates;
        nlohmann::json shown;
    };
    // With two candidates index 1 is the last valid one and 2 the first past the end. SIZE_MAX
    // catches a bounds test written as index + 1 <= size: the sum wraps to 0 and would let the
    // index through.
    const std::vector<Case> cases = {
        {0, 2, 0}, {1, 2, 1}, {2, 2, nullptr}, {7, 0, nullptr}, {SIZE_MAX, 2, nullptr}, {std::nullopt, 2, nullptr},
    };
    for (const Case& c : cases) {
        RenameProposal proposal = heat_proposal();
        // The fixture has two candidates, so this either leaves them alone or empties the list.
        proposal.candidates.resize(c.candidates);
        proposal.selected_index = c.stored;
        // The 99 only labels a failing row that stores no index; it takes no part in the
        // comparison.
        EXPECT_EQ(rename_view(proposal)["selected_index"], c.shown) << c.stored.value_or(99);
        // The native lookup has to agree with the page: where the view shows null there is no
        // candidate, otherwise the pointer leads into the proposal's own list.
        const RenameCandidate* selected = media::selected_candidate(proposal);
        if (c.shown.is_null()) {
            EXPECT_EQ(selected, nullptr);
        } else {
            // Stops the test before a null pointer is compared further. The rows that get here
            // store 0 or 1, so reading the optional below is valid.
            ASSERT_NE(selected, nullptr);
            // Comparing addresses, not contents, shows that no copy is handed out; the pointer is
            // good only as long as the proposal's list is unchanged.
            EXPECT_EQ(selected, &proposal.candidates[*c.stored]);
        }
    }
}

TEST(RenameView, the_candidates_media_type_stays_on_the_native_side) {
    // The second candidate is used because its type, "tv", differs from the proposal's "movie".
    const nlohmann::json candidate = rename_view(heat_proposal())["candidates"][1];
    EXPECT_FALSE(candidate.contains("media_type"));
    // The six are episode_title, overview, poster_url, title, tmdb_id and year. The count also
    // catches some other field slipping into the view.
    EXPECT_EQ(candidate.size(), 6u);
}

// The folder is the output folder, or the file's own when that is empty. The name is the last part
// of the new name if renaming is on and that part names a file, otherwise the name the file has
// now.
TEST(PlannedDestination, the_folder_and_the_name_follow_the_proposal) {
    struct Case {
        const char* what;
        std::string path;
        std::string output_folder;
        bool apply_rename;
        std::string new_filename;
        std::string expected;
    };
    // One row has a file now called renamed.mkv and this as its new name. The result stays
    // renamed.mkv: a new name equal to the proposal's original counts as no rename, and the name
    // is then taken from the path, not from the proposal.
    const std::string original = "heat.1995.mkv";
    // Both slashes separate folders, so "C:\Films\Heat (1995).mkv" comes down to "Heat
    // (1995).mkv". "a/.." ends in "..", which names no file, so heat.1995.mkv stays. "..Heat..mkv"
    // is kept whole, as only a part that is exactly "." or ".." is turned down.
    const std::vector<Case> cases = {
        {"no output folder, no rename", "/films/heat.1995.mkv", "", false, "Heat (1995).mkv", "/films/heat.1995.mkv"},
        {"output folder, no rename", "/films/heat.1995.mkv", "/out", false, "Heat (1995).mkv", "/out/heat.1995.mkv"},
        {"output folder with a trailing slash", "/films/heat.1995.mkv", "/out/", false, "", "/out/heat.1995.mkv"},
        {"rename into the own folder", "/films/heat.1995.mkv", "", true, "Heat (1995).mkv", "/films/Heat (1995).mkv"},
        {"rename into the output folder", "/films/heat.1995.mkv", "/out", true, "Heat (1995).mkv",
         "/out/Heat (1995).mkv"},
        {"new name equal to the original", "/films/renamed.mkv", "", true, original, "/films/renamed.mkv"},
        {"empty new name", "/films/heat.1995.mkv", "/out", true, "", "/out/heat.1995.mkv"},
        {"a relative path", "heat.1995.mkv", "", true, "Heat.mkv", "Heat.mkv"},
        {"a relative path, no rename", "heat.1995.mkv", "", false, "", "heat.1995.mkv"},
        {"a file at the root", "/heat.1995.mkv", "", true, "Heat.mkv", "/Heat.mkv"},
        // Folders in front of a typed name are dropped, either way written.
        {"a name with a slash", "/films/heat.1995.mkv", "", true, "Season 1/Show.mkv", "/films/Show.mkv"},
        {"a name with a backslash", "/films/heat.1995.mkv", "", true, "Season 1\\Show.mkv", "/films/Show.mkv"},
        {"an absolute name", "/films/heat.1995.mkv", "/out", true, "/etc/passwd", "/out/passwd"},
        {"a drive path", "/films/heat.1995.mkv", "", true, "C:\\Films\\Heat (1995).mkv", "/films/Heat (1995).mkv"},
        {"a name ending in a separator", "/films/heat.1995.mkv", "", true, "Show.mkv/", "/films/Show.mkv"},
        // A name that names no file keeps the current one rather than
        // making the folder, or its parent, the destination.
        {"..", "/films/heat.1995.mkv", "/out", true, "..", "/out/heat.1995.mkv"},
        {".", "/films/heat.1995.mkv", "/out", true, ".", "/out/heat.1995.mkv"},
        {"a/..", "/films/heat.1995.mkv", "", true, "a/..", "/films/heat.1995.mkv"},
        {"..\\..", "/films/heat.1995.mkv", "", true, "..\\..", "/films/heat.1995.mkv"},
        {"only separators", "/films/heat.1995.mkv", "", true, "/\\/", "/films/heat.1995.mkv"},
        {"a name with dots inside", "/films/heat.1995.mkv", "", true, "..Heat..mkv", "/films/..Heat..mkv"},
    };
    for (const Case& c : cases) {
        // A fresh proposal for each row keeps one row's name or switch out of the next.
        RenameProposal proposal;
        proposal.original_filename = original;
        proposal.apply_rename = c.apply_rename;
        proposal.new_filename = c.new_filename;
        EXPECT_EQ(planned_destination_path(c.path, proposal, c.output_folder), c.expected) << c.what;
    }
}

TEST(PlannedDestination, bytes_that_are_not_utf8_become_replacement_characters) {
    RenameProposal proposal;
    // A lone e9 byte followed by a dot is an unfinished UTF-8 sequence and ff never occurs in
    // UTF-8; each becomes U+FFFD, the bytes ef bf bd. Folder and file name are both covered. A hex
    // escape runs on for as long as hex digits follow, so the dot and the slash after the escapes
    // are what end them.
    EXPECT_EQ(planned_destination_path("/films/caf\xe9.mkv", proposal, "/out\xff"),
              "/out\xef\xbf\xbd/caf\xef\xbf\xbd.mkv");
}

}  // namespace
}  // namespace qb::media
