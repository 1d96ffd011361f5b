#pragma once
// The encode job of one file's encode inputs. The command preview and the
// sample test build their job here, and so does the queue, so what the
// preview shows is what the queue runs.

#include <expected>
#include <optional>
#include <string>

#include "core/encode/encode_job.h"
#include "core/encode/encode_settings.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/commands/compress_inputs.h"

namespace qb::commands {

// The inputs' settings with the output container settled (an MP4 that
// would carry picture subtitles becomes MKV) and the note saying so.
encode::ResolvedContainer settled_container(const CompressInputs& inputs);

enum class JobKind { whole_file, sample };

struct BuiltEncode {
    encode::EncodeJob job;
    std::string output_path;
};

// Builds the job for `settings` (already through settled_container) and the
// crop: the output lands beside the planned destination (encode_output_path),
// and the container title is the rename's new name without its extension
// when the proposal asks for it. A sample job leaves out the burn-in
// preparation steps. Fails with the job builder's sentence.
std::expected<BuiltEncode, std::string> build_job_for_inputs(const CompressInputs& inputs,
                                                             const encode::EncodeSettings& settings,
                                                             const std::optional<std::string>& crop,
                                                             const tools::ToolPaths& tools, JobKind kind);

}  // namespace qb::commands
