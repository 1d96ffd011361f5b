#pragma once
// A file's planned track edits as the writers take them: the file's own
// tracks, and the attached subtitle files to be written in with their track
// entries' planned name, language, flags and timing offset.

#include <vector>

#include "core/edits/edit_command_lines.h"
#include "core/media/track_plan.h"
#include "core/session/session_file.h"
#include "core/support/json_binding.h"

namespace qb::write {

struct KeptTracks {
    // Every entry of the file's own tracks (track_index 0 or more), in order,
    // whatever its marks.
    std::vector<media::TrackAnalysis> tracks{};
    // One input per attached file whose track entry is neither marked for
    // removal nor pending, in the order of attachment.
    std::vector<edits::ExternalSubtitleInput> external_subtitles{};
};

// The plan decides alone: a track replaced by an edited copy or a converted
// text is planned for removal only while its copy is written
// (session::reapply_track_choices).

// The language of an input is the entry's planned one when set, else the
// attached file's own. An edited copy names the attached files it was made
// from (made_from), following each one's replaced track while that is an
// attached file too.
KeptTracks filter_kept_tracks(const std::vector<media::TrackAnalysis>& tracks,
                              const std::vector<session::ExternalSubtitle>& attached);

// One thing the user set that a write of the file leaves out.
struct UnwrittenEdit {
    std::int64_t track_index = 0;
    // "name", "language", "flag:{name}", or "track" for an attached file
    // that is not added at all.
    std::string field{};
    // The sentence the page shows.
    std::string text{};

    bool operator==(const UnwrittenEdit&) const = default;
};

constexpr auto json_keys(std::type_identity<UnwrittenEdit>) {
    using support::key;
    return support::json_record<UnwrittenEdit>("NotWrittenEdit", key("track_index", &UnwrittenEdit::track_index),
                                               key("field", &UnwrittenEdit::field), key("text", &UnwrittenEdit::text));
}

// What a write of `kept` (made from `tracks` and `attached`) leaves out of
// the user's own doing: the edits of dropped tracks, the file's own and
// attached ones alike, and each attached file held back because it waits for
// Keep or Remove. In track order, the file's own tracks first.
std::vector<UnwrittenEdit> unwritten_edits(const KeptTracks& kept, const std::vector<media::TrackAnalysis>& tracks,
                                           const std::vector<session::ExternalSubtitle>& attached);

}  // namespace qb::write
