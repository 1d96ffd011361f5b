#pragma once
// The encode job of one file's encode inputs, and the settings key. The
// write road's plans (file_write.h) build every job here: the command
// preview shows what the queue runs, and the sample is encoded the same way.

#include <expected>
#include <optional>
#include <string>

#include "core/encode/encode_job.h"
#include "core/encode/encode_settings.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"
#include "core/write/compress_inputs.h"

namespace qb::write {

// The compact settings text by which the page recognises identical
// settings; empty should writing fail.
std::string settings_key(const encode::EncodeSettings& settings);

// The inputs' settings with the output container settled (an MP4 that
// would carry picture subtitles becomes MKV) and the note saying so.
encode::ResolvedContainer settled_container(const CompressInputs& inputs);

struct BuiltEncode {
    encode::EncodeJob job;
    std::string output_path;
};

// Builds the whole file's job for `settings` (already through
// settled_container) and the crop: the output lands beside the planned
// destination (encode_output_path), and the container title is the rename's
// new name without its extension when the proposal asks for it. Fails with
// the job builder's sentence. `cancel` kills the probes of the file's facts.
std::expected<BuiltEncode, std::string> build_job_for_inputs(const CompressInputs& inputs,
                                                             const encode::EncodeSettings& settings,
                                                             const std::optional<std::string>& crop,
                                                             const tools::ToolPaths& tools,
                                                             const support::Cancel& cancel = {});

// The sample's job: the same builder with the video and the kept audio
// tracks only (no subtitle, no attached file, no title), writing to
// `output_path`. `settings` are the sample's (burn-in already off).
std::expected<encode::EncodeJob, std::string> build_sample_job_for_inputs(const CompressInputs& inputs,
                                                                          const encode::EncodeSettings& settings,
                                                                          const std::optional<std::string>& crop,
                                                                          const tools::ToolPaths& tools,
                                                                          const std::string& output_path);

}  // namespace qb::write
