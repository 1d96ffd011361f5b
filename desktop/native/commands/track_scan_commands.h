#pragma once
// Reading the contents of a scanned file's subtitle tracks on request: every
// track whose contents the scan left unread, or one chosen track again. Both
// compare the file's subtitle tracks with each other afterwards, plan the
// tracks again with the user's choices laid over the new plan, and answer
// with the new track list. The session table stays locked for the whole
// reading, so other users of it wait.

#include "core/session/track_choices.h"
#include "desktop/native/commands/track_replies.h"
#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

// How many tracks a reading read, and the file's tracks after it.
struct ScannedTracksReply {
    std::size_t scanned = 0;
    std::vector<session::SessionTrackView> tracks;
};

constexpr auto json_keys(std::type_identity<ScannedTracksReply>) {
    return support::json_record<ScannedTracksReply>("ScannedTracksReply",
                                                    support::key("scanned", &ScannedTracksReply::scanned),
                                                    support::key("tracks", &ScannedTracksReply::tracks));
}

// scan_file_tracks(path): reads every subtitle track whose contents were not
// read.
dispatch::Answered<ScannedTracksReply> scan_file_tracks(dispatch::CommandContext& context,
                                                        const dispatch::PathArgs& args);

struct ScanSubtitleTrackArgs {
    std::string path;
    std::int64_t track_index = 0;
};

// scan_subtitle_track(path, trackIndex): reads that subtitle track again (a
// verdict the user chose for it gives way to the new reading).
dispatch::Answered<TracksReply> scan_subtitle_track(dispatch::CommandContext& context,
                                                    const ScanSubtitleTrackArgs& args);

}  // namespace qb::commands
