/*
 * Turns audio and subtitle kinds into fixed words and back, finds a subtitle track by index, and
 * builds track selector strings. The parsers compare against the words the text functions return,
 * so each spelling lives in one place.
 */
#include "core/media/media_model.h"

#include <algorithm>
#include <utility>

namespace qb::media {

std::string_view audio_kind_text(AudioKind kind) {
    switch (kind) {
    case AudioKind::Main: return "main";
    case AudioKind::Alternate: return "alternate";
    case AudioKind::Commentary: return "commentary";
    case AudioKind::Descriptive: return "descriptive";
    case AudioKind::Unknown: return "unknown";
    }
    // Reached only by a value outside the cases above, such as one cast from an integer.
    return "unknown";
}

std::string_view subtitle_kind_text(SubtitleKind kind) {
    switch (kind) {
    case SubtitleKind::Full: return "full";
    case SubtitleKind::Sdh: return "sdh";
    case SubtitleKind::ForeignLanguage: return "foreign_language";
    case SubtitleKind::OnScreenText: return "on_screen_text";
    case SubtitleKind::OnScreenSdhText: return "on_screen_sdh_text";
    case SubtitleKind::Commentary: return "commentary";
    case SubtitleKind::Unknown: return "unknown";
    }
    return "unknown";
}

// Matches exactly, case included: "sdh" gives Sdh, "SDH" gives nullopt. A kind absent from
// all_subtitle_kinds can't be parsed.
std::optional<SubtitleKind> parse_subtitle_kind(std::string_view text) {
    for (SubtitleKind kind : all_subtitle_kinds) {
        if (subtitle_kind_text(kind) == text) return kind;
    }
    return std::nullopt;
}

std::optional<AudioKind> parse_audio_kind(std::string_view text) {
    for (AudioKind kind : all_audio_kinds) {
        if (audio_kind_text(kind) == text) return kind;
    }
    return std::nullopt;
}

// The pointer refers into `file` itself, so it must not outlive it; null when no track matches.
const SubtitleTrack* find_subtitle_track(const ProbedFile& file, std::int64_t track_index) {
    auto found = std::ranges::find(file.subtitle_tracks, track_index, &SubtitleTrack::track_index);
    return found == file.subtitle_tracks.end() ? nullptr : &*found;
}

SubtitleTrack* find_subtitle_track(ProbedFile& file, std::int64_t track_index) {
    // as_const selects the const overload; without it this would call itself endlessly.
    return const_cast<SubtitleTrack*>(find_subtitle_track(std::as_const(file), track_index));
}

// Uses audio_number, not track_index: 2 gives "track:a2".
std::string track_selector(const AudioTrack& track) { return "track:a" + std::to_string(track.audio_number); }

std::string track_selector(const SubtitleTrack& track) { return "track:s" + std::to_string(track.subtitle_number); }

}  // namespace qb::media
