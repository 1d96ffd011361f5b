#pragma once
// The reply of every rename command: the proposal as the page shows it,
// with where applying would put the file and why it isn't filed, if so.

#include <string>

#include "core/media/rename_proposal.h"
#include "core/support/json_binding.h"
#include "desktop/native/scan/library_destination.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

struct RenameReply {
    media::RenameProposal rename;
    scan::DestinationView destination;
};

constexpr auto json_keys(std::type_identity<RenameReply>) {
    return support::json_record<RenameReply>("RenameReply", support::key("rename", &RenameReply::rename),
                                             support::keys_of(&RenameReply::destination));
}

// The proposal alone, where nothing that decides the destination changed.
struct RenameOnlyReply {
    media::RenameProposal rename;
};

constexpr auto json_keys(std::type_identity<RenameOnlyReply>) {
    return support::json_record<RenameOnlyReply>("RenameOnlyReply", support::key("rename", &RenameOnlyReply::rename));
}

// Takes the settings and active preset locks briefly; never fails.
RenameReply rename_reply(state::AppState& state, const std::string& path, const media::RenameProposal& proposal);

}  // namespace qb::commands
