#pragma once
// Pushes the library destinations that changed to the page after something
// that decides them (the settings, the active preset) has changed. Only the
// files whose destination moved are sent: the page keeps the others, so the
// event stays small however large the session grows.

#include <nlohmann/json.hpp>

#include "desktop/native/scan/library_destination.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

// One entry {path, destination_path, library_note} per session file that is
// not in the queue and whose destination under the live settings and active
// preset differs from the one under `before`, the rules in force before the
// change. Empty at once when the rules are the same. Takes the locks it needs
// itself: the caller holds none.
nlohmann::json changed_destinations(state::AppState& state, const scan::DestinationRules& before);

// Sends "session:destinations" with changed_destinations, even when the list
// is empty. Reports nothing.
void emit_session_destinations(state::AppState& state, const scan::DestinationRules& before);

}  // namespace qb::commands
