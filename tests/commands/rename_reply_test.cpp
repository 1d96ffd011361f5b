// The reply the rename commands give the page.

#include "desktop/native/commands/rename_reply.h"

#include <gtest/gtest.h>

#include "core/media/rename_view.h"

namespace qb::commands {
namespace {

TEST(RenameReply, wraps_the_rename_view_with_the_destination_and_library_note) {
    state::AppState state;
    {
        auto settings = state.settings.lock();
        settings->output_folder = "/out";
        settings->organise_into_library = true;
        settings->movies_library_folder = "";
    }
    media::RenameProposal proposal;
    proposal.original_filename = "heat.mkv";
    proposal.candidates.push_back({.tmdb_id = "1", .title = "Heat", .year = 1995});
    proposal.selected_index = 0;
    proposal.new_filename = "Heat (1995).mkv";
    proposal.apply_rename = true;

    nlohmann::json reply = rename_reply(state, "/videos/heat.mkv", proposal);
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply["rename"], media::rename_view(proposal));
    EXPECT_EQ(reply["destination_path"], "/out/Heat (1995).mkv");
    EXPECT_EQ(reply["library_note"], "No Movies folder is set in Settings, so it isn't moved into the library.");

    // Not renamed: the file keeps its name in the output folder, and a file
    // that isn't to be moved carries no note.
    proposal.apply_rename = false;
    proposal.move_to_library = false;
    reply = rename_reply(state, "/videos/heat.mkv", proposal);
    EXPECT_EQ(reply["destination_path"], "/out/heat.mkv");
    EXPECT_TRUE(reply["library_note"].is_null());
}

}  // namespace
}  // namespace qb::commands
