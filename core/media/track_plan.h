#pragma once
// The track plan of one file: for every audio and subtitle track the title
// and language it should carry, its six flags, whether it stays, and whether
// the decision waits for the user. A pure function of the classified file,
// the preferred language and the Naming & Tracks clean-up options; it is
// recomputed from scratch whenever one of them changes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/media/media_model.h"
#include "core/media/track_flags.h"

namespace qb::media {

// What the plan takes from the active Naming & Tracks preset; the callers copy
// the preset's fields in. The defaults are the preset's.
struct TrackPlanOptions {
    // A verdict whose confidence is below this waits for the user.
    double confidence_threshold = 0.6;
    // SDH subtitles before full ones when choosing the default subtitle.
    bool prefer_sdh_over_full = false;
    // Remove alternate audio and non-commentary subtitles that are not in
    // the preferred language.
    bool remove_other_languages = true;
    // Remove commentary audio and commentary subtitles.
    bool remove_commentary = true;
    // Of several kept subtitles with the same language and kind, keep one.
    bool keep_only_one_subtitle_per_language = false;
    // Remove subtitles found to repeat another track.
    bool remove_duplicate_subtitles = true;
    // Remove every alternate audio track.
    bool remove_alternate_audio = true;

    bool operator==(const TrackPlanOptions&) const = default;
};

// The flag called `name` (one of track_flag_names), or none for any other
// text.
bool* find_track_flag(TrackFlags& flags, std::string_view name);
std::optional<bool> track_flag(const TrackFlags& flags, std::string_view name);

// The fields of a plan entry the user set themselves (a name, a language,
// flags), as against the plan's own suggestions. A track waiting for Keep or
// Remove stays in the file as it is, except for these: they are written.
struct OwnEdits {
    bool name = false;
    bool language = false;
    // True for each flag the user set, whatever its value.
    TrackFlags flags{};

    bool operator==(const OwnEdits&) const = default;
};

// A track's keep-or-remove, as the plan and the user's choices have it.
struct KeepDecision {
    bool remove = false;
    bool pending = false;

    bool operator==(const KeepDecision&) const = default;
};

// The planned edit of one track.
struct TrackAnalysis {
    // A copy of the classified track the plan is for.
    Track track{};
    // The title the track should carry; empty means no title.
    std::string planned_name{};
    // A language to give the track instead of its own: the one its text
    // reads as where the plan judges it by that (proposed_language), or the
    // user's.
    std::optional<std::string> planned_language{};
    TrackFlags flags{};
    bool remove = false;
    // The decision waits for the user: the plan is only a suggestion until
    // they choose Keep or Remove.
    bool pending = false;
    // What of the above the user set; the plan itself sets none of it.
    OwnEdits own_edits{};
    // Set while the track is dropped because an edited or converted copy of
    // it is written in its place (`remove` set, `pending` cleared): its own
    // decision, which holds again once the copy is not written.
    std::optional<KeepDecision> replaced_decision{};

    bool operator==(const TrackAnalysis&) const = default;
};

// The fields the user set on the track, spelt as the track commands take
// them: "name", "language", then "flag:{name}" with the flags in byte order.
std::vector<std::string> own_edit_fields(const TrackAnalysis& analysis);

// Those of own_edit_fields that no write will carry, because the track is
// dropped from the file (marked for removal and not pending). A commentary
// flag set to true is not among them: setting it is what removes the track.
std::vector<std::string> unwritten_own_edits(const TrackAnalysis& analysis);

// What a write carries into one track's headers: every planned field of a
// track that stays and is decided; only the user's own fields of a track
// that stays while it waits for Keep or Remove; nothing for a track that
// leaves the file (marked for removal and not waiting).
struct WrittenFields {
    std::optional<std::string> name{};
    // Never empty when present.
    std::optional<std::string> language{};
    // A flag is written where `written` holds it, with its value in `flags`.
    TrackFlags written{};
    TrackFlags flags{};

    bool any() const { return name || language || written != TrackFlags{}; }
    bool operator==(const WrittenFields&) const = default;
};
WrittenFields written_fields(const TrackAnalysis& analysis);

// The language the plan judges a subtitle track to be in where that is not
// what its label says: the language its text was read as, when the label
// names none, or when the label names another language and the text reads
// as the preferred one (the plan keeps it, and may make it the default, for
// that). The plan proposes it as the track's language, so that a written
// file says what the plan judged by. None when the label stands, or when
// the language is not one a track can be given.
std::optional<std::string> proposed_language(const SubtitleTrack& track, std::string_view preferred_language);

// Whether the analysis is of an audio track (else of a subtitle track).
inline bool is_audio(const TrackAnalysis& analysis) { return std::holds_alternative<AudioTrack>(analysis.track); }

// The plan of `file`: one analysis per audio track in file order, then one
// per subtitle track in file order. `preferred_language` is compared byte for
// byte with the tracks' codes. Subtitle tracks whose track_index is in
// `excluded` may not become the default subtitle (a picture track replaced
// by its converted text copy). Reads only; never fails.
std::vector<TrackAnalysis> plan_tracks(const ProbedFile& file, std::string_view preferred_language,
                                       const TrackPlanOptions& options, std::span<const std::int64_t> excluded = {});

}  // namespace qb::media
