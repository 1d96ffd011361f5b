// Where a scanned file would be written: the library folder from the
// layout's or the preset's folder templates, or the output folder and why.

#include "desktop/native/scan/library_destination.h"

#include <gtest/gtest.h>

#include "tests/fixtures/picked_film.h"

namespace qb::scan {
namespace {

using test::picked_film;

TEST(LibraryDestination, the_library_folder_or_the_output_folder_with_its_reason) {
    settings::Settings on = settings::default_settings();
    on.organise_into_library = true;
    on.movies_library_folder = "/lib/Movies";
    on.output_folder = "/out";
    settings::Settings off = on;
    off.organise_into_library = false;
    settings::Settings no_movies = on;
    // Blanks alone count as no folder. Taken literally, they would become the first part of the
    // destination path.
    no_movies.movies_library_folder = "  ";

    state::AppPreset plex = naming::default_app_preset();
    state::AppPreset capital = plex;
    // The layout name is matched with its case. The capital letter makes this an unknown layout,
    // so the preset's own template counts, and "Films/{title}" becomes "Films/Heat" below the
    // movies folder.
    capital.naming_preset = "Plex";
    capital.movie_folder_template = "Films/{title}";

    auto unpicked = picked_film();
    unpicked.selected_index.reset();
    auto unmoved = picked_film();
    unmoved.move_to_library = false;

    // Settings and preset are held by reference, so the variables above must outlive the table.
    // The proposal is a copy. The expected value lists the folder, the reason and whether it is in
    // the library.
    struct Case {
        const char* what;
        const settings::Settings& settings;
        const state::AppPreset& preset;
        media::RenameProposal proposal;
        LibraryDestination expected;
    };
    // A reason is given when filing was wanted but could not be done. With the library switched
    // off, or a file not to be moved, the output folder is what was asked for and the note stays
    // empty.
    const Case cases[] = {
        {"library off", off, plex, picked_film(), {"/out", std::nullopt, false}},
        {"plex layout", on, plex, picked_film(), {"/lib/Movies/Heat (1995)", std::nullopt, true}},
        {"\"Plex\" takes the preset's own templates",
         on,
         capital,
         picked_film(),
         {"/lib/Movies/Films/Heat", std::nullopt, true}},
        {"nothing picked",
         on,
         plex,
         unpicked,
         {"/out", "No title is picked, so it isn't moved into the library.", false}},
        {"no movies folder",
         no_movies,
         plex,
         picked_film(),
         {"/out", "No Movies folder is set in Settings, so it isn't moved into the library.", false}},
        {"not to be moved", on, plex, unmoved, {"/out", std::nullopt, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(library_layout_destination(c.settings, c.preset, c.proposal), c.expected) << c.what;
}

TEST(LibraryDestination, the_fields_join_the_folder_with_the_planned_name_and_null_a_missing_note) {
    state::AppState state;
    state.settings.lock()->output_folder = "";
    // With no output folder the file stays beside its source, under the planned name and with its
    // own extension. The old value 1 shows that a field already there is replaced.
    auto fields =
        library_destination_fields(nlohmann::json{{"destination_path", 1}}, state, "/videos/heat.mkv", picked_film());
    EXPECT_EQ(fields, (nlohmann::json{{"destination_path", "/videos/Heat (1995).mkv"}, {"library_note", nullptr}}));

    state.settings.lock()->output_folder = "/out";
    state.settings.lock()->organise_into_library = true;
    // Organising is on, but this new state has no movies folder, so the output folder is used and
    // the note says why. Starting from an empty object shows that both fields are added.
    fields = library_destination_fields(nlohmann::json::object(), state, "/videos/heat.mkv", picked_film());
    EXPECT_EQ(
        fields,
        (nlohmann::json{{"destination_path", "/out/Heat (1995).mkv"},
                        {"library_note", "No Movies folder is set in Settings, so it isn't moved into the library."}}));
}

}  // namespace
}  // namespace qb::scan
