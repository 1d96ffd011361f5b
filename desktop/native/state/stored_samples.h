#pragma once
// The encoded samples kept for their comparison frames. A sample file lives
// while it is its file's latest sample: a newer sample of the same file, the
// file leaving the session and the end of the application each delete it.

#include <string>
#include <unordered_map>

#include "desktop/native/state/app_state.h"
#include "desktop/native/state/compress_state.h"

namespace qb::state {

using StoredSamples = std::unordered_map<std::string, StoredSample>;

// Keeps `sample` as the path's latest, deleting the sample file it replaces
// (a file that can't be deleted is left).
void store_sample(AppState& state, const std::string& path, StoredSample sample);

// Drops the path's sample and deletes its file. The caller holds the lock.
void forget_sample(StoredSamples& samples, const std::string& path);

// Drops every sample and deletes their files (at exit).
void discard_all_samples(AppState& state);

// Empties a running-task slot, dropping this holder's share of its flag.
void clear_running_handle(Guarded<std::optional<support::Cancel>>& slot);

}  // namespace qb::state
