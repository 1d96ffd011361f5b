#pragma once
// What the page sees of tracks: a planned track, a track still being
// classified, and a file whose probe failed. Each is a record whose keys are
// bound beside it (core/support/json_binding.h); as JSON its keys reach the
// page in ascending byte order, every key is always present, absent values
// are null, and a float that is not finite is null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/media/track_plan.h"
#include "core/support/json_binding.h"

namespace qb::media {

// The evidence sentence of a subtitle track that classification did not read
// because the plan removes it for its language.
inline constexpr std::string_view not_scanned_for_removal_evidence =
    "Not scanned \u2014 this track is set to be removed because it is not in your preferred "
    "language. Scan it if you want a verdict.";

// A float as a JSON number, or null when it is not finite.
nlohmann::json json_float(double value);

enum class TrackType { Audio, Subtitle };
enum class TrackAction { Keep, Remove };
// Why a subtitle track's contents were not read: the settings leave them
// unread, or the plan removes the track for its language.
enum class UnreadBecause { Setting, Removal };

}  // namespace qb::media

template <>
struct qb::support::EnumNames<qb::media::TrackType> {
    static constexpr std::array<std::string_view, 2> names{"audio", "subtitle"};
};

template <>
struct qb::support::EnumNames<qb::media::TrackAction> {
    static constexpr std::array<std::string_view, 2> names{"keep", "remove"};
};

template <>
struct qb::support::EnumNames<qb::media::UnreadBecause> {
    static constexpr std::array<std::string_view, 2> names{"setting", "removal"};
};

namespace qb::media {

// A line a near-duplicate subtitle track words differently, at "hh:mm:ss".
struct WordingDifferenceView {
    std::string copy;
    std::string original;
    std::string time;
};

// The same lines broken into cues differently: at which times, of how many.
struct SplitDifferentlyView {
    std::uint64_t compared = 0;
    std::uint64_t lines = 0;
    std::vector<std::string> times;
};

struct SuggestedLanguageView {
    std::string code;
    double confidence = 0.0;
};

struct TrackView {
    TrackAction action = TrackAction::Keep;
    // Audio tracks only; null for subtitles.
    std::optional<std::string> channel_layout;
    std::optional<std::int64_t> channels;
    std::string codec;
    // The one name the page shows for the codec.
    std::string codec_name;
    double confidence = 0.0;
    std::optional<std::int64_t> duplicate_of;
    std::vector<std::string> evidence;
    TrackFlags flags;
    bool is_image_based = false;
    bool label_conflict = false;
    // The planned language when the plan sets one, else the track's own.
    std::string language;
    std::string name;
    bool pending = false;
    bool scanned = true;
    std::string selector;
    std::optional<SplitDifferentlyView> split_differently;
    // None when it repeats the language shown.
    std::optional<SuggestedLanguageView> suggested_language;
    std::int64_t sync_offset_ms = 0;
    std::int64_t track_index = 0;
    TrackType track_type = TrackType::Audio;
    std::optional<UnreadBecause> unread_because;
    std::string verdict;
    bool verdict_from_label = false;
    std::vector<WordingDifferenceView> wording_differences;
};

// A probed track whose classification has not finished.
struct ScanningTrackView {
    std::optional<std::string> channel_layout;
    std::optional<std::int64_t> channels;
    std::string codec;
    std::string codec_name;
    std::string language;
    std::string name;
    // Always true: the page tells a placeholder by it.
    bool scanning = true;
    std::int64_t track_index = 0;
    TrackType track_type = TrackType::Audio;
};

// The whole result of a file whose probe failed.
struct FileErrorView {
    // Always false.
    bool analyzing = false;
    std::string error;
    std::string path;
    // Always "file".
    std::string type = "file";
};

constexpr auto json_keys(std::type_identity<WordingDifferenceView>) {
    using support::key;
    using W = WordingDifferenceView;
    return support::json_record<W>("WordingDifference", key("copy", &W::copy), key("original", &W::original),
                                   key("time", &W::time));
}

constexpr auto json_keys(std::type_identity<SplitDifferentlyView>) {
    using support::key;
    using S = SplitDifferentlyView;
    return support::json_record<S>("SplitDifferently", key("compared", &S::compared), key("lines", &S::lines),
                                   key("times", &S::times));
}

constexpr auto json_keys(std::type_identity<SuggestedLanguageView>) {
    using support::key;
    using S = SuggestedLanguageView;
    return support::json_record<S>("SuggestedLanguage", key("code", &S::code), key("confidence", &S::confidence));
}

constexpr auto json_keys(std::type_identity<TrackView>) {
    using support::key;
    using V = TrackView;
    return support::json_record<V>(
        "TrackView", key("action", &V::action), key("channel_layout", &V::channel_layout),
        key("channels", &V::channels), key("codec", &V::codec), key("codec_name", &V::codec_name),
        key("confidence", &V::confidence), key("duplicate_of", &V::duplicate_of), key("evidence", &V::evidence),
        key("flags", &V::flags), key("is_image_based", &V::is_image_based), key("label_conflict", &V::label_conflict),
        key("language", &V::language), key("name", &V::name), key("pending", &V::pending), key("scanned", &V::scanned),
        key("selector", &V::selector), key("split_differently", &V::split_differently),
        key("suggested_language", &V::suggested_language), key("sync_offset_ms", &V::sync_offset_ms),
        key("track_index", &V::track_index), key("track_type", &V::track_type),
        key("unread_because", &V::unread_because), key("verdict", &V::verdict),
        key("verdict_from_label", &V::verdict_from_label), key("wording_differences", &V::wording_differences));
}

constexpr auto json_keys(std::type_identity<ScanningTrackView>) {
    using support::key;
    using V = ScanningTrackView;
    return support::json_record<V>("ScanningTrackView", key("channel_layout", &V::channel_layout),
                                   key("channels", &V::channels), key("codec", &V::codec),
                                   key("codec_name", &V::codec_name), key("language", &V::language),
                                   key("name", &V::name), key("scanning", &V::scanning),
                                   key("track_index", &V::track_index), key("track_type", &V::track_type));
}

constexpr auto json_keys(std::type_identity<FileErrorView>) {
    using support::key;
    using V = FileErrorView;
    return support::json_record<V>("FileErrorView", key("analyzing", &V::analyzing), key("error", &V::error),
                                   key("path", &V::path), key("type", &V::type));
}

// One planned track: action, codec, confidence, evidence, the six flags,
// language (the planned one when set), name, pending, selector, verdict and
// the subtitle findings (duplicate, wording differences, split, suggested
// language, reading state). Reads only.
TrackView track_view(const TrackAnalysis& analysis);

// A probed track whose classification has not finished. The scan passes the
// channel count and layout for audio tracks and neither for subtitles; a
// missing one is null.
ScanningTrackView scanning_track_view(TrackType track_type, std::int64_t track_index, std::string_view language,
                                      std::string_view codec, std::string_view name,
                                      std::optional<std::int64_t> channels,
                                      std::optional<std::string_view> channel_layout);

// The placeholder view of a probed track, taken from the track itself.
ScanningTrackView scanning_track_view(const AudioTrack& track);
ScanningTrackView scanning_track_view(const SubtitleTrack& track);

// The whole result of a file whose probe failed; the error text unchanged.
FileErrorView file_error_view(std::string_view path, std::string_view error);

}  // namespace qb::media
