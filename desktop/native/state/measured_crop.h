#pragma once
// A file's automatic crop, measured once and kept in the compress state.

#include <optional>
#include <string>

#include "core/encode/encode_settings.h"
#include "core/media/media_model.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"
#include "core/write/compress_inputs.h"
#include "desktop/native/state/app_state.h"

namespace qb::state {

// The automatic crop of the file when its settings ask for one (crop mode
// "auto" and an encoder other than "copy"), else none. A file is measured
// once: later calls are answered from the compress state's crop cache. No
// lock is held while ffmpeg measures; a second caller for the same file
// waits for the first one's answer, and a finding for a file removed or
// rewritten meanwhile is not stored. `cancel` ends the measuring (or the
// wait for another caller's) at once with none, and nothing is stored.
std::optional<std::string> auto_crop_for(AppState& state, const std::string& path,
                                         const encode::EncodeSettings& settings, const media::ProbedFile& probed,
                                         const tools::ToolPaths& tools, const support::Cancel& cancel = {});
std::optional<std::string> auto_crop_for(AppState& state, const std::string& path, const write::CompressInputs& inputs,
                                         const tools::ToolPaths& tools, const support::Cancel& cancel = {});

}  // namespace qb::state
