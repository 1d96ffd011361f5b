#pragma once
// What the queue froze of a file, as the compress views read it: a queued
// file is described by its job, never by the live state.

#include <optional>
#include <string>

#include "core/encode/encode_settings.h"
#include "desktop/native/state/app_state.h"

namespace qb::state {

// A copy of the path's queued job, or none when it is not queued. Takes the
// queue lock only for the copy.
std::optional<write::WriteRequest> queued_job_for_path(AppState& state, const std::string& path);

// The settings frozen in the path's job; none when the path has no job or its
// job is a remux. Takes the queue lock only for the copy.
std::optional<encode::EncodeSettings> queued_job_settings(AppState& state, const std::string& path);

}  // namespace qb::state
