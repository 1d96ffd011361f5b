/*
 * Turns a write request into the inputs of one write. The tracks are settled first, either from
 * the request's edits or from the probed file, and filtered together with the attached files; the
 * result then joins the rest of the request in one value. A last step restates the attached files
 * in the form the encode job builder takes.
 */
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

RequestTracks tracks_of_request(const WriteRequest& request) {
    std::vector<media::TrackAnalysis> tracks;
    std::vector<session::ExternalSubtitle> attached;
    media::RenameProposal rename = request.rename_proposal;
    if (request.apply_edits) {
        tracks = request.tracks;
        attached = request.external_subtitles;
    } else {
        // A Matroska remux without edits copies the file as it is.
        const bool plain_copy = !request.settings && media::is_matroska_path(request.probed_file.path);
        if (!plain_copy) {
            for (const auto& audio : request.probed_file.audio_tracks) tracks.push_back(untouched(audio));
            for (auto subtitle : request.probed_file.subtitle_tracks) {
                // The loop variable is a copy, so the probed file, which travels on in the inputs,
                // keeps its own offset.
                subtitle.sync_offset_ms = 0;
                tracks.push_back(untouched(std::move(subtitle)));
            }
        }
        // Only the two switches are cleared; the proposal's other fields stay as the request had
        // them.
        rename.apply_rename = false;
        rename.apply_container_title = false;
    }
    auto kept = filter_kept_tracks(tracks, attached);
    return {.rename_proposal = std::move(rename),
            .tracks = std::move(kept.tracks),
            .external_subtitles = std::move(kept.external_subtitles)};
}

CompressInputs compress_inputs_from_request(WriteRequest request) {
    // Must come before the moves below: it reads the probed file, which would be empty of tracks
    // once moved from.
    auto from_request = tracks_of_request(request);
    CompressInputs inputs{
        .rename_proposal = std::move(from_request.rename_proposal),
        .probed_file = std::move(request.probed_file),
        .tracks = std::move(from_request.tracks),
        .external_subtitles = std::move(from_request.external_subtitles),
        .preferred_language = std::move(request.preferred_language),
        .destination_folder = std::move(request.destination_folder),
        .into_library = request.into_library,
    };
    // A request without settings leaves the default-made ones in place.
    if (request.settings) inputs.settings = std::move(*request.settings);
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
