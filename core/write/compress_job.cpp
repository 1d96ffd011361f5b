/*
 * Hands a file's encode inputs to the encode job builders. The container is settled from the
 * inputs first, and the caller passes the settled settings back as an argument of their own; both
 * builders work from that argument and not from `inputs.settings`. The whole file's job works out
 * its own output path and title, while the sample's job is told its path.
 */
#include "core/write/compress_job.h"

#include <variant>

#include "core/edits/encode_output.h"
#include "core/edits/output_names.h"
#include "core/encode/encode_settings_writer.h"

namespace qb::write {

std::string settings_key(const encode::EncodeSettings& settings) {
    std::string key;
    // A failure part way may leave half a text in `key`, so the handler returns a new empty string
    // instead.
    try {
        encode::write_encode_settings_json(settings, key);
    } catch (const std::exception&) {
        return {};
    }
    return key;
}

encode::ResolvedContainer settled_container(const CompressInputs& inputs) {
    // Attached files count as well as the file's own tracks: either can bring the picture
    // subtitles that rule out an MP4.
    return encode::resolve_output_container(inputs.settings, inputs.tracks,
                                            encode_external_subtitles(inputs.external_subtitles));
}

std::expected<BuiltEncode, std::string> build_job_for_inputs(const CompressInputs& inputs,
                                                             const encode::EncodeSettings& settings,
                                                             const std::optional<std::string>& crop,
                                                             const tools::ToolPaths& tools,
                                                             const support::Cancel& cancel) {
    // The container comes from `settings`, because `inputs.settings` may still say MP4 after it
    // was settled as MKV, and the path would then get the wrong extension.
    const auto output = edits::encode_output_path(inputs.probed_file.path, inputs.rename_proposal,
                                                  inputs.destination_folder, settings.container, inputs.into_library);
    std::optional<std::string> title;
    if (inputs.rename_proposal.apply_container_title) {
        // A new name of "Film.mkv" gives the title "Film". Without the switch the title stays
        // unset, which is not the same as an empty one.
        title = edits::split_extension(inputs.rename_proposal.new_filename).first;
    }
    const auto external = encode_external_subtitles(inputs.external_subtitles);
    auto job = encode::build_encode_job({
        .probe = inputs.probed_file,
        .tracks = inputs.tracks,
        .external_subtitles = external,
        .settings = settings,
        .output_path = output.string(),
        .preferred_language = inputs.preferred_language,
        .auto_crop = crop,
        .tools = tools,
        .title = std::move(title),
        .cancel = cancel,
    });
    if (!job) return std::unexpected(std::move(job.error()));
    return BuiltEncode{.job = std::move(*job), .output_path = output.string()};
}

std::expected<encode::EncodeJob, std::string> build_sample_job_for_inputs(const CompressInputs& inputs,
                                                                          const encode::EncodeSettings& settings,
                                                                          const std::optional<std::string>& crop,
                                                                          const tools::ToolPaths& tools,
                                                                          const std::string& output_path) {
    std::vector<media::TrackAnalysis> audio;
    for (const auto& entry : inputs.tracks) {
        // Only the kind of track is tested here; each audio entry keeps its planned edit, in the
        // file's order.
        if (media::is_audio(entry)) audio.push_back(entry);
    }
    const std::vector<encode::ExternalSubtitleFile> no_external;
    // The probe still describes the whole file; what the sample leaves out is decided by the
    // narrowed track list, the empty attached list and the unset title.
    return encode::build_sample_encode_job({
        .probe = inputs.probed_file,
        .tracks = audio,
        .external_subtitles = no_external,
        .settings = settings,
        .output_path = output_path,
        .preferred_language = inputs.preferred_language,
        .auto_crop = crop,
        .tools = tools,
        .title = std::nullopt,
    });
}

}  // namespace qb::write
