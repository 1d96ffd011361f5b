#pragma once
// Pushes the library destination of every session file to the page after
// something that decides it (the settings, the active preset) has changed.

#include <nlohmann/json.hpp>

#include "desktop/native/state/app_state.h"

namespace qb::commands {

// One entry {path, destination_path, library_note} per session file that is
// not in the queue. Takes the locks it needs itself: the caller holds none.
nlohmann::json session_destinations(state::AppState& state);

// Sends "session:destinations" with session_destinations(state), even when
// the list is empty. Reports nothing.
void emit_session_destinations(state::AppState& state);

}  // namespace qb::commands
