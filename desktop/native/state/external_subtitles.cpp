/*
 * Attaches subtitle files to a scanned video's entry and deletes the session's own ones once
 * nothing uses them. Reading comes first and changes no session state; its result, a track and a
 * record sharing one negative index, is then appended to the entry and the file is planned again.
 * Replacing a picture track runs both steps, then hands over its offset, kind and choices.
 * Clean-up compares the candidates with the attachments of every queued job and session entry, so
 * a record must be out of its entry before its file can go.
 */
#include "desktop/native/state/external_subtitles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/classify/external_subtitle.h"
#include "core/media/verdict_override.h"
#include "core/session/track_choices.h"
#include "core/subtitles/subtitle_files.h"
#include "core/support/file_bytes.h"
#include "core/support/temp_file.h"
#include "core/tools/tool_lookup.h"

namespace qb::state {

// Gives -1 with nothing attached and -3 with two tracks attached. The number is free only while
// the negative indexes run down from -1 without a gap.
std::int64_t next_external_track_index(const session::SessionFile& file) {
    const auto attached = std::count_if(file.probed.subtitle_tracks.begin(), file.probed.subtitle_tracks.end(),
                                        [](const media::SubtitleTrack& track) { return track.track_index < 0; });
    return -1 - static_cast<std::int64_t>(attached);
}

std::expected<AttachedSubtitle, std::string> read_attached_subtitle(const std::string& path, std::int64_t track_index,
                                                                    const std::string& name,
                                                                    const std::string& language,
                                                                    std::int64_t duration_ms, bool owned) {
    auto reading =
        classify::read_external_subtitle(path, track_index, name, language, duration_ms, tools::tool_paths());
    const auto pair = subtitles::find_vobsub_pair(path);
    AttachedSubtitle attached;
    attached.record = session::ExternalSubtitle{
        .path = pair ? pair->idx.string() : path,
        .name = name,
        .language = language == "und" ? reading.track.language : language,
        .track_index = track_index,
        .owned = owned,
    };
    // The session's own files are SRT it wrote itself, and may be empty: an
    // edit can leave no cue.
    if (owned) {
        // Returning here skips the error check, the cue check and the clean copy, so a read with
        // owned set always yields a value. add_external_subtitle relies on this when it
        // dereferences the result unchecked.
        attached.track = std::move(reading.track);
        return attached;
    }
    if (reading.read_error) return std::unexpected("could not read " + name + ": " + *reading.read_error);
    // A PGS .sup is written into the video as the pictures it holds, with
    // no text read from it.
    if (reading.track.cues.empty() && !subtitles::is_picture_subtitle_file(path)) {
        return std::unexpected(name + " holds no subtitle in a format QuillBarrow reads (SRT, WebVTT or ASS)");
    }
    if (reading.clean_copy) {
        const std::filesystem::path copy = support::secure_temp_path(reading.clean_copy->extension);
        if (auto written = support::write_file_bytes(copy, reading.clean_copy->text); !written) {
            // No record names the copy yet, so a partly written file would stay behind unless it
            // is deleted here.
            std::error_code ignored;
            std::filesystem::remove(copy, ignored);
            return std::unexpected("could not make a UTF-8 copy of " + name + ": " + written.error());
        }
        attached.record.clean_copy = copy.string();
    }
    attached.track = std::move(reading.track);
    return attached;
}

void discard_attached_subtitle(const AttachedSubtitle& attached) {
    session::remove_owned_subtitle_files({attached.record});
}

std::int64_t append_attached_subtitle(session::SessionFile& file, AttachedSubtitle attached,
                                      std::string_view preferred_language, const media::TrackPlanOptions& options) {
    // The index chosen at reading may be taken by now: a track read as -1 becomes -2 if another
    // was attached meanwhile. It is counted before the push_back, which would add the new track to
    // the count, and goes into both track and record, which are matched by it.
    const std::int64_t index = next_external_track_index(file);
    attached.track.track_index = index;
    attached.record.track_index = index;
    file.probed.subtitle_tracks.push_back(std::move(attached.track));
    file.external_subtitles.push_back(std::move(attached.record));
    session::retitle_track(file, preferred_language, options);
    return index;
}

std::int64_t add_external_subtitle(session::SessionFile& file, const std::string& path, const std::string& name,
                                   const std::string& language, std::string_view preferred_language,
                                   const media::TrackPlanOptions& options) {
    // Only the session's own files come this way, and those are always read.
    auto attached =
        read_attached_subtitle(path, next_external_track_index(file), name, language, file.probed.duration_ms, true);
    return append_attached_subtitle(file, std::move(*attached), preferred_language, options);
}

void mark_replacement(session::SessionFile& file, std::int64_t track_index, std::int64_t replaced) {
    for (session::ExternalSubtitle& record : file.external_subtitles) {
        if (record.track_index == track_index) record.replaces = replaced;
    }
}

std::int64_t replace_with_converted_track(session::SessionFile& file, const media::SubtitleTrack& picture,
                                          const std::string& srt_path, std::string_view preferred_language,
                                          const media::TrackPlanOptions& options) {
    const media::SubtitleTrack* current = media::find_subtitle_track(file.probed, picture.track_index);
    // Copied by value because the append below can move the track list and leave the pointer
    // dangling. The entry's present kind wins; the one in picture counts only when the track is no
    // longer found.
    const media::SubtitleKind old_kind = current ? current->kind : picture.kind;

    const std::int64_t index =
        add_external_subtitle(file, srt_path, picture.name, picture.language, preferred_language, options);
    media::SubtitleTrack* added = media::find_subtitle_track(file.probed, index);
    added->sync_offset_ms = picture.sync_offset_ms;
    if (added->kind != old_kind) {
        (void)media::set_subtitle_kind(file.probed, index, old_kind, preferred_language, options);
    }

    // Gathered first so that the loop over file.choices has ended before set_track_choice changes
    // the file. The superseded choice is left out, or the new track would itself be marked as
    // replaced.
    std::vector<session::TrackChoice> inherited;
    for (const session::TrackChoice& choice : file.choices) {
        if (choice.track_index == picture.track_index && choice.name != session::superseded_choice)
            inherited.push_back(choice);
    }
    for (const session::TrackChoice& choice : inherited)
        session::set_track_choice(file, index, choice.name, choice.value);
    session::set_track_choice(file, picture.track_index, session::superseded_choice, true);
    mark_replacement(file, index, picture.track_index);
    file.converted_from[index] = picture.track_index;
    // The append planned the file before the inherited choices and the superseded mark were set,
    // so it is planned once more with them.
    session::retitle_track(file, preferred_language, options);
    return index;
}

void reset_written_entry(AppState& state, const std::string& path) {
    std::vector<session::ExternalSubtitle> dropped;
    {
        // This lock must end with the block: release_owned_subtitles takes the queue lock and then
        // files, so calling it with files held would lock files twice and reverse that order.
        auto files = state.files.lock();
        session::SessionFile* file = session::find_session_file(*files, path);
        if (file == nullptr) return;
        dropped = std::exchange(file->external_subtitles, {});
        for (auto& track : file->probed.subtitle_tracks) track.sync_offset_ms = 0;
        // The offset is held both in the probed tracks and in the planned ones, so both copies are
        // set to zero to keep them in agreement.
        for (auto& analysis : file->tracks) {
            if (auto* subtitle = std::get_if<media::SubtitleTrack>(&analysis.track)) subtitle->sync_offset_ms = 0;
        }
    }
    release_owned_subtitles(state, dropped);
}

void release_owned_subtitles(AppState& state, const std::vector<session::ExternalSubtitle>& candidates) {
    // Spares both locks when no candidate has anything to delete.
    if (std::ranges::none_of(candidates, [](const auto& file) { return file.owned || file.clean_copy; })) return;
    std::unordered_set<std::string> in_use;
    const auto note = [&in_use](const std::vector<session::ExternalSubtitle>& attached) {
        for (const auto& file : attached) {
            in_use.insert(file.path);
            if (file.clean_copy) in_use.insert(*file.clean_copy);
        }
    };
    // Both held together, so no job is frozen from an entry in between.
    auto queue = state.queue.lock();
    auto files = state.files.lock();
    for (const auto& [path, job] : queue->jobs) note(job.external_subtitles);
    for (const auto& [path, file] : *files) note(file.external_subtitles);
    for (const auto& file : candidates) {
        std::error_code ignored;
        // The copy and the attached file are judged separately: a user's own file with a clean
        // copy loses only the copy, and a path that any job or entry still names stays.
        if (file.clean_copy && !in_use.contains(*file.clean_copy)) std::filesystem::remove(*file.clean_copy, ignored);
        if (file.owned && !in_use.contains(file.path)) std::filesystem::remove(file.path, ignored);
    }
}

}  // namespace qb::state
