#pragma once
// Everything one encode of one file needs, gathered in one value: the
// command preview, the sample test and the queue build their encode from it
// with the same job builder (compress_job.h), so the queue writes what the
// preview showed. A write request is planned into one here.

#include <optional>
#include <string>
#include <vector>

#include "core/edits/edit_command_lines.h"
#include "core/encode/encode_settings.h"
#include "core/encode/subtitle_plan.h"
#include "core/media/media_model.h"
#include "core/media/rename_proposal.h"
#include "core/media/track_plan.h"
#include "core/write/write_request.h"

namespace qb::write {

// A deep copy: it refers to no shared state and outlives every lock.
struct CompressInputs {
    media::RenameProposal rename_proposal{};
    media::ProbedFile probed_file{};
    // Every track inside the file (index 0 or more), in the file's order,
    // removed and pending ones included, each with its planned edit.
    std::vector<media::TrackAnalysis> tracks{};
    // The attached subtitle files the encode adds, already resolved: only
    // those whose track entry is neither removed nor pending.
    std::vector<edits::ExternalSubtitleInput> external_subtitles{};
    encode::EncodeSettings settings{};
    std::string preferred_language{};
    // Empty: the source's own folder.
    std::string destination_folder{};
    // The destination is a library folder (clashes are numbered its way).
    bool into_library = false;
};

// The track part of a request's inputs.
struct RequestTracks {
    media::RenameProposal rename_proposal{};
    std::vector<media::TrackAnalysis> tracks{};
    std::vector<edits::ExternalSubtitleInput> external_subtitles{};
};

// The inputs a request writes: its tracks (tracks_of_request), destination
// and language, and its settings (the defaults for a remux, which has none).
CompressInputs compress_inputs_from_request(WriteRequest request);

// The tracks a request writes: its edits when it applies them;
// otherwise every probed audio and subtitle track kept as it is (pending, no
// re-timing), no attached files and no rename or container title, and for a
// Matroska remux no tracks at all.
RequestTracks tracks_of_request(const WriteRequest& request);

// The attached files as the encode job builder takes them.
std::vector<encode::ExternalSubtitleFile> encode_external_subtitles(
    const std::vector<edits::ExternalSubtitleInput>& inputs);

}  // namespace qb::write
