#pragma once
// The encode inputs of a file in the session (core/write/compress_inputs.h):
// a queued file is described by its frozen job, any other by its scanned
// session entry and the current settings; its automatic crop, measured once;
// and the small reply helpers of the compress commands.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/encode/encode_settings.h"
#include "core/media/media_model.h"
#include "core/tools/tool_lookup.h"
#include "core/write/compress_inputs.h"
#include "desktop/native/dispatch/command.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

// The file's encode inputs: from its queued job when it has one (a remux
// job takes the live effective settings), else from its session entry, the
// preferred language, its destination and its effective settings. Fails with
// "unknown file — scan it first" for a path neither queued nor scanned, or
// with the effective settings' error.
std::expected<write::CompressInputs, std::string> compress_inputs_for_file(state::AppState& state,
                                                                           const std::string& path);

// The automatic crop of the file when its settings ask for one (crop mode
// "auto" and an encoder other than "copy"), else none. A file is measured
// once: later calls are answered from the compress state's crop cache. No
// lock is held while ffmpeg measures; a second caller for the same file
// waits for the first one's answer, and a finding for a file removed or
// rewritten meanwhile is not stored.
std::optional<std::string> auto_crop_for(state::AppState& state, const std::string& path,
                                         const encode::EncodeSettings& settings, const media::ProbedFile& probed,
                                         const tools::ToolPaths& tools);
std::optional<std::string> auto_crop_for(state::AppState& state, const std::string& path,
                                         const write::CompressInputs& inputs, const tools::ToolPaths& tools);

// The compact settings text by which the page recognises identical
// settings; empty should writing fail.
std::string settings_key(const encode::EncodeSettings& settings);

// A JSON array of the texts, in order.
nlohmann::json json_string_list(const std::vector<std::string>& texts);

// The reply of a command that computed a JSON value or an error text.
dispatch::CommandResult respond_json_result(std::expected<nlohmann::json, std::string> result);

}  // namespace qb::commands
