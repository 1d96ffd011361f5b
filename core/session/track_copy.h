#pragma once
// Repeating the user's track changes of one file on another file with the
// same tracks (episodes of a series, the titles of one disc). A file's own
// changes are the verdicts and choices the user made on it; values that were
// copied onto it from elsewhere are marked and are not its own, so they are
// neither passed on nor counted as replaced.
//
// Every function here works on entries of the locked `files` table, or on
// copies of them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/media/track_layout.h"
#include "core/media/track_plan.h"
#include "core/session/session_file.h"

namespace qb::session {

// (track index, field name): "verdict", or the name of a choice.
using TrackField = std::pair<std::int64_t, std::string>;

// The file's own changes, in order: audio tracks whose verdict the user set,
// then such subtitle tracks (attached ones left out), then every choice other
// than "superseded" whose track is an audio or a non-attached subtitle track
// of the probe. A pair marked as copied is left out at each step.
std::vector<TrackField> collect_verdict_choices(const SessionFile& file);

// Repeats the source's own changes on the target's paired tracks, verdicts
// first, skipping the target's superseded tracks; marks every copied pair as
// copied and plans the target again with its choices laid over the plan.
// True when a change the user made on the target was replaced by something
// different.
bool copy_choices_onto(const SessionFile& source, SessionFile& target, const media::TrackPairing& pairs,
                       std::string_view preferred_language, const media::TrackPlanOptions& options);

// What copy_choices_onto would do to the target, tried on a copy.
struct CopyOutcome {
    // The target's track list would look different.
    bool would_change = false;
    // A change the user made on the target would be replaced.
    bool would_replace_own_changes = false;

    bool operator==(const CopyOutcome&) const = default;
};
CopyOutcome choices_would_change(const SessionFile& source, const SessionFile& target, const media::TrackPairing& pairs,
                                 std::string_view preferred_language, const media::TrackPlanOptions& options);

}  // namespace qb::session
