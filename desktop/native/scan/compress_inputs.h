#pragma once
// The encode inputs of a file in the session (core/write/compress_inputs.h):
// a queued file is described by its frozen job, any other by its scanned
// session entry, its library destination and the current settings.

#include <expected>
#include <string>

#include "core/write/compress_inputs.h"
#include "desktop/native/state/app_state.h"

namespace qb::scan {

// The file's encode inputs: from its queued job when it has one (a remux
// job takes the live effective settings), else from its session entry, the
// preferred language, its destination and its effective settings. Fails with
// "unknown file — scan it first" for a path neither queued nor scanned, or
// with the effective settings' error.
std::expected<write::CompressInputs, std::string> compress_inputs_for_file(state::AppState& state,
                                                                           const std::string& path);

}  // namespace qb::scan
