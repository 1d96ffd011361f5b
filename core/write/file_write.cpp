/*
 * Carries one file from its inputs to a finished file on disk, in one of two ways. Edits go to the
 * edit writer, with the attached subtitles prepared beforehand. An encode is planned as a job, run
 * by ffmpeg into an open target, checked, and only then published under a name. The command
 * preview's plan and the real encode go through the same private planner, so they agree on
 * container and passes. Cancel and progress come in through the arguments, and the order of the
 * steps decides what has to be undone when one fails.
 */
#include "core/write/file_write.h"

#include <filesystem>
#include <system_error>

#include "core/edits/encode_output.h"
#include "core/edits/output_check.h"
#include "core/edits/safe_move.h"
#include "core/edits/subtitle_sidecars.h"
#include "core/encode/encode_options.h"
#include "core/encode/encode_run_helpers.h"
#include "core/support/temp_file.h"
#include "core/support/text_fill.h"
#include "core/write/compress_job.h"
#include "core/write/subtitle_inputs.h"

namespace qb::write {

namespace fs = std::filesystem;

// Outside a library the duplicate style is None here but Parenthesised in `write_encode`: the same
// taken name fails an edit, while an encode gets a numbered one.
edits::EditRequest edit_request(const CompressInputs& inputs, edits::KeepOriginal keep_original) {
    return {
        .path = inputs.probed_file.path,
        .video_tracks = inputs.probed_file.video_tracks,
        .tracks = inputs.tracks,
        .external_subtitles = inputs.external_subtitles,
        .proposal = inputs.rename_proposal,
        .output_folder = inputs.destination_folder,
        .keep_original = keep_original,
        .duplicate_style = inputs.into_library ? edits::DuplicateNameStyle::Dashed : edits::DuplicateNameStyle::None,
        .scanned = inputs.probed_file.scanned,
        .duration_ms = inputs.probed_file.duration_ms,
    };
}

edits::ApplyOutcome write_edits(const edits::EditRequest& request, const tools::ToolPaths& tools,
                                const support::Cancel& cancel) {
    // A write that fails once it is stopped ends cancelled, wherever it fails.
    const auto ending_of_failure = [&cancel] {
        return cancel.requested() ? edits::WriteEnding::Cancelled : edits::WriteEnding::Failed;
    };
    auto prepared = prepare_subtitle_inputs(request.external_subtitles);
    if (!prepared) return {.ending = ending_of_failure(), .message = prepared.error()};
    // The prepared files go into a copy, since the sidecar step at the end needs the attached
    // files as the caller named them in `request`.
    edits::EditRequest with_inputs = request;
    with_inputs.external_subtitles = prepared->inputs();
    auto plan = edits::plan_file_edits(with_inputs, tools);
    // The plan was made from the prepared inputs, so its message goes back through `prepared`
    // before anyone reads it, as a failed write's does below. `prepared` therefore has to live
    // until the outcome is known.
    if (!plan) return {.ending = ending_of_failure(), .message = prepared->readable_message(plan.error())};
    auto outcome = edits::apply_file_edits(with_inputs, *plan, cancel);
    if (!outcome.written()) outcome.message = prepared->readable_message(std::move(outcome.message));
    if (outcome.written()) {
        edits::carry_subtitle_sidecars(request.path, outcome.final_path, request.keep_original,
                                       request.external_subtitles);
    }
    return outcome;
}

namespace {

// The encode of the inputs planned with their container already settled.
std::expected<PlannedEncode, std::string> plan_settled_encode(const CompressInputs& inputs,
                                                              encode::ResolvedContainer settled,
                                                              const std::optional<std::string>& crop,
                                                              const tools::ToolPaths& tools,
                                                              const support::Cancel& cancel = {}) {
    // The settings are only read here and moved into the result afterwards; moving them sooner
    // would build the job from emptied settings.
    auto built = build_job_for_inputs(inputs, settled.settings, crop, tools, cancel);
    if (!built) return std::unexpected(std::move(built.error()));
    return PlannedEncode{.settings = std::move(settled.settings),
                         .note = std::move(settled.note),
                         .job = std::move(built->job),
                         .output_path = std::move(built->output_path)};
}

}  // namespace

std::expected<PlannedEncode, std::string> plan_encode(const CompressInputs& inputs,
                                                      const std::optional<std::string>& crop,
                                                      const tools::ToolPaths& tools) {
    return plan_settled_encode(inputs, settled_container(inputs), crop, tools);
}

std::expected<PlannedSample, std::string> plan_sample_encode(const CompressInputs& inputs,
                                                             const std::optional<std::string>& crop,
                                                             const tools::ToolPaths& tools) {
    PlannedSample planned{.settings = settled_container(inputs).settings};
    planned.sample_settings = planned.settings;
    // Only the sample's copy loses the burn-in. `settings` keeps it, so the caller still sees what
    // the queue would use, and the flag records the difference.
    if (encode::burn_in_of(planned.sample_settings.sub_burn_in) != encode::BurnIn::None) {
        planned.sample_settings.sub_burn_in = "none";
        planned.burn_in_left_out = true;
    }
    // The path is made before the job because the job's passes have to name it. A failed build
    // must therefore remove it again, as the caller never learns of it.
    planned.output_path = support::secure_temp_path("." + planned.settings.container).string();
    auto job = build_sample_job_for_inputs(inputs, planned.sample_settings, crop, tools, planned.output_path);
    if (!job) {
        // With an error code `remove` doesn't throw, so the builder's own error is the one that is
        // returned.
        std::error_code ignored;
        fs::remove(planned.output_path, ignored);
        return std::unexpected(std::move(job.error()));
    }
    planned.job = std::move(*job);
    return planned;
}

EncodeOutcome write_encode(const CompressInputs& inputs, const std::optional<std::string>& crop,
                           const tools::ToolPaths& tools, const encode::EncoderHooks& hooks) {
    auto settled = settled_container(inputs);
    // Copied because `settled` is moved into the planner below, while every ending, early or late,
    // still reports these settings. The two helpers refer to this copy.
    const encode::EncodeSettings settings = settled.settings;
    const auto fail = [&settings](std::string error) {
        return EncodeOutcome{.error = std::move(error), .settings = settings};
    };
    const auto cancelled = [&settings] {
        return EncodeOutcome{.ending = edits::WriteEnding::Cancelled, .settings = settings};
    };

    const std::string& source = inputs.probed_file.path;
    if (auto changed = edits::changed_since_scan(source, inputs.probed_file.scanned)) return fail(std::move(*changed));
    if (edits::another_program_is_writing(source)) return fail(std::string(edits::still_writing_text));
    // The check against the scan covers the time up to here, and this snapshot the time from here
    // on. It is taken before planning, so that a change during the probes or the encode shows when
    // the two are compared.
    const auto snapshot = edits::take_snapshot(source);

    // The very job the command preview shows for this file.
    auto built = plan_settled_encode(inputs, std::move(settled), crop, tools, hooks.cancel);
    if (!built) return hooks.cancel.requested() ? cancelled() : fail(built.error());
    // Deleted once the file has ended, however it ended.
    struct Cleanup {
        // A reference into `built`, which is declared earlier and so destroyed later. The job must
        // not be moved out of `built` while this guard lives.
        const encode::EncodeJob& job;
        ~Cleanup() { encode::remove_cleanup_paths(job); }
    } cleanup{built->job};
    // Planning can succeed although cancel was raised meanwhile. Stopping after the guard is set
    // up still removes the job's temporary files.
    if (hooks.cancel.requested()) return cancelled();
    const fs::path output = built->output_path;
    if (output.has_parent_path()) {
        std::error_code error;
        // The return value is also false for a folder that already exists, so only the error code
        // tells a failure.
        fs::create_directories(output.parent_path(), error);
        if (error) return fail(support::fill_values("could not create output folder: {}", error.message()));
    }

    // Done before the target is opened, so a failure here has no output to discard.
    if (auto prepared = encode::prepare_subtitle_files(built->job, tools, hooks.cancel); !prepared) {
        if (hooks.cancel.requested()) return cancelled();
        return fail(prepared.error());
    }

    auto target = edits::EncodeTarget::open(output);
    if (!target) return fail(support::fill_values("could not create the output file: {}", target.error()));
    // The job's passes name the planned path; these write to the open target instead, and ffmpeg
    // has to inherit its descriptors to reach it.
    const auto passes = target->retarget(built->job.passes, output.string(), settings.container);
    const auto result = encode::run_ffmpeg_passes(tools.ffmpeg, passes, encode::pass_progress_weights(settings),
                                                  inputs.probed_file.duration_ms, hooks, target->inherited_fds());
    // Nothing of a failed or cancelled encode stays on disk.
    if (!result) {
        target->discard();
        return fail(result.error());
    }
    // A cancelled run comes back as a result and not as an error, so the test above doesn't catch
    // it.
    if (result->cancelled) {
        target->discard();
        return cancelled();
    }
    // Has to come before publishing: until then the output has no name, and discarding it is
    // enough.
    if (snapshot && edits::changed_since(source, *snapshot)) {
        target->discard();
        return fail(std::string(edits::changed_while_reading_text));
    }
    // ffmpeg's exit code says nothing of what it left on disk.
    const edits::PlannedOutput planned{
        .tracks = passes.empty() ? 0 : edits::mapped_stream_count(passes.back()),
        .duration_ms =
            edits::planned_length_ms(inputs.probed_file.duration_ms, inputs.probed_file.video_tracks, inputs.tracks)};
    // The expected stream count is taken from the last pass. It is 0 for an empty list, as
    // `back()` may not be called on one.
    if (auto unsound = edits::check_written_output(target->ffmpeg_output(), output, planned, "ffmpeg")) {
        target->discard();
        return fail(std::move(*unsound));
    }
    const auto placed = target->publish(
        output, inputs.into_library ? edits::DuplicateNameStyle::Dashed : edits::DuplicateNameStyle::Parenthesised,
        source);
    if (!placed) return fail(support::fill_values("could not save the encoded file: {}", placed.error()));
    // The name may differ from `output` when that was taken, so the sidecars and the outcome
    // follow the path `publish` returned.
    const std::string final_path = placed->string();
    // An encode leaves its source in place, hence the fixed Yes: the subtitle files beside it have
    // to stay there too.
    edits::carry_subtitle_sidecars(source, final_path, edits::KeepOriginal::Yes, inputs.external_subtitles);
    return {.ending = edits::WriteEnding::Written, .final_path = final_path, .settings = settings};
}

}  // namespace qb::write
