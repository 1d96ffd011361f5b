/*
 * Turns the gathered encode inputs of one file into an encode job and its output path.
 * settled_container comes first, and the settings it yields are passed to build_job_for_inputs
 * separately, because the inputs still carry the unsettled ones.
 */
#include "desktop/native/commands/compress_job.h"

#include "core/edits/encode_output.h"
#include "core/edits/output_names.h"

namespace qb::commands {

encode::ResolvedContainer settled_container(const CompressInputs& inputs) {
    return encode::resolve_output_container(inputs.settings, inputs.tracks,
                                            encode_external_subtitles(inputs.external_subtitles));
}

std::expected<BuiltEncode, std::string> build_job_for_inputs(const CompressInputs& inputs,
                                                             const encode::EncodeSettings& settings,
                                                             const std::optional<std::string>& crop,
                                                             const tools::ToolPaths& tools, JobKind kind) {
    // Uses the container of `settings`, not of `inputs.settings`: when MP4 was settled to MKV, the
    // inputs still say MP4 and the path would be planned for the wrong container.
    const auto output = edits::encode_output_path(inputs.probed_file.path, inputs.rename_proposal,
                                                  inputs.destination_folder, settings.container, inputs.into_library);
    std::optional<std::string> title;
    if (inputs.rename_proposal.apply_container_title) {
        // A new filename of "Film.mkv" gives the title "Film"; if the proposal does not ask for a
        // title, it stays empty.
        title = edits::split_extension(inputs.rename_proposal.new_filename).first;
    }
    const auto external = encode_external_subtitles(inputs.external_subtitles);
    const encode::EncodeJobInputs job_inputs{
        .probe = inputs.probed_file,
        .tracks = inputs.tracks,
        .external_subtitles = external,
        .settings = settings,
        .output_path = output.string(),
        .preferred_language = inputs.preferred_language,
        .auto_crop = crop,
        .tools = tools,
        .title = std::move(title),
    };
    // Both builders get the same inputs, so a sample differs from the whole file by its builder
    // alone.
    auto job = kind == JobKind::sample ? encode::build_sample_encode_job(job_inputs)
                                       : encode::build_encode_job(job_inputs);
    if (!job) return std::unexpected(std::move(job.error()));
    return BuiltEncode{.job = std::move(*job), .output_path = output.string()};
}

}  // namespace qb::commands
