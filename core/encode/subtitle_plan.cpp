/*
 * Decides what happens to each subtitle of an encode by first building one plan: the tracks to
 * write as streams and at most one to burn into the picture. The burn-in refusal and the container
 * choice both derive from that plan, so they agree with each other about which track is burnt.
 * Default flags are worked out last, from the kept tracks and external files in output order.
 * Plans hold references into the caller's track list, which must outlive them and stay unmoved.
 */
#include "core/encode/subtitle_plan.h"

#include <algorithm>

namespace qb::encode {

namespace {

bool is_forced_kind(media::SubtitleKind kind) {
    return kind == media::SubtitleKind::ForeignLanguage || kind == media::SubtitleKind::OnScreenText ||
           kind == media::SubtitleKind::OnScreenSdhText;
}

}  // namespace

const media::SubtitleTrack* subtitle_of(const media::TrackAnalysis& analysis) {
    return std::get_if<media::SubtitleTrack>(&analysis.track);
}

// Pending wins over removal: a pending track counts as kept even when it is marked for removal.
bool is_kept(const media::TrackAnalysis& analysis) { return analysis.pending || !analysis.remove; }

std::optional<TrackRef> pick_burn_in_track(const std::vector<TrackRef>& entries, BurnIn choice) {
    for (const auto& entry : entries) {
        const auto& analysis = entry.get();
        // A pending track may stay in the plan's kept list, yet it can't be chosen for burning in.
        if (analysis.remove || analysis.pending) continue;
        if (choice == BurnIn::First) return entry;
        if (choice == BurnIn::Foreign) {
            const auto* sub = subtitle_of(analysis);
            if (sub != nullptr && sub->kind == media::SubtitleKind::ForeignLanguage) return entry;
            continue;
        }
        // Any choice other than first or foreign ends the search with no track.
        return std::nullopt;
    }
    return std::nullopt;
}

SubtitlePlan plan_subtitles(const std::vector<media::TrackAnalysis>& tracks, const EncodeSettings& settings,
                            const EncodeOptions& options) {
    SubtitlePlan plan;
    for (const auto& analysis : tracks) {
        const auto* sub = subtitle_of(analysis);
        if (sub == nullptr || !is_kept(analysis)) continue;
        // This filter runs before the burn-in choice, so with forced-only set, "first" means the
        // first forced track rather than the first subtitle in the file.
        if (settings.sub_forced_only && !is_forced_kind(sub->kind)) continue;
        plan.kept.emplace_back(analysis);
    }
    const BurnIn burn_in = options.sub_burn_in;
    // A copied video stream isn't decoded, so nothing can be drawn on it; the track that would
    // have been burnt stays in `kept` as an ordinary stream.
    if (burn_in == BurnIn::None || options.encoder == VideoEncoder::Copy) return plan;
    const auto chosen = pick_burn_in_track(plan.kept, burn_in);
    if (!chosen) return plan;
    const auto index = subtitle_of(chosen->get())->track_index;
    for (const auto& entry : plan.kept) {
        if (subtitle_of(entry.get())->track_index == index) {
            plan.burn_in = entry;
            break;
        }
    }
    // Removes the burnt track so that it isn't also written as a stream. The burn-in reference
    // stays valid because it points at the caller's analysis, not at an element of this vector.
    std::erase_if(plan.kept, [index](const TrackRef& entry) { return subtitle_of(entry.get())->track_index == index; });
    return plan;
}

std::optional<std::string> burn_in_refusal(const std::vector<media::TrackAnalysis>& tracks,
                                           const EncodeSettings& settings) {
    const auto plan = plan_subtitles(tracks, settings, read_encode_options(settings));
    if (!plan.burn_in) return std::nullopt;
    const auto& track = *subtitle_of(plan.burn_in->get());
    if (!track.is_image_based) return std::nullopt;
    // Re-timing only selects the message: a picture track is refused either way, and a re-timed
    // text track has already passed above.
    if (track.sync_offset_ms != 0) return std::string(retimed_picture_burn_in_text);
    return std::string(picture_burn_in_text);
}

ResolvedContainer resolve_output_container(const EncodeSettings& settings,
                                           const std::vector<media::TrackAnalysis>& tracks,
                                           const std::vector<ExternalSubtitleFile>& external) {
    ResolvedContainer result{settings, std::nullopt};
    const EncodeOptions options = read_encode_options(settings);
    if (options.container != Container::Mp4) return result;
    const auto plan = plan_subtitles(tracks, settings, options);
    // Looks only at `kept`, so a picture track chosen for burn-in doesn't force MKV by itself,
    // while a pending picture track does.
    bool pictures =
        std::ranges::any_of(plan.kept, [](const TrackRef& e) { return subtitle_of(e.get())->is_image_based; });
    pictures =
        pictures || std::ranges::any_of(external, [](const auto& f) { return is_picture_subtitle_file(f.path); });
    if (pictures) {
        // Changes only the returned copy, so callers must go on with `result.settings`, not the
        // settings they passed in.
        result.settings.container = "mkv";
        result.note =
            "Written as MKV: MP4 can't hold this file's picture-based subtitles (PGS or VobSub). Remove them in "
            "Organise, or convert them to text there, to keep it MP4.";
    }
    return result;
}

std::vector<bool> subtitle_default_flags(const std::vector<TrackRef>& kept,
                                         const std::vector<ExternalSubtitleFile>& written_external,
                                         DefaultSubtitle choice, std::string_view preferred_language) {
    struct Item {
        std::string language;
        bool flag;
    };
    std::vector<Item> items;
    for (const auto& entry : kept) {
        const auto& analysis = entry.get();
        // Skipped tracks take no slot, so positions count only the streams that get metadata. A
        // pending track, two ready ones and one external file give three flags, the first
        // belonging to the first ready track.
        if (analysis.pending) continue;
        // A planned language replaces the track's own, so the preferred-language match below sees
        // what the output will be labelled with.
        items.push_back(
            {analysis.planned_language.value_or(subtitle_of(analysis)->language), analysis.flags.is_default});
    }
    for (const auto& file : written_external) items.push_back({file.language, file.flags.is_default});
    std::vector<bool> flags;
    for (const auto& item : items) flags.push_back(item.flag);
    switch (choice) {
    case DefaultSubtitle::None: std::fill(flags.begin(), flags.end(), false); break;
    case DefaultSubtitle::FirstKept:
        for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = i == 0;
        break;
    case DefaultSubtitle::Preferred:
        // Only the first match becomes the default: jpn, eng, eng with eng preferred gives false,
        // true, false. With no match the flags stay as the tracks had them, which may leave
        // several set or none.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].language == preferred_language) {
                for (std::size_t j = 0; j < flags.size(); ++j) flags[j] = j == i;
                break;
            }
        }
        break;
    case DefaultSubtitle::Other: break;  // the flags the tracks have
    }
    return flags;
}

}  // namespace qb::encode
