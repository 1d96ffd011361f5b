/*
 * Keeps the user's per-track decisions as a list beside a file's computed plan and lays them over
 * that plan. retitle_track makes a fresh plan and hands over to reapply_track_choices, which
 * undoes the earlier replacement drops, applies the choices in list order and settles replacements
 * last, because those depend on which copies end up kept. Editing file.choices alone doesn't touch
 * file.tracks, so set_track_choice and clear_track_choices need one of those two calls after them.
 * The replaced_decision of a plan entry carries the track's own decision from one pass to the
 * next.
 */
#include "core/session/track_choices.h"

#include <algorithm>
#include <variant>

#include "core/media/languages.h"
#include "core/media/track_view.h"
#include "core/support/json_writer.h"

namespace qb::session {

namespace {

constexpr std::string_view flag_prefix = "flag:";

}  // namespace

SessionFile* find_session_file(SessionFiles& files, std::string_view path) {
    // The map's default hash takes only std::string, so each lookup builds one. The returned
    // pointer survives a rehash of the map, but not the erasure of its entry.
    auto found = files.find(std::string(path));
    return found == files.end() ? nullptr : &found->second;
}

std::int64_t planned_track_index(const media::TrackAnalysis& analysis) {
    // The visitor must return one type, so every kind of track in the variant needs a track_index
    // of the same type.
    return std::visit([](const auto& track) { return track.track_index; }, analysis.track);
}

std::vector<std::int64_t> superseded_tracks(const SessionFile& file) {
    std::vector<std::int64_t> indices;
    for (const auto& choice : file.choices) {
        if (choice.name == superseded_choice) indices.push_back(choice.track_index);
    }
    return indices;
}

const TrackChoice* find_track_choice(const SessionFile& file, std::int64_t track_index, std::string_view name) {
    // The result points into file.choices, so a later set_track_choice or clear_track_choices on
    // the same file can leave it dangling.
    auto found = std::ranges::find_if(file.choices, [&](const TrackChoice& choice) {
        return choice.track_index == track_index && choice.name == name;
    });
    return found == file.choices.end() ? nullptr : &*found;
}

bool has_superseded_choice(const SessionFile& file, std::int64_t track_index) {
    return find_track_choice(file, track_index, superseded_choice) != nullptr;
}

std::vector<SessionTrackView> session_tracks_view(const SessionFile& file) {
    const auto superseded = superseded_tracks(file);
    std::vector<SessionTrackView> views;
    for (const auto& analysis : file.tracks) {
        SessionTrackView view{.view = media::track_view(analysis)};
        const auto index = planned_track_index(analysis);
        if (std::ranges::find(superseded, index) != superseded.end()) {
            // This follows from the choice alone, while replacement_written follows from what the
            // last reapply_track_choices settled. A track with "superseded" and then a later
            // "action" shows replaced as true and replacement_written as false.
            view.replaced = true;
            view.replacement_written = analysis.replaced_decision.has_value();
        }
        if (auto source = file.converted_from.find(index); source != file.converted_from.end()) {
            view.converted_from = source->second;
        }
        view.own_edits = media::own_edit_fields(analysis);
        view.unwritten_edits = media::unwritten_own_edits(analysis);
        views.push_back(std::move(view));
    }
    return views;
}

void set_track_choice(SessionFile& file, std::int64_t track_index, std::string_view name, nlohmann::json value) {
    // Erasing and appending moves a changed choice to the end, where it outranks older ones when
    // the list is reapplied. `name` is read again after the erase, so it must not view the string
    // of an entry in this list.
    std::erase_if(file.choices,
                  [&](const TrackChoice& choice) { return choice.track_index == track_index && choice.name == name; });
    file.choices.push_back({.track_index = track_index, .name = std::string(name), .value = std::move(value)});
}

std::expected<void, std::string> set_track_text_field(media::TrackAnalysis& analysis, std::string_view name,
                                                      const nlohmann::json& value) {
    // Anything but a JSON true counts as false: null or 1 given for "action" keeps the track, and
    // given for a flag clears it.
    const bool flag_value = value.is_boolean() && value.get<bool>();
    if (name == "name") {
        // A value that isn't a string, such as null, gives an empty title instead of an error, and
        // still counts as the user's own edit.
        analysis.planned_name = value.is_string() ? value.get<std::string>() : std::string();
        analysis.own_edits.name = true;
        return {};
    }
    if (name == "action") {
        analysis.remove = flag_value;
        // Keeping is a decision as much as removing is, so either one ends the pending state.
        analysis.pending = false;
        return {};
    }
    if (name == "language") {
        if (!value.is_string()) return std::unexpected("language value must be a string");
        const auto& code = value.get_ref<const std::string&>();
        // Checked before anything is assigned, so a refused code leaves both the planned language
        // and the own-edit mark as they were.
        if (!media::find_language(code)) return std::unexpected("unknown language code " + support::json_quoted(code));
        analysis.planned_language = code;
        analysis.own_edits.language = true;
        return {};
    }
    // reapply_track_choices handles this name itself, since there the drop depends on the copy
    // being written. A direct call drops the track outright.
    if (name == superseded_choice) {
        analysis.remove = true;
        analysis.pending = false;
        return {};
    }
    if (name.starts_with(flag_prefix)) {
        // The prefix is stripped as often as it occurs, so "flag:flag:commentary" sets
        // "commentary". decides_keep strips in the same way, and the two must agree or a
        // replacement would stay in force against the flag.
        auto flag_name = name;
        while (flag_name.starts_with(flag_prefix)) flag_name.remove_prefix(flag_prefix.size());
        // A plan carries exactly six flags; another name would be stored and
        // then written by nobody.
        bool* flag = media::find_track_flag(analysis.flags, flag_name);
        if (flag == nullptr) return std::unexpected("unknown field " + support::json_quoted(name));
        *flag = flag_value;
        *media::find_track_flag(analysis.own_edits.flags, flag_name) = true;
        // This flag doubles as a keep decision: true drops the track and false takes the drop
        // back.
        if (flag_name == "commentary") analysis.remove = flag_value;
        return {};
    }
    return std::unexpected("unknown field " + support::json_quoted(name));
}

namespace {

// The pointer leads into file.tracks and is good only until the plan is made again.
media::TrackAnalysis* plan_entry(SessionFile& file, std::int64_t track_index) {
    auto found = std::ranges::find_if(
        file.tracks, [&](const media::TrackAnalysis& entry) { return planned_track_index(entry) == track_index; });
    return found == file.tracks.end() ? nullptr : &*found;
}

// Whether a choice decides on its own whether the track stays: "action",
// and the commentary flag, which removes a commentary track.
bool decides_keep(std::string_view name) {
    if (name == "action") return true;
    if (!name.starts_with(flag_prefix)) return false;
    while (name.starts_with(flag_prefix)) name.remove_prefix(flag_prefix.size());
    return name == "commentary";
}

// Drops each track whose "superseded" choice is in force (no later choice
// decided on its keeping) while a copy standing in for it is written; one
// whose copies are all left out follows its own decision, so the file holds
// the track or its copy, and neither only when the track itself goes. A
// track replaced with no copy recorded goes. A copy is attached after what
// it replaces and so has a lower index: in ascending order a copy that is
// itself replaced is settled first.
void resolve_replacements(SessionFile& file, const std::set<std::int64_t>& in_force) {
    for (const std::int64_t replaced : in_force) {
        media::TrackAnalysis* entry = plan_entry(file, replaced);
        if (entry == nullptr) continue;
        bool any_copy = false;
        bool copy_written = false;
        for (const ExternalSubtitle& record : file.external_subtitles) {
            if (record.replaces != replaced) continue;
            any_copy = true;
            const media::TrackAnalysis* copy = plan_entry(file, record.track_index);
            // One copy that is planned, kept and no longer pending is enough, even if other copies
            // of the same track are left out.
            if (copy != nullptr && !copy->remove && !copy->pending) copy_written = true;
        }
        // With track 2 replaced by the single copy -1 and that copy still pending, any_copy is
        // true and copy_written false, so track 2 keeps the decision it already has.
        if (any_copy && !copy_written) continue;
        // Saved before the two lines below overwrite it; without this the next pass couldn't tell
        // the track's own decision from the drop made here.
        entry->replaced_decision = media::KeepDecision{.remove = entry->remove, .pending = entry->pending};
        entry->remove = true;
        entry->pending = false;
    }
}

}  // namespace

void reapply_track_choices(SessionFile& file) {
    for (auto& entry : file.tracks) {
        // Has to run before the choices are laid on: this function also works on a plan it has
        // already changed, and an old drop would otherwise pass for the track's own decision. The
        // reset also makes the view stop reporting a written copy until resolve_replacements
        // settles it again.
        if (!entry.replaced_decision) continue;
        entry.remove = entry.replaced_decision->remove;
        entry.pending = entry.replaced_decision->pending;
        entry.replaced_decision.reset();
    }
    // An ordered set, because resolve_replacements relies on visiting the indices in ascending
    // order.
    std::set<std::int64_t> in_force;
    for (const auto& choice : file.choices) {
        media::TrackAnalysis* analysis = plan_entry(file, choice.track_index);
        if (analysis == nullptr) continue;
        if (choice.name == superseded_choice) {
            // Only noted here, since the choices that keep or drop the copy may stand further down
            // the list.
            in_force.insert(choice.track_index);
            continue;
        }
        // The list order decides: "superseded" and then "action" takes the track out of the set,
        // while "action" and then "superseded" leaves it in.
        if (decides_keep(choice.name)) in_force.erase(choice.track_index);
        (void)set_track_text_field(*analysis, choice.name, choice.value);
    }
    resolve_replacements(file, in_force);
}

void retitle_track(SessionFile& file, std::string_view preferred_language, const media::TrackPlanOptions& options) {
    const auto superseded = superseded_tracks(file);
    // The whole plan is replaced, so an edit made only in file.tracks is lost here; what should
    // last has to be in file.choices or file.probed.
    file.tracks = media::plan_tracks(file.probed, preferred_language, options, superseded);
    reapply_track_choices(file);
}

void clear_track_choices(SessionFile& file, std::int64_t track_index) {
    std::erase_if(file.choices, [&](const TrackChoice& choice) {
        return choice.track_index == track_index && choice.name != "language" && choice.name != superseded_choice;
    });
}

void forget_copied_choices(SessionFile& file, std::int64_t track_index) {
    // A pair without its mark counts as the file's own again in collect_verdict_choices.
    std::erase_if(file.track_field_marks, [&](const std::pair<std::int64_t, std::string>& mark) {
        return mark.first == track_index && mark.second != "language";
    });
}

}  // namespace qb::session
