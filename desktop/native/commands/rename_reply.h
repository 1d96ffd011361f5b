#pragma once
// The reply of every rename command: the proposal as the page shows it,
// with where applying would put the file and why it isn't filed, if so.

#include <string>

#include <nlohmann/json.hpp>

#include "core/media/rename_proposal.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

// {"rename": <rename view>, "destination_path": …, "library_note": …}.
// Takes the settings and active preset locks briefly; never fails.
nlohmann::json rename_reply(state::AppState& state, const std::string& path, const media::RenameProposal& proposal);

}  // namespace qb::commands
