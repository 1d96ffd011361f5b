#pragma once
// The one road of a file's write. What to write is a CompressInputs value
// (the source, its kept tracks and attached files, the rename, the encode
// settings and the destination); apply and the queue's remux write it with
// the edit writer; an encode is planned here once (plan_encode), and the
// command preview shows that plan while the queue's encode runs it with
// ffmpeg; the sample test's encode is planned beside it from the same
// settings (plan_sample_encode). The caller keeps its threads, locks and
// events and hears of the encode through hooks for progress, cancel and the
// child.

#include <expected>
#include <optional>
#include <string>

#include "core/edits/apply_plan.h"
#include "core/edits/file_edits.h"
#include "core/edits/write_ending.h"
#include "core/encode/encode_job.h"
#include "core/encode/encode_settings.h"
#include "core/encode/encoder_progress.h"
#include "core/tools/tool_lookup.h"
#include "core/write/compress_inputs.h"

namespace qb::write {

// The edit writer's request for the inputs: the source, its kept tracks and
// attached files, the rename, and the destination (a library folder numbers
// a clash its own way; elsewhere a taken name fails the write).
edits::EditRequest edit_request(const CompressInputs& inputs, edits::KeepOriginal keep_original);

// Plans and writes the request; once written, the source's subtitle files go
// along with it (carry_subtitle_sidecars). The outcome of the plan or of the
// write. `cancel` kills the running tool: the write then ends Cancelled (as
// does one that fails once `cancel` is raised), its temporary file is gone
// and the source is as it was.
edits::ApplyOutcome write_edits(const edits::EditRequest& request, const tools::ToolPaths& tools,
                                const support::Cancel& cancel = {});

// What the encode of the inputs runs.
struct PlannedEncode {
    // The inputs' settings with the output container settled
    // (settled_container) and the note saying why, when it changed.
    encode::EncodeSettings settings{};
    std::optional<std::string> note{};
    // Its passes write to `output_path`, beside the planned destination.
    encode::EncodeJob job{};
    std::string output_path{};
};

// Plans the encode of the inputs with the measured crop: the container
// settled, then the whole file's job built (build_job_for_inputs). Fails
// with the job builder's sentence.
std::expected<PlannedEncode, std::string> plan_encode(const CompressInputs& inputs,
                                                      const std::optional<std::string>& crop,
                                                      const tools::ToolPaths& tools);

// What the sample test of the inputs runs.
struct PlannedSample {
    // The settings the queue would write the file with (as plan_encode
    // settles them).
    encode::EncodeSettings settings{};
    // The sample's own: the same with burnt-in subtitles left out.
    encode::EncodeSettings sample_settings{};
    bool burn_in_left_out = false;
    // A new private temporary file (secure_temp_path) the passes write to;
    // the caller owns it.
    std::string output_path{};
    encode::EncodeJob job{};
};

// Plans the sample's encode with the measured crop: the queue's settings
// less the burn-in, into a new temporary file of the settled container,
// through build_sample_job_for_inputs. Fails with the job builder's sentence
// and leaves no file then.
std::expected<PlannedSample, std::string> plan_sample_encode(const CompressInputs& inputs,
                                                             const std::optional<std::string>& crop,
                                                             const tools::ToolPaths& tools);

struct EncodeOutcome {
    edits::WriteEnding ending = edits::WriteEnding::Failed;
    std::optional<std::string> error{};
    // Where the written file is; set only when ok.
    std::optional<std::string> final_path{};
    // The settings the file is written with, its output container settled
    // (settled_container), however the encode ended.
    encode::EncodeSettings settings{};
};

// Encodes the inputs with the measured crop, as plan_encode plans it: refused
// when the source changed since its scan or another program is writing it; the
// output folder made; the job's subtitle files prepared; the passes written
// into an unnamed file of the destination folder, which takes the planned name
// (or the next free one) only once it is whole and the source did not change
// meanwhile. Nothing of a failed or cancelled encode stays on disk; the job's
// temporary files go however it ends. The source's subtitle files are copied
// beside the output.
EncodeOutcome write_encode(const CompressInputs& inputs, const std::optional<std::string>& crop,
                           const tools::ToolPaths& tools, const encode::EncoderHooks& hooks);

}  // namespace qb::write
