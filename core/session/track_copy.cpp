/*
 * Carries one file's own verdicts and choices over to another file through a pairing of their
 * tracks. collect_verdict_choices lists what counts as a file's own; copy_choices_onto walks the
 * source's list, changes the target's probe and choices, marks each copied pair in
 * track_field_marks and plans the target again at the end. The marks keep a copied value from
 * being collected later as the target's own. choices_would_change runs the same copy on a
 * temporary SessionFile and compares the track views, so the trial follows the same rules as the
 * real copy.
 */
#include "core/session/track_copy.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/media/verdict_override.h"
#include "core/session/track_choices.h"

namespace qb::session {

namespace {

constexpr std::string_view verdict_field = "verdict";

// JSON equality where a type counts: 1 and 1.0 differ, as do "1" and 1.
// Arrays compare element by element, objects member by member.
bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
    // Numbers come before the type check because the JSON library stores whole numbers as signed
    // or unsigned, which are different types. A signed 1 and an unsigned 1 match here, while 1 and
    // 1.0 don't.
    if (a.is_number() && b.is_number()) {
        return a.is_number_float() == b.is_number_float() && a == b;
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        // Plain == on the arrays would take [1] and [1.0] as equal, so each element goes through
        // this function again.
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_json(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        // With equal sizes, finding each key of `a` in `b` proves that the key sets are the same,
        // so no second pass over `b` is needed.
        if (a.size() != b.size()) return false;
        for (auto member = a.begin(); member != a.end(); ++member) {
            auto other = b.find(member.key());
            if (other == b.end() || !same_json(member.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

bool is_own_track(const media::ProbedFile& probed, std::int64_t track_index) {
    return std::ranges::any_of(probed.audio_tracks,
                               [&](const media::AudioTrack& track) { return track.track_index == track_index; }) ||
           std::ranges::any_of(probed.subtitle_tracks, [&](const media::SubtitleTrack& track) {
               return track.track_index == track_index && !track.is_external;
           });
}

// Gives the target's track the kind of the source's track with the same
// role. A target without such a track is left alone: a copy goes on.
void copy_verdict(const media::ProbedFile& source, std::int64_t source_index, media::ProbedFile& target,
                  std::int64_t target_index, std::string_view preferred_language,
                  const media::TrackPlanOptions& options) {
    if (const auto* subtitle = media::find_subtitle_track(source, source_index)) {
        (void)media::set_subtitle_kind(target, target_index, subtitle->kind, preferred_language, options);
        return;
    }
    // Reached only when the index is no subtitle track of the source; an index that is no audio
    // track either changes nothing.
    auto audio = std::ranges::find(source.audio_tracks, source_index, &media::AudioTrack::track_index);
    if (audio != source.audio_tracks.end()) {
        (void)media::set_audio_kind(target, target_index, audio->kind, preferred_language, options);
    }
}

}  // namespace

std::vector<TrackField> collect_verdict_choices(const SessionFile& file) {
    std::vector<TrackField> changes;
    const auto add = [&](std::int64_t track_index, std::string_view field) {
        TrackField pair{track_index, std::string(field)};
        // A mark covers one field of one track, so a copied "name" doesn't hide a "language" the
        // user set on the same track.
        if (!file.track_field_marks.contains(pair)) changes.push_back(std::move(pair));
    };
    // Verdicts must stand ahead of the choices in the list: copying one clears the target track's
    // name, action and flag choices, and would wipe out any copied just before.
    for (const auto& track : file.probed.audio_tracks) {
        if (track.first_verdict) add(track.track_index, verdict_field);
    }
    for (const auto& track : file.probed.subtitle_tracks) {
        if (track.first_verdict && !track.is_external) add(track.track_index, verdict_field);
    }
    for (const auto& choice : file.choices) {
        if (choice.name != superseded_choice && is_own_track(file.probed, choice.track_index)) {
            add(choice.track_index, choice.name);
        }
    }
    return changes;
}

bool copy_choices_onto(const SessionFile& source, SessionFile& target, const media::TrackPairing& pairs,
                       std::string_view preferred_language, const media::TrackPlanOptions& options) {
    const std::map<std::int64_t, std::int64_t> partner(pairs.begin(), pairs.end());
    const auto superseded = superseded_tracks(target);
    // Taken before the loop, which changes the target's choices and marks; what counts as replaced
    // is judged by what the user had set before the copy.
    const auto target_changes = collect_verdict_choices(target);
    const std::set<TrackField> target_own(target_changes.begin(), target_changes.end());
    const auto source_changes = collect_verdict_choices(source);

    bool replaced_any = false;
    for (const auto& [source_index, field] : source_changes) {
        const auto found = partner.find(source_index);
        if (found == partner.end()) continue;
        const std::int64_t target_index = found->second;
        if (std::ranges::find(superseded, target_index) != superseded.end()) continue;

        bool replaced = false;
        if (field == verdict_field) {
            // A new verdict makes the track's name, action and flag choices
            // meaningless; its language stays the user's.
            replaced = std::ranges::any_of(target_own, [&](const TrackField& own) {
                return own.first == target_index && own.second != "language";
            });
            clear_track_choices(target, target_index);
            // Must come before the insert at the end of the loop body, or the mark for this
            // verdict would be dropped together with the old ones.
            forget_copied_choices(target, target_index);
            copy_verdict(source.probed, source_index, target.probed, target_index, preferred_language, options);
        } else {
            const TrackChoice* chosen = find_track_choice(source, source_index, field);
            if (chosen == nullptr) continue;
            const TrackChoice* current = find_track_choice(target, target_index, field);
            // `current` is null here when a verdict copied earlier in the loop cleared the choice
            // that target_own still lists. The user's value is gone then, so it counts as replaced
            // even if the new value is the same.
            replaced = target_own.contains({target_index, field}) &&
                       (current == nullptr || !same_json(current->value, chosen->value));
            // Has to follow the comparison, because `current` points into the list that this call
            // rearranges.
            set_track_choice(target, target_index, field, chosen->value);
        }
        // The pair counts as copied from now on, even where the user had set the same value on the
        // target.
        target.track_field_marks.insert({target_index, field});
        replaced_any = replaced_any || replaced;
    }
    // Runs even when no pair matched, so the target's plan is rebuilt in any case.
    retitle_track(target, preferred_language, options);
    return replaced_any;
}

CopyOutcome choices_would_change(const SessionFile& source, const SessionFile& target, const media::TrackPairing& pairs,
                                 std::string_view preferred_language, const media::TrackPlanOptions& options) {
    SessionFile trial = target;
    CopyOutcome outcome;
    outcome.would_replace_own_changes = copy_choices_onto(source, trial, pairs, preferred_language, options);
    const auto before = session_tracks_view(target);
    const auto after = session_tracks_view(trial);
    // The marks aren't part of the views, so a copy that alters only them reports no change. The
    // target is viewed with the plan it has now and the trial with a fresh one, so a plan made
    // under other options can count as a change too.
    outcome.would_change = !same_json(before, after);
    return outcome;
}

}  // namespace qb::session
