#pragma once
// The order of the run in progress: what the page's dragging, removing and
// stopping change in the queue state. Each takes the queue lock briefly and
// starts or waits for nothing.

#include <expected>
#include <string>
#include <vector>

#include "desktop/native/state/app_state.h"

namespace qb::queue {

// `pending` in the order of `new_order`: first the entries of `new_order`
// that are pending (each once, however often it is named), then the other
// pending entries in their old order. Nothing enters or leaves.
std::vector<std::string> reordered(const std::vector<std::string>& pending, const std::vector<std::string>& new_order);

// Removes the paths' jobs and their entries in `pending`. The file being
// written goes on from its own copy of the job.
void dequeue(state::AppState& state, const std::vector<std::string>& paths);
void reorder(state::AppState& state, const std::vector<std::string>& new_order);
bool is_running(state::AppState& state);

// The controls. pause: true when an encoder was suspended, false when none
// runs. resume: true when an encoder was resumed, false (nothing done) when
// none runs. cancel: the file being written, when it is the path, ends as
// stopped, whatever tool it is in; a paused encoder runs on so that it can
// be ended. stop: the same for the file being written, and no other file
// starts.
std::expected<bool, std::string> pause(state::AppState& state);
std::expected<bool, std::string> resume(state::AppState& state);
void cancel_file(state::AppState& state, const std::string& path);
void stop(state::AppState& state);

}  // namespace qb::queue
