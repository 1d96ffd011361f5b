#pragma once
// What to write of one file: the one record Apply and the queue hand to the
// write road (compress_inputs_from_request plans it).

#include <optional>
#include <string>
#include <vector>

#include "core/encode/encode_settings.h"
#include "core/media/media_model.h"
#include "core/media/rename_proposal.h"
#include "core/media/track_plan.h"
#include "core/session/session_file.h"

namespace qb::write {

// Everything writing the file needs, copied once from its session entry (the
// first four together, under the session lock), so it refers to no shared
// state. The queue freezes one when a file is enqueued and never changes it;
// readers take a copy under the queue lock.
struct WriteRequest {
    media::ProbedFile probed_file{};
    std::vector<media::TrackAnalysis> tracks{};
    media::RenameProposal rename_proposal{};
    std::vector<session::ExternalSubtitle> external_subtitles{};
    // The encode settings; none writes the file without encoding (a remux
    // or a header edit).
    std::optional<encode::EncodeSettings> settings{};
    // The batch's active encode preset's display name, "—" when none (the
    // queue shows it).
    std::string preset_name{};
    // Where the written file goes; empty means the source's own folder.
    std::string destination_folder{};
    std::string preferred_language{};
    // Write the track edits and the rename with it.
    bool apply_edits = false;
    // The destination is a library folder (a clash is numbered differently).
    bool into_library = false;
};

// A request holding what a write takes from the file's session entry: the
// first four members. Called under the session lock.
inline WriteRequest request_from_session_file(const session::SessionFile& file) {
    return WriteRequest{.probed_file = file.probed,
                        .tracks = file.tracks,
                        .rename_proposal = file.rename,
                        .external_subtitles = file.external_subtitles};
}

}  // namespace qb::write
