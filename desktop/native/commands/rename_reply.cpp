/*
 * Builds the reply by copying the proposal and asking the scan code for its library destination.
 */
#include "desktop/native/commands/rename_reply.h"

namespace qb::commands {

RenameReply rename_reply(state::AppState& state, const std::string& path, const media::RenameProposal& proposal) {
    return {.rename = proposal, .destination = scan::library_destination_view(state, path, proposal)};
}

}  // namespace qb::commands
