#include "core/media/track_view.h"

#include <cmath>
#include <string>

#include "core/media/clock_text.h"
#include "core/media/codec_names.h"

namespace qb::media {

namespace {

using nlohmann::json;

json flags_object(const TrackFlags& flags) {
    json object = json::object();
    for (std::string_view name : track_flag_names) {
        object[std::string(name)] = track_flag(flags, name).value_or(false);
    }
    return object;
}

json evidence_array(const std::vector<std::string>& evidence) {
    json array = json::array();
    for (const std::string& sentence : evidence) array.push_back(sentence);
    return array;
}

// The language the view shows: the planned one when the plan sets one.
std::string shown_language(const TrackAnalysis& analysis, const std::string& own) {
    return analysis.planned_language.value_or(own);
}

// Keys shared by audio and subtitle views.
json common_view(const TrackAnalysis& analysis, const std::string& codec, double confidence,
                 const std::vector<std::string>& evidence, const std::string& language, std::int64_t track_index) {
    return json{
        {"action", analysis.remove ? "remove" : "keep"},
        {"codec", codec},
        {"codec_name", codec_display_name(codec)},
        {"confidence", json_float(confidence)},
        {"evidence", evidence_array(evidence)},
        {"flags", flags_object(analysis.flags)},
        {"language", shown_language(analysis, language)},
        {"name", analysis.planned_name},
        {"pending", analysis.pending},
        {"track_index", track_index},
    };
}

json audio_view(const TrackAnalysis& analysis, const AudioTrack& track) {
    json view = common_view(analysis, track.codec, track.confidence, track.evidence, track.language, track.track_index);
    view["channel_layout"] = track.channel_layout;
    view["channels"] = track.channels;
    view["duplicate_of"] = nullptr;
    view["is_image_based"] = false;
    view["label_conflict"] = false;
    view["scanned"] = true;
    view["selector"] = track_selector(track);
    view["split_differently"] = nullptr;
    view["suggested_language"] = nullptr;
    view["sync_offset_ms"] = 0;
    view["track_type"] = "audio";
    view["unread_because"] = nullptr;
    view["verdict"] = audio_kind_text(track.kind);
    view["verdict_from_label"] = false;
    view["wording_differences"] = json::array();
    return view;
}

json split_view(const SplitDifferently& split) {
    json times = json::array();
    for (std::int64_t time : split.times) times.push_back(clock_text(time));
    return json{{"compared", split.compared}, {"lines", split.lines}, {"times", times}};
}

json unread_because(const SubtitleTrack& track) {
    if (track.scanned) return nullptr;
    for (const std::string& sentence : track.evidence) {
        if (sentence == not_scanned_for_removal_evidence) return "removal";
    }
    return "setting";
}

json subtitle_view(const TrackAnalysis& analysis, const SubtitleTrack& track) {
    json view = common_view(analysis, track.codec, track.confidence, track.evidence, track.language, track.track_index);
    const std::string language = shown_language(analysis, track.language);
    view["channel_layout"] = nullptr;
    view["channels"] = nullptr;
    view["duplicate_of"] = track.duplicate_of ? json(*track.duplicate_of) : json(nullptr);
    view["is_image_based"] = track.is_image_based;
    view["label_conflict"] = track.label_conflict;
    view["scanned"] = track.scanned;
    view["selector"] = track_selector(track);
    view["split_differently"] = track.split_differently ? split_view(*track.split_differently) : json(nullptr);
    // A suggestion that only repeats the language shown says nothing.
    if (track.suggested_language && track.suggested_language->code != language) {
        view["suggested_language"] = json{{"code", track.suggested_language->code},
                                          {"confidence", json_float(track.suggested_language->confidence)}};
    } else {
        view["suggested_language"] = nullptr;
    }
    view["sync_offset_ms"] = track.sync_offset_ms;
    view["track_type"] = "subtitle";
    view["unread_because"] = unread_because(track);
    view["verdict"] = subtitle_kind_text(track.kind);
    view["verdict_from_label"] = !track.scanned && track.confidence > 0.0;
    json differences = json::array();
    for (const WordingDifference& difference : track.wording_differences) {
        differences.push_back(json{
            {"copy", difference.copy}, {"original", difference.original}, {"time", clock_text(difference.time_ms)}});
    }
    view["wording_differences"] = std::move(differences);
    return view;
}

}  // namespace

json json_float(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

json track_view(const TrackAnalysis& analysis) {
    if (const auto* audio = std::get_if<AudioTrack>(&analysis.track)) {
        return audio_view(analysis, *audio);
    }
    return subtitle_view(analysis, std::get<SubtitleTrack>(analysis.track));
}

json scanning_track_view(std::string_view track_type, std::int64_t track_index, std::string_view language,
                         std::string_view codec, std::string_view name, std::optional<std::int64_t> channels,
                         std::optional<std::string_view> channel_layout) {
    return json{
        {"channel_layout", channel_layout ? json(*channel_layout) : json(nullptr)},
        {"channels", channels ? json(*channels) : json(nullptr)},
        {"codec", codec},
        {"codec_name", codec_display_name(codec)},
        {"language", language},
        {"name", name},
        {"scanning", true},
        {"track_index", track_index},
        {"track_type", track_type},
    };
}

json scanning_track_view(const AudioTrack& track) {
    return scanning_track_view("audio", track.track_index, track.language, track.codec, track.name, track.channels,
                               track.channel_layout);
}

json scanning_track_view(const SubtitleTrack& track) {
    return scanning_track_view("subtitle", track.track_index, track.language, track.codec, track.name, std::nullopt,
                               std::nullopt);
}

json file_error_view(std::string_view path, std::string_view error) {
    return json{{"analyzing", false}, {"error", error}, {"path", path}, {"type", "file"}};
}

}  // namespace qb::media
