#include "core/write/compress_inputs.h"

#include "core/media/media_probe.h"
#include "core/write/kept_tracks.h"

namespace qb::write {

namespace {

// A track as the file holds it: nothing planned, the decision still open.
media::TrackAnalysis untouched(media::Track track) {
    return media::TrackAnalysis{.track = std::move(track), .pending = true};
}

}  // namespace

JobTracks compress_inputs_from_queued_job(const QueueJob& job) {
    std::vector<media::TrackAnalysis> tracks;
    std::vector<session::ExternalSubtitle> attached;
    media::RenameProposal rename = job.rename_proposal;
    if (job.apply_edits) {
        tracks = job.tracks;
        attached = job.external_subtitles;
    } else {
        // A Matroska remux without edits copies the file as it is.
        const bool plain_copy = !job.settings && media::is_matroska_path(job.probed_file.path);
        if (!plain_copy) {
            for (const auto& audio : job.probed_file.audio_tracks) tracks.push_back(untouched(audio));
            for (auto subtitle : job.probed_file.subtitle_tracks) {
                subtitle.sync_offset_ms = 0;
                tracks.push_back(untouched(std::move(subtitle)));
            }
        }
        rename.apply_rename = false;
        rename.apply_container_title = false;
    }
    auto kept = filter_kept_tracks(tracks, attached);
    return {.rename_proposal = std::move(rename),
            .tracks = std::move(kept.tracks),
            .external_subtitles = std::move(kept.external_subtitles)};
}

CompressInputs compress_inputs_from_job(QueueJob job) {
    auto from_job = compress_inputs_from_queued_job(job);
    CompressInputs inputs{
        .rename_proposal = std::move(from_job.rename_proposal),
        .probed_file = std::move(job.probed_file),
        .tracks = std::move(from_job.tracks),
        .external_subtitles = std::move(from_job.external_subtitles),
        .preferred_language = std::move(job.preferred_language),
        .destination_folder = std::move(job.destination_folder),
        .into_library = job.into_library,
    };
    if (job.settings) inputs.settings = std::move(*job.settings);
    return inputs;
}

std::vector<encode::ExternalSubtitleFile> encode_external_subtitles(
    const std::vector<edits::ExternalSubtitleInput>& inputs) {
    std::vector<encode::ExternalSubtitleFile> files;
    files.reserve(inputs.size());
    for (const auto& input : inputs) {
        files.push_back({.path = input.path,
                         .title = input.name,
                         .language = input.language,
                         .flags = input.flags,
                         .sync_offset_ms = input.sync_offset_ms});
    }
    return files;
}

}  // namespace qb::write
