#pragma once
// The replies of the commands that change a scanned file's tracks: the
// file's track list, with the side files its write now carries where a
// change can move one in or out, and where the written file would go where
// a change can move that.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/edits/subtitle_sidecars.h"
#include "core/session/track_choices.h"
#include "core/support/json_binding.h"
#include "desktop/native/scan/library_destination.h"

namespace qb::commands {

struct TracksReply {
    std::vector<session::SessionTrackView> tracks;
    // Only where attaching or removing a track changes what is carried.
    std::optional<std::vector<edits::SubtitleSideFile>> side_files;
};

constexpr auto json_keys(std::type_identity<TracksReply>) {
    return support::json_record<TracksReply>("TracksReply", support::key("tracks", &TracksReply::tracks),
                                             support::key_if_set("side_files", &TracksReply::side_files));
}

struct TrackEditReply {
    TracksReply tracks;
    scan::DestinationView destination;
};

constexpr auto json_keys(std::type_identity<TrackEditReply>) {
    return support::json_record<TrackEditReply>("TrackEditReply", support::keys_of(&TrackEditReply::tracks),
                                                support::keys_of(&TrackEditReply::destination));
}

}  // namespace qb::commands
