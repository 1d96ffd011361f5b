#pragma once
// The one road of a file's write. What to write is a CompressInputs value
// (the source, its kept tracks and attached files, the rename, the encode
// settings and the destination); apply and the queue's remux write it with
// the edit writer, the queue's encode with ffmpeg through the very job the
// command preview shows. The caller keeps its threads, locks and events and
// hears of the encode through hooks for progress, cancel and the child.

#include <optional>
#include <string>

#include "core/edits/apply_plan.h"
#include "core/edits/file_edits.h"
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
// write. Runs to its end: an edit is not cancelled halfway.
edits::ApplyOutcome write_edits(const edits::EditRequest& request, const tools::ToolPaths& tools);

struct EncodeOutcome {
    bool ok = false;
    bool cancelled = false;
    std::optional<std::string> error{};
    // Where the written file is; set only when ok.
    std::optional<std::string> final_path{};
};

// Encodes the inputs (their settings already through settled_container) with
// the measured crop: refused when the source changed since its scan or
// another program is writing it; the output folder made; the job's subtitle
// files prepared; the passes written into an unnamed file of the
// destination folder, which takes the planned name (or the next free one)
// only once it is whole and the source did not change meanwhile. Nothing of a
// failed or cancelled encode stays on disk; the job's temporary files go
// however it ends. The source's subtitle files are copied beside the output.
EncodeOutcome write_encode(const CompressInputs& inputs, const std::optional<std::string>& crop,
                           const tools::ToolPaths& tools, const encode::EncoderHooks& hooks);

}  // namespace qb::write
