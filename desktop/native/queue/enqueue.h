#pragma once
// Putting files into the queue: each checked and frozen into a WriteRequest with
// a copy of its scanned state, its effective encode settings (none when it
// is not to be encoded), its destination and the preferred language.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/native/state/app_state.h"

namespace qb::queue {

inline constexpr std::string_view already_queued_text =
    "already in the queue \xE2\x80\x94 remove it from the Queue first to change it";

// "set to H.265 (NVENC), which this computer can't run — choose another
// encoder in Compress → Video".
std::string encoder_unavailable_text(std::string_view encoder);

// One {path, ok, error} per path, in order; a refused path never stops the
// others. Starts nothing: a run names the paths it writes.
nlohmann::json enqueue_files(state::AppState& state, const std::vector<std::string>& paths, bool apply_edits);

}  // namespace qb::queue
