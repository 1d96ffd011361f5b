#pragma once
// Everything one file's encode needs: the ffmpeg argument lists of its
// passes, the warnings to read before starting, the temporary files to
// delete afterwards and the subtitle files to prepare before the first pass.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/encode/encode_settings.h"
#include "core/encode/hdr_plan.h"
#include "core/encode/subtitle_plan.h"
#include "core/media/media_model.h"
#include "core/media/track_plan.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"

namespace qb::encode {

// Copy the embedded track of the source into `destination`.
struct ExtractStep {
    media::SubtitleTrack track;
    std::string source_path;
    std::string destination;
};
// Write `from` into `to` with every time shifted by `offset_ms`.
struct RetimeStep {
    std::int64_t offset_ms = 0;
    std::string from;
    std::string to;
};
using SubtitlePreparation = std::variant<ExtractStep, RetimeStep>;

struct EncodeJob {
    // One list, or two (the first writes only the statistics).
    std::vector<std::vector<std::string>> passes;
    std::vector<std::string> warnings;
    // Delete once the passes are over, whatever their outcome.
    std::vector<std::string> cleanup_paths;
    // Run in order before the first pass.
    std::vector<SubtitlePreparation> subtitle_preparations;
};

struct EncodeJobInputs {
    const media::ProbedFile& probe;
    const std::vector<media::TrackAnalysis>& tracks;
    const std::vector<ExternalSubtitleFile>& external_subtitles;
    // Already through resolve_output_container.
    const EncodeSettings& settings;
    std::string output_path;
    std::string preferred_language;
    std::optional<std::string> auto_crop;
    tools::ToolPaths tools;
    std::optional<std::string> title;
    // Kills a probe of the file's facts that runs when it is raised (the
    // queue's cancel of the file); the facts then keep their defaults.
    support::Cancel cancel{};
};

// What planning needs to know beyond the inputs, found by running tools:
// gathered first, so that the planning itself runs none.
struct EncodeJobFacts {
    // The upload format of NLMeans on the graphics card; none when it runs
    // on the processor (or isn't asked for).
    std::optional<std::string> nlmeans_upload_format;
    // What the machine offers an HDR conversion; only looked for when the
    // picture needs converting.
    HdrConversionTools hdr;
    // The start time of each external subtitle file, in the inputs' order
    // (0 for a text file, which starts with the video); empty when the
    // container carries no subtitles.
    std::vector<std::int64_t> external_start_ms;
};

// Runs the probes the inputs call for (none for a request that is refused
// anyway).
EncodeJobFacts gather_encode_job_facts(const EncodeJobInputs& inputs);

// Plans the job from the inputs and the gathered facts alone, or says in a
// sentence why this encode can't run. Nothing is left on disk when it fails.
std::expected<EncodeJob, std::string> plan_encode_job(const EncodeJobInputs& inputs, const EncodeJobFacts& facts);

// gather_encode_job_facts, then plan_encode_job.
std::expected<EncodeJob, std::string> build_encode_job(const EncodeJobInputs& inputs);
// The same work for a sample stretch of the file.
std::expected<EncodeJob, std::string> build_sample_encode_job(const EncodeJobInputs& inputs);

// Carries out the job's subtitle preparations in order (extraction with the
// subtitle extractor, re-timing with ffmpeg), each with the given tools and
// stopped by `cancel` (which may be empty). Fails with a sentence naming the
// step and the tool's own words.
std::expected<void, std::string> prepare_subtitle_files(const EncodeJob& job, const tools::ToolPaths& tools,
                                                        const support::Cancel& cancel = {});
// Deletes the job's temporary files, ignoring those already gone.
void remove_cleanup_paths(const EncodeJob& job);

// The start time in milliseconds of ffprobe's "format=start_time" answer
// (seconds), rounded half away from zero and saturated; 0 when unreadable.
std::int64_t start_time_ms(std::string_view answer);

}  // namespace qb::encode
