#include "desktop/native/commands/rename_reply.h"

#include "core/media/rename_view.h"
#include "desktop/native/scan/library_destination.h"

namespace qb::commands {

nlohmann::json rename_reply(state::AppState& state, const std::string& path, const media::RenameProposal& proposal) {
    nlohmann::json reply = nlohmann::json::object();
    reply["rename"] = media::rename_view(proposal);
    return scan::library_destination_fields(std::move(reply), state, path, proposal);
}

}  // namespace qb::commands
