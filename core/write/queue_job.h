#pragma once
// One queued file, as the queue froze it when it was enqueued.

#include <optional>
#include <string>
#include <vector>

#include "core/encode/encode_settings.h"
#include "core/media/media_model.h"
#include "core/media/rename_proposal.h"
#include "core/media/track_plan.h"
#include "core/session/session_file.h"

namespace qb::write {

// Everything writing the file needs, copied once (the first four together,
// under the session lock). Never changed after it is stored; readers take a
// copy under the queue lock.
struct QueueJob {
    media::ProbedFile probed_file{};
    std::vector<media::TrackAnalysis> tracks{};
    media::RenameProposal rename_proposal{};
    std::vector<session::ExternalSubtitle> external_subtitles{};
    // The file's effective encode settings at enqueue time; none writes it
    // without encoding (a remux).
    std::optional<encode::EncodeSettings> settings{};
    // The batch's active encode preset's display name, "—" when none.
    std::string preset_name{};
    // Where the written file goes; empty means the source's own folder.
    std::string destination_folder{};
    std::string preferred_language{};
    // Write the track edits and the rename with it.
    bool apply_edits = false;
    // The destination is a library folder (a clash is numbered differently).
    bool into_library = false;
};

}  // namespace qb::write
