#pragma once
// A file's planned track edits as the writers take them: the file's own
// tracks, and the attached subtitle files to be written in with their track
// entries' planned name, language, flags and timing offset.

#include <vector>

#include "core/edits/edit_command_lines.h"
#include "core/media/track_plan.h"
#include "core/session/session_file.h"

namespace qb::write {

struct KeptTracks {
    // Every entry of the file's own tracks (track_index 0 or more), in order,
    // whatever its marks.
    std::vector<media::TrackAnalysis> tracks{};
    // One input per attached file whose track entry is neither marked for
    // removal nor pending, in the order of attachment.
    std::vector<edits::ExternalSubtitleInput> external_subtitles{};
};

// A track replaced by an edited copy or a converted text (superseded, so
// planned for removal) is kept after all while its replacement is not
// written, whatever the replacement's decision: a written file holds the
// original or its replacement, never neither.

// The language of an input is the entry's planned one when set, else the
// attached file's own. An edited copy names the attached files it was made
// from (made_from), following each one's replaced track while that is an
// attached file too.
KeptTracks filter_kept_tracks(const std::vector<media::TrackAnalysis>& tracks,
                              const std::vector<session::ExternalSubtitle>& attached);

}  // namespace qb::write
