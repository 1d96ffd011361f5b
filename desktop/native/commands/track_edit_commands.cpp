#include "desktop/native/commands/track_edit_commands.h"

#include <algorithm>

#include "core/media/verdict_override.h"
#include "core/session/track_choices.h"
#include "core/support/json_writer.h"
#include "core/write/side_files.h"
#include "desktop/native/scan/library_destination.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

namespace {

using session::SessionFile;

// A subtitle track's kind is the user's from now on; the track's name,
// action and flag choices belonged to the old kind and go, its language
// choice stays and is laid over the new plan with the file's other choices.
std::expected<void, std::string> change_verdict(state::AppState& state, SessionFile& file, std::int64_t track_index,
                                                const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected("verdict value must be a string");
    const auto& name = value.get_ref<const std::string&>();
    // files → settings → active_preset.
    const state::PlanSettings plan = state::plan_settings(state);

    std::expected<std::vector<media::TrackAnalysis>, std::string> tracks;
    if (media::find_subtitle_track(file.probed, track_index) != nullptr) {
        const auto kind = media::parse_subtitle_kind(name);
        if (!kind) return std::unexpected("unknown subtitle verdict " + support::json_quoted(name));
        tracks = media::set_subtitle_kind(file.probed, track_index, *kind, plan.preferred_language, plan.options);
    } else {
        const auto kind = media::parse_audio_kind(name);
        if (!kind) return std::unexpected("unknown audio verdict " + support::json_quoted(name));
        tracks = media::set_audio_kind(file.probed, track_index, *kind, plan.preferred_language, plan.options);
    }
    if (!tracks) return std::unexpected(tracks.error());
    file.tracks = std::move(*tracks);
    session::clear_track_choices(file, track_index);
    session::reapply_track_choices(file);
    session::forget_copied_choices(file, track_index);
    return {};
}

// One field of the track's planned edit, kept as the user's own choice; the
// other tracks' plan entries stay as they are, but for the track a copy of
// which this one is, or which is a copy of this one (kept or removed, a copy
// decides whether its original is written).
std::expected<void, std::string> change_field(SessionFile& file, std::int64_t track_index, const std::string& field,
                                              const nlohmann::json& value) {
    auto analysis = std::ranges::find_if(file.tracks, [&](const media::TrackAnalysis& entry) {
        return session::planned_track_index(entry) == track_index;
    });
    if (analysis == file.tracks.end()) return std::unexpected("unknown track");
    if (auto applied = session::set_track_text_field(*analysis, field, value); !applied) return applied;
    session::set_track_choice(file, track_index, field, value);
    session::reapply_track_choices(file);
    file.track_field_marks.erase({track_index, field});
    return {};
}

}  // namespace

std::expected<TrackEditReply, std::string> apply_track_field(state::AppState& state, const std::string& path,
                                                             std::int64_t track_index, const std::string& field,
                                                             const nlohmann::json& value) {
    // Read with the table free: keeping or removing an attached side file
    // decides whether it is written in or carried beside.
    auto side_files = edits::find_subtitle_sidecars(path);
    // A running scan's final result would replace the whole entry and
    // silently drop the change: refused with the queue's and the scan's texts.
    auto file = state::changeable_file(state, path);
    if (!file) return std::unexpected(file.error());
    SessionFile& entry = **file;

    auto changed = field == "verdict" ? change_verdict(state, entry, track_index, value)
                                      : change_field(entry, track_index, field, value);
    if (!changed) return std::unexpected(changed.error());

    return TrackEditReply{.tracks = {.tracks = session::session_tracks_view(entry),
                                     .side_files = write::carried_side_files(entry, std::move(side_files))},
                          .destination = scan::library_destination_view(state, entry.probed.path, entry.rename)};
}

dispatch::Answered<TrackEditReply> update_track_field(dispatch::CommandContext& context,
                                                      const UpdateTrackFieldArgs& args) {
    return apply_track_field(context.state, args.path, args.track_index, args.field, args.value);
}

dispatch::Answered<TracksReply> set_subtitle_offset(dispatch::CommandContext& context,
                                                    const SetSubtitleOffsetArgs& args) {
    const std::string& path = args.path;
    const std::int64_t track_index = args.track_index;
    const std::int64_t offset_ms = std::clamp(args.offset_ms, -max_subtitle_offset_ms, max_subtitle_offset_ms);

    auto file = state::changeable_file(context.state, path);
    if (!file) return std::unexpected(file.error());
    SessionFile& entry = **file;

    media::SubtitleTrack* track = media::find_subtitle_track(entry.probed, track_index);
    if (track == nullptr) return std::unexpected(std::string(state::no_subtitle_track_text));
    track->sync_offset_ms = offset_ms;
    for (auto& analysis : entry.tracks) {
        auto* planned = std::get_if<media::SubtitleTrack>(&analysis.track);
        if (planned != nullptr && planned->track_index == track_index) planned->sync_offset_ms = offset_ms;
    }
    return TracksReply{.tracks = session::session_tracks_view(entry)};
}

dispatch::Answered<SubtitleInspection> inspect_subtitle_track(dispatch::CommandContext& context,
                                                              const InspectSubtitleTrackArgs& args) {
    const std::string& path = args.path;
    const std::int64_t track_index = args.track_index;

    media::SubtitleTrack track;
    {
        auto files = context.state.files.lock();
        const SessionFile* file = session::find_session_file(*files, path);
        if (file == nullptr) return std::unexpected(std::string(state::unknown_file_text));
        const media::SubtitleTrack* found = media::find_subtitle_track(file->probed, track_index);
        if (found == nullptr) return std::unexpected(std::string(state::no_subtitle_track_text));
        track = *found;
    }

    // Sample sizes the inspector dialog is laid out for.
    const std::size_t sample_size = track.is_image_based ? 100 : 40;
    SubtitleInspection inspection{.cues = media::inspector_cues(track, sample_size),
                                  .current_kind = std::string(media::subtitle_kind_text(track.kind))};
    for (auto kind : media::subtitle_kind_options()) inspection.kind_options.emplace_back(kind);
    return inspection;
}

}  // namespace qb::commands
