/*
 * Splits a file's planned tracks into its own tracks and the attached subtitle files to be written
 * in, then words the user's edits that this split leaves out. The sign of the planned track index
 * tells the two kinds apart: 0 or more is the file's own track, below 0 an attached file.
 * filter_kept_tracks comes first; unwritten_edits needs its result together with the same two
 * lists, since it looks the kept inputs up again by track index.
 */
#include "core/write/kept_tracks.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "core/edits/output_names.h"
#include "core/media/languages.h"
#include "core/session/track_choices.h"

namespace qb::write {

namespace {

// A flag not listed here reads as "Original", so a new flag needs its own line.
std::string_view flag_label(std::string_view flag) {
    if (flag == "default") return "Default";
    if (flag == "forced") return "Forced";
    if (flag == "hearing_impaired") return "Hearing Impaired";
    if (flag == "visual_impaired") return "Visual Impaired";
    if (flag == "commentary") return "Commentary";
    return "Original";
}

// "the name “Signs”", "the language French", "the Forced flag".
std::string edit_words(const media::TrackAnalysis& track, std::string_view field) {
    if (field == "name") {
        if (track.planned_name.empty()) return "the cleared name";
        return "the name \u201c" + track.planned_name + "\u201d";
    }
    if (field == "language") {
        return "the language " + std::string(media::language_display_name(track.planned_language.value_or("")));
    }
    std::string_view flag = field;
    // Any field other than "name" and "language" must start with "flag:", because five characters
    // are cut without a check: "flag:forced" leaves "forced" and gives "the Forced flag".
    flag.remove_prefix(std::string_view("flag:").size());
    return "the " + std::string(flag_label(flag)) + " flag";
}

}  // namespace

KeptTracks filter_kept_tracks(const std::vector<media::TrackAnalysis>& tracks,
                              const std::vector<session::ExternalSubtitle>& attached) {
    const auto entry_of = [&tracks](std::int64_t track_index) {
        return std::ranges::find_if(tracks, [&](const media::TrackAnalysis& track) {
            return session::planned_track_index(track) == track_index;
        });
    };
    const auto written = [&](std::int64_t track_index) {
        const auto entry = entry_of(track_index);
        // An attached file without a track entry counts as not written.
        return entry != tracks.end() && !entry->remove && !entry->pending;
    };
    // The attached files an attached file stands in for, nearest first.
    const auto made_from = [&attached](const session::ExternalSubtitle& copy) {
        std::vector<std::string> paths;
        std::optional<std::int64_t> next = copy.replaces;
        // A replaced index of 0 or more is the file's own track and ends the walk. If -3 replaces
        // -2 and -2 replaces 1, the list for -3 holds just the path of -2. The size limit ends the
        // walk should the entries replace each other in a circle.
        while (next && *next < 0 && paths.size() < attached.size()) {
            const auto original = std::ranges::find(attached, *next, &session::ExternalSubtitle::track_index);
            if (original == attached.end()) break;
            paths.push_back(original->path);
            next = original->replaces;
        }
        return paths;
    };

    KeptTracks kept;
    for (const auto& track : tracks) {
        // Entries marked for removal pass too: unwritten_edits reads their dropped edits from this
        // list.
        if (session::planned_track_index(track) < 0) continue;
        kept.tracks.push_back(track);
    }
    for (const auto& file : attached) {
        if (!written(file.track_index)) continue;
        const auto entry = entry_of(file.track_index);
        if (entry == tracks.end()) continue;
        // With a clean copy, the copy is what gets read and attached_path keeps the file the user
        // attached; without one, attached_path stays empty. A planned language that is set but
        // empty falls back to the file's own, like an unset one.
        kept.external_subtitles.push_back({
            .path = file.clean_copy.value_or(file.path),
            .attached_path = file.clean_copy ? file.path : std::string(),
            .name = entry->planned_name,
            .language =
                entry->planned_language && !entry->planned_language->empty() ? *entry->planned_language : file.language,
            .flags = entry->flags,
            .track_index = file.track_index,
            .sync_offset_ms = edits::subtitle_sync_offset(*entry),
            .made_from = made_from(file),
        });
    }
    return kept;
}

std::vector<UnwrittenEdit> unwritten_edits(const KeptTracks& kept, const std::vector<media::TrackAnalysis>& tracks,
                                           const std::vector<session::ExternalSubtitle>& attached) {
    // Looks only at copies that are among the kept inputs, so a track whose copy isn't written
    // gets the reason "the track is removed".
    const auto replaced_by_copy = [&](std::int64_t track_index) {
        return std::ranges::any_of(kept.external_subtitles, [&](const edits::ExternalSubtitleInput& input) {
            const auto file = std::ranges::find_if(
                attached, [&](const session::ExternalSubtitle& a) { return a.track_index == input.track_index; });
            return file != attached.end() && file->replaces == track_index;
        });
    };
    const auto added = [&](std::int64_t track_index) {
        return std::ranges::any_of(kept.external_subtitles, [&](const edits::ExternalSubtitleInput& input) {
            return input.track_index == track_index;
        });
    };

    std::vector<UnwrittenEdit> unwritten;
    const auto list_dropped = [&](const media::TrackAnalysis& track, const std::string& subject) {
        const std::int64_t index = session::planned_track_index(track);
        const std::string reason = replaced_by_copy(index) ? "its copy takes its place" : "the track is removed";
        // media::unwritten_own_edits picks the fields, so a track for which it returns none adds
        // no line.
        for (const auto& field : media::unwritten_own_edits(track)) {
            unwritten.push_back(
                {.track_index = index,
                 .field = field,
                 .text = subject + ": " + edit_words(track, field) + " isn\u2019t written, because " + reason + "."});
        }
    };
    for (const auto& track : kept.tracks) {
        list_dropped(track, "Track " + std::to_string(session::planned_track_index(track)));
    }
    for (const auto& file : attached) {
        const auto entry = std::ranges::find_if(tracks, [&](const media::TrackAnalysis& track) {
            return session::planned_track_index(track) == file.track_index;
        });
        // An added file takes its planned values along in its input, so nothing of it is listed.
        if (entry == tracks.end() || added(file.track_index)) continue;
        const std::string subject = "The subtitle file \u201c" + edits::file_name_text(file.path) + "\u201d";
        // Tested before the single edits, so a waiting file gets one "track" line instead of one
        // for each edit.
        if (entry->pending) {
            unwritten.push_back({.track_index = file.track_index,
                                 .field = "track",
                                 .text = subject + " isn\u2019t added, because it waits for Keep or Remove."});
            continue;
        }
        list_dropped(*entry, subject);
    }
    return unwritten;
}

}  // namespace qb::write
