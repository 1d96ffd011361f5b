#pragma once
// The user's per-track choices on a scanned file and the file's track list as
// the track commands answer it. The plan of a file's tracks is computed by
// the system; the user's decisions (a title, a language, keep or remove, a
// flag, the replacement of a picture track by its text copy) are kept beside
// it as an ordered list of choices and laid over every new plan.
//
// Every function here works on an entry of the locked `files` table.

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/media/track_plan.h"
#include "core/media/track_view.h"
#include "core/session/session_file.h"

namespace qb::session {

using SessionFiles = std::unordered_map<std::string, SessionFile>;

// The choice name that marks a track replaced by its converted or edited copy.
inline constexpr std::string_view superseded_choice = "superseded";

// The entry stored under exactly `path` (byte for byte), or null.
SessionFile* find_session_file(SessionFiles& files, std::string_view path);

// A track of a scanned file as the track commands answer it: its view, and
// what the session adds to it.
struct SessionTrackView {
    media::TrackView view;
    // The track has been replaced by its converted or edited copy, and then
    // whether the copy is written in its place.
    bool replaced = false;
    std::optional<bool> replacement_written;
    // The picture track this text track was converted from.
    std::optional<std::int64_t> converted_from;
    // The fields the user set on the track ("name", "language", "flag:{key}"),
    // and those of them a write leaves out because the track is removed.
    std::vector<std::string> own_edits;
    std::vector<std::string> unwritten_edits;
};

constexpr auto json_keys(std::type_identity<SessionTrackView>) {
    using support::key_if_set;
    using V = SessionTrackView;
    return support::json_record<V>(
        "SessionTrackView", support::keys_of(&V::view), key_if_set("replaced", &V::replaced),
        key_if_set("replacement_written", &V::replacement_written), key_if_set("converted_from", &V::converted_from),
        key_if_set("own_edits", &V::own_edits), key_if_set("unwritten_edits", &V::unwritten_edits));
}

// The file's plan as track views, in plan order, each marked replaced when
// the track has a "superseded" choice (whatever its value), saying whether
// the copy is written in its place, and with the picture track it was
// converted from. A track the user set a name,
// language or flag on lists those fields, and those a write will leave out
// (the track is dropped).
std::vector<SessionTrackView> session_tracks_view(const SessionFile& file);

// Records a choice: drops the entry of the same track and name, and appends
// the new one, so the list stays ordered by when each pair was last set.
void set_track_choice(SessionFile& file, std::int64_t track_index, std::string_view name, nlohmann::json value);

// Applies one choice to one track's plan entry. Errors (the entry unchanged):
// "language value must be a string", "unknown language code {}" and
// "unknown field {}", values quoted. A flag name that is not one of the six
// flags a plan carries is an unknown field.
std::expected<void, std::string> set_track_text_field(media::TrackAnalysis& analysis, std::string_view name,
                                                      const nlohmann::json& value);

// Makes the file's plan again (tracks with a "superseded" choice passed as
// superseded) and lays every choice over it (reapply_track_choices).
void retitle_track(SessionFile& file, std::string_view preferred_language, const media::TrackPlanOptions& options);

// Drops the track's choices except "language" and "superseded".
void clear_track_choices(SessionFile& file, std::int64_t track_index);

// Lays every choice over the current plan, in list order, without planning
// again; a choice that fails or has no plan entry is skipped. A "superseded"
// choice, unless a later "action" or commentary flag decides on the track,
// drops the track only while a copy of it (an attached file that replaces
// it) is written: the written file holds the track or its copy, and neither
// only when the track goes by its own decision (a language the user doesn't
// keep). What the view lists is what a write writes.
void reapply_track_choices(SessionFile& file);

// Drops the track's marks of copied values, except that of "language".
void forget_copied_choices(SessionFile& file, std::int64_t track_index);

// The track indices of the file's "superseded" choices, in list order.
std::vector<std::int64_t> superseded_tracks(const SessionFile& file);

// The track's choice of this name, or null.
const TrackChoice* find_track_choice(const SessionFile& file, std::int64_t track_index, std::string_view name);
bool has_superseded_choice(const SessionFile& file, std::int64_t track_index);

// The track_index of the audio or subtitle track a plan entry is for.
std::int64_t planned_track_index(const media::TrackAnalysis& analysis);

}  // namespace qb::session
