/*
 * Builds the records the page receives for planned tracks, tracks still being classified and files
 * that failed to probe. track_view looks at which track type the analysis holds and hands it to
 * audio_view or subtitle_view; both begin with common_view and then fill in what differs by type.
 * Placeholders take a shorter path: the two track overloads of scanning_track_view pass their
 * fields to the general one. Nothing is stored between calls, and each result is a new record.
 */
#include "core/media/track_view.h"

#include <cmath>
#include <string>

#include "core/media/clock_text.h"
#include "core/media/codec_names.h"

namespace qb::media {

namespace {

// The language the view shows: the planned one when the plan sets one.
std::string shown_language(const TrackAnalysis& analysis, const std::string& own) {
    // A planned language that is set wins even when it is an empty string; only an absent one
    // falls back to the track's own.
    return analysis.planned_language.value_or(own);
}

// Keys shared by audio and subtitle views.
TrackView common_view(const TrackAnalysis& analysis, const std::string& codec, double confidence,
                      const std::vector<std::string>& evidence, const std::string& language, std::int64_t track_index) {
    // Designated initializers must follow the order in which TrackView declares its members.
    // Members left out keep their defaults, which is why an audio view has null, false or empty
    // subtitle findings without setting them.
    return TrackView{
        .action = analysis.remove ? TrackAction::Remove : TrackAction::Keep,
        .codec = codec,
        .codec_name = codec_display_name(codec),
        .confidence = confidence,
        .evidence = evidence,
        .flags = analysis.flags,
        .language = shown_language(analysis, language),
        .name = analysis.planned_name,
        .pending = analysis.pending,
        .track_index = track_index,
    };
}

TrackView audio_view(const TrackAnalysis& analysis, const AudioTrack& track) {
    TrackView view =
        common_view(analysis, track.codec, track.confidence, track.evidence, track.language, track.track_index);
    view.channel_layout = track.channel_layout;
    view.channels = track.channels;
    // An audio view counts as scanned whatever its confidence, and its unread_because stays null.
    view.scanned = true;
    view.selector = track_selector(track);
    view.sync_offset_ms = 0;
    view.track_type = TrackType::Audio;
    view.verdict = audio_kind_text(track.kind);
    return view;
}

SplitDifferentlyView split_view(const SplitDifferently& split) {
    SplitDifferentlyView view{.compared = split.compared, .lines = split.lines};
    for (std::int64_t time : split.times) view.times.push_back(clock_text(time));
    return view;
}

// The reason is recovered from the evidence by comparing whole sentences with the shared constant.
// Whoever adds that sentence must use the same constant: a reworded copy would no longer match and
// the track would be reported as Setting.
std::optional<UnreadBecause> unread_because(const SubtitleTrack& track) {
    if (track.scanned) return std::nullopt;
    for (const std::string& sentence : track.evidence) {
        if (sentence == not_scanned_for_removal_evidence) return UnreadBecause::Removal;
    }
    return UnreadBecause::Setting;
}

TrackView subtitle_view(const TrackAnalysis& analysis, const SubtitleTrack& track) {
    TrackView view =
        common_view(analysis, track.codec, track.confidence, track.evidence, track.language, track.track_index);
    view.duplicate_of = track.duplicate_of;
    view.is_image_based = track.is_image_based;
    view.label_conflict = track.label_conflict;
    view.scanned = track.scanned;
    view.selector = track_selector(track);
    if (track.split_differently) view.split_differently = split_view(*track.split_differently);
    // A suggestion that only repeats the language shown says nothing.
    if (track.suggested_language && track.suggested_language->code != view.language) {
        // The comparison uses view.language, which common_view has already set to the planned
        // language if there is one. With own language "und", planned "eng" and suggestion "eng",
        // no suggestion is shown.
        view.suggested_language = SuggestedLanguageView{.code = track.suggested_language->code,
                                                        .confidence = track.suggested_language->confidence};
    }
    view.sync_offset_ms = track.sync_offset_ms;
    view.track_type = TrackType::Subtitle;
    view.unread_because = unread_because(track);
    view.verdict = subtitle_kind_text(track.kind);
    // An unread track can still have a verdict with some confidence, and that is credited to its
    // label. Unread with confidence 0.6 gives true; unread with 0.0, or scanned with any
    // confidence, gives false.
    view.verdict_from_label = !track.scanned && track.confidence > 0.0;
    for (const WordingDifference& difference : track.wording_differences) {
        view.wording_differences.push_back(
            {.copy = difference.copy, .original = difference.original, .time = clock_text(difference.time_ms)});
    }
    return view;
}

}  // namespace

nlohmann::json json_float(double value) {
    // Testing first makes NaN and infinity a JSON value of type null, not a number that merely
    // prints as null.
    if (!std::isfinite(value)) return nullptr;
    return value;
}

TrackView track_view(const TrackAnalysis& analysis) {
    if (const auto* audio = std::get_if<AudioTrack>(&analysis.track)) {
        return audio_view(analysis, *audio);
    }
    // std::get throws std::bad_variant_access for any type but SubtitleTrack, so a further track
    // type would need its own branch above.
    return subtitle_view(analysis, std::get<SubtitleTrack>(analysis.track));
}

ScanningTrackView scanning_track_view(TrackType track_type, std::int64_t track_index, std::string_view language,
                                      std::string_view codec, std::string_view name,
                                      std::optional<std::int64_t> channels,
                                      std::optional<std::string_view> channel_layout) {
    // Strings are copied out of the views, so the record may outlive the arguments. An absent
    // layout stays null, while an empty one stays an empty string.
    return ScanningTrackView{
        .channel_layout = channel_layout ? std::optional<std::string>(*channel_layout) : std::nullopt,
        .channels = channels,
        .codec = std::string(codec),
        .codec_name = codec_display_name(codec),
        .language = std::string(language),
        .name = std::string(name),
        .scanning = true,
        .track_index = track_index,
        .track_type = track_type,
    };
}

// Language and name are the track's own here; once the track is planned, track_view may show
// different ones.
ScanningTrackView scanning_track_view(const AudioTrack& track) {
    return scanning_track_view(TrackType::Audio, track.track_index, track.language, track.codec, track.name,
                               track.channels, track.channel_layout);
}

ScanningTrackView scanning_track_view(const SubtitleTrack& track) {
    return scanning_track_view(TrackType::Subtitle, track.track_index, track.language, track.codec, track.name,
                               std::nullopt, std::nullopt);
}

FileErrorView file_error_view(std::string_view path, std::string_view error) {
    return FileErrorView{.analyzing = false, .error = std::string(error), .path = std::string(path), .type = "file"};
}

}  // namespace qb::media
