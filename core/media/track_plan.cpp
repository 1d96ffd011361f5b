/*
 * Decides title, language, flags, removal and pending state for the audio and subtitle tracks of
 * one file, and derives from such a decision what a write carries. plan_tracks first gathers what
 * depends on the whole file (the default subtitle, the programme tracks per language), then plans
 * each track by itself, then thins out subtitles that share language and kind, and settles the
 * pending state last because it depends on the final removals. Audio entries come before subtitle
 * entries in the plan, and later steps rely on that boundary. The functions on a finished entry
 * read remove and pending together: a marked track leaves the file only once it is no longer
 * pending.
 */
#include "core/media/track_plan.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/media/languages.h"
#include "core/support/pattern.h"

namespace qb::media {

namespace {

const support::LazyPattern atmos_pattern{"(?i)atmos"};

bool contains(std::span<const std::int64_t> indices, std::int64_t index) {
    return std::ranges::find(indices, index) != indices.end();
}

// The track's own language or the language read from its text is the
// preferred one.
bool speaks(const SubtitleTrack& track, std::string_view language) {
    return track.language == language || (track.suggested_language && track.suggested_language->code == language);
}

// Position (among the file's subtitle tracks) of the default subtitle, or
// none when no track qualifies.
std::optional<std::size_t> choose_default_subtitle(const ProbedFile& file, std::string_view preferred_language,
                                                   const TrackPlanOptions& options,
                                                   std::span<const std::int64_t> excluded) {
    // Both lists hold positions in subtitle_tracks, not track_index values. Kinds other than Full
    // and Sdh enter neither list, so they can't become the default.
    std::vector<std::size_t> full;
    std::vector<std::size_t> sdh;
    for (std::size_t position = 0; position < file.subtitle_tracks.size(); ++position) {
        const SubtitleTrack& track = file.subtitle_tracks[position];
        if (!speaks(track, preferred_language) || track.duplicate_of || contains(excluded, track.track_index)) {
            continue;
        }
        if (track.kind == SubtitleKind::Full) full.push_back(position);
        if (track.kind == SubtitleKind::Sdh) sdh.push_back(position);
    }
    const std::vector<std::size_t>& first = options.prefer_sdh_over_full ? sdh : full;
    const std::vector<std::size_t>& second = options.prefer_sdh_over_full ? full : sdh;
    // The second list counts only when the first is empty, so confidence is never weighed across
    // the two kinds: with prefer_sdh_over_full off, a full track at 0.5 wins over an SDH track at
    // 0.9.
    const std::vector<std::size_t>& searched = first.empty() ? second : first;
    if (searched.empty()) return std::nullopt;
    // A later track wins only with a strictly greater confidence.
    std::size_t chosen = searched.front();
    for (std::size_t position : searched) {
        if (file.subtitle_tracks[position].confidence > file.subtitle_tracks[chosen].confidence) {
            chosen = position;
        }
    }
    return chosen;
}

// The order of the checks decides the title. Descriptive and commentary tracks keep their own name
// even when they are Atmos, and Atmos comes before the channel layout, so two Atmos tracks in one
// language get the same title.
std::string audio_title(const AudioTrack& track, const std::unordered_map<std::string, std::size_t>& programme_tracks) {
    if (track.kind == AudioKind::Descriptive) {
        return track.name.empty() ? "Descriptive Audio" : track.name;
    }
    if (track.kind == AudioKind::Commentary) {
        return track.name.empty() ? "Commentary" : track.name;
    }
    // The word may stand in either text; the space between them prevents a match made of the end
    // of one and the start of the other.
    if (atmos_pattern->is_match(track.codec + " " + track.channel_layout)) return "Dolby Atmos";
    // Two programme tracks in one language are told apart by their layout.
    if (track.kind == AudioKind::Main || track.kind == AudioKind::Alternate) {
        // With two "eng" programme tracks laid out as "5.1" and "stereo", these become the titles;
        // a lone "eng" track keeps its own name. A track without a layout keeps its name too.
        const auto count = programme_tracks.find(track.language);
        if (count != programme_tracks.end() && count->second >= 2 && !track.channel_layout.empty()) {
            return track.channel_layout;
        }
    }
    return track.name;
}

// Full and unknown tracks get an empty title, which drops the name they had. A commentary track's
// name is kept only when the track is inside the file; an attached one gets the plain word.
std::string subtitle_title(const SubtitleTrack& track) {
    switch (track.kind) {
    case SubtitleKind::Sdh: return "SDH";
    case SubtitleKind::ForeignLanguage: return "Foreign Language";
    case SubtitleKind::OnScreenText: return "On-Screen Text";
    case SubtitleKind::OnScreenSdhText: return "On-Screen SDH Text";
    case SubtitleKind::Commentary: return track.name.empty() || track.is_external ? "Commentary" : track.name;
    case SubtitleKind::Full:
    case SubtitleKind::Unknown: return "";
    }
    return "";
}

bool is_forced_kind(SubtitleKind kind) {
    return kind == SubtitleKind::ForeignLanguage || kind == SubtitleKind::OnScreenText ||
           kind == SubtitleKind::OnScreenSdhText;
}

TrackAnalysis plan_audio(const AudioTrack& track, std::string_view preferred_language, const TrackPlanOptions& options,
                         const std::unordered_map<std::string, std::size_t>& programme_tracks) {
    TrackAnalysis analysis;
    analysis.planned_name = audio_title(track, programme_tracks);
    // Every main track is flagged default, so a file with several main tracks gets several
    // defaults. The original flag is taken over from the track, since its kind says nothing about
    // it.
    analysis.flags = {
        .is_default = track.kind == AudioKind::Main,
        .forced = false,
        .hearing_impaired = false,
        .visual_impaired = track.kind == AudioKind::Descriptive,
        .commentary = track.kind == AudioKind::Commentary,
        .original = track.flags.original,
    };
    // Main, descriptive and unknown tracks are never removed by the plan.
    if (track.kind == AudioKind::Commentary) {
        analysis.remove = options.remove_commentary;
    } else if (track.kind == AudioKind::Alternate) {
        // With remove_alternate_audio on, the language doesn't matter. Otherwise only the track's
        // label is compared; audio has no counterpart here to the language read from a subtitle's
        // text.
        analysis.remove =
            options.remove_alternate_audio || (options.remove_other_languages && track.language != preferred_language);
    }
    analysis.track = track;
    return analysis;
}

// Plans one subtitle track; `review` is set when its removal as a duplicate
// must wait for the user (it may be the better copy).
TrackAnalysis plan_subtitle(const SubtitleTrack& track, bool is_default, std::string_view preferred_language,
                            const TrackPlanOptions& options, bool& review) {
    const bool commentary = track.kind == SubtitleKind::Commentary;
    TrackAnalysis analysis;
    analysis.planned_name = subtitle_title(track);
    analysis.flags = {
        .is_default = is_default,
        .forced = is_forced_kind(track.kind),
        .hearing_impaired = track.kind == SubtitleKind::Sdh || track.kind == SubtitleKind::OnScreenSdhText ||
                            (commentary && track.sdh_text),
        .visual_impaired = false,
        .commentary = commentary,
        .original = track.flags.original,
    };
    // 1. Commentary goes with the commentary switch.
    if (commentary && options.remove_commentary) analysis.remove = true;
    // 2. Other languages; commentary never goes for its language.
    if (!commentary && options.remove_other_languages && !speaks(track, preferred_language)) {
        analysis.remove = true;
    }
    // 3. Duplicates; one that words or splits things differently is held.
    if (options.remove_duplicate_subtitles && track.duplicate_of) {
        const bool differs = !track.wording_differences.empty() || track.split_differently;
        // Must run before remove is set below: a track already leaving under rule 1 or 2 goes
        // whichever copy is better, so its differences raise no question.
        if (differs && !analysis.remove) review = true;
        analysis.remove = true;
    }
    analysis.planned_language = proposed_language(track, preferred_language);
    analysis.track = track;
    return analysis;
}

// Lets a language and kind pair serve as an unordered_map key. Pairs that collide are still told
// apart by comparing the pairs themselves.
struct LanguageKindHash {
    std::size_t operator()(const std::pair<std::string, SubtitleKind>& key) const {
        return std::hash<std::string>{}(key.first) * 31 + static_cast<std::size_t>(key.second);
    }
};

// Of the kept subtitles sharing their own language label and kind, keeps the
// first with the strictly greatest confidence. Flags are left as planned.
void keep_one_subtitle_per_language(std::vector<TrackAnalysis>& plan, std::size_t first_subtitle) {
    std::unordered_map<std::pair<std::string, SubtitleKind>, std::vector<std::size_t>, LanguageKindHash> groups;
    // Group members in plan order, so "first" is well defined whatever the
    // map's iteration order.
    for (std::size_t i = first_subtitle; i < plan.size(); ++i) {
        // A subtitle already marked for removal, even one held for review, neither competes nor
        // wins, so it can't push out a track that stays.
        if (plan[i].remove) continue;
        const auto& track = std::get<SubtitleTrack>(plan[i].track);
        // Groups by the label, not by the language read from the text: a track labelled "fre" that
        // reads as "eng" stays among the "fre" ones.
        groups[{track.language, track.kind}].push_back(i);
    }
    for (const auto& [key, members] : groups) {
        if (members.size() < 2) continue;
        std::size_t kept = members.front();
        // Confidences 0.7, 0.9 and 0.9 keep the second track: it beats the first, and the third
        // only ties with it.
        for (std::size_t i : members) {
            if (std::get<SubtitleTrack>(plan[i].track).confidence >
                std::get<SubtitleTrack>(plan[kept].track).confidence) {
                kept = i;
            }
        }
        for (std::size_t i : members) {
            if (i != kept) plan[i].remove = true;
        }
    }
}

// A confidence that is not a number is never below the threshold.
bool below(double confidence, const TrackPlanOptions& options) { return options.confidence_threshold > confidence; }

// Expects the final remove value, so it runs after all removal rules. A duplicate whose wording
// differs returns false here as well; its wait comes from the review mark that plan_tracks
// combines with this result.
bool subtitle_pending(const TrackAnalysis& analysis, const TrackPlanOptions& options) {
    const auto& track = std::get<SubtitleTrack>(analysis.track);
    // 1. A duplicate or an unread track that goes anyway needs no decision.
    if (analysis.remove && (track.duplicate_of || !track.scanned)) return false;
    // 2. The label and the contents disagree.
    if (track.label_conflict) return true;
    // 3. Not sure enough.
    return below(track.confidence, options);
}

// The member behind a flag name, const or not with `flags`.
template <class Flags>
auto* flag_field(Flags& flags, std::string_view name) {
    // The pointer type follows Flags: bool* for writable flags, const bool* for const ones. It
    // stays null when no page name matches.
    decltype(&flags.is_default) field = nullptr;
    for (const TrackFlagSpelling& flag : track_flag_spellings) {
        if (flag.page_name == name) field = &(flags.*flag.member);
    }
    return field;
}

}  // namespace

// The pointer leads into the caller's flags, so writing through it changes them, and it is valid
// only as long as they are. Check for null before use.
bool* find_track_flag(TrackFlags& flags, std::string_view name) { return flag_field(flags, name); }

std::optional<std::string> proposed_language(const SubtitleTrack& track, std::string_view preferred_language) {
    if (!track.suggested_language) return std::nullopt;
    const std::string& read = track.suggested_language->code;
    if (read == track.language || !find_language(read)) return std::nullopt;
    // For a label "fre" and a text read as "eng", the result is "eng" when that is preferred and
    // none when "ger" is. A missing label takes any language that find_language knows.
    if (language_label_is_missing(track.language) || read == preferred_language) return read;
    return std::nullopt;
}

std::optional<bool> track_flag(const TrackFlags& flags, std::string_view name) {
    const bool* flag = flag_field(flags, name);
    if (flag == nullptr) return std::nullopt;
    return *flag;
}

WrittenFields written_fields(const TrackAnalysis& analysis) {
    // An empty language becomes none here, which keeps the rule that a present language is never
    // empty.
    const auto planned_language = [&]() -> std::optional<std::string> {
        if (analysis.planned_language && !analysis.planned_language->empty()) return analysis.planned_language;
        return std::nullopt;
    };
    WrittenFields fields{.flags = analysis.flags};
    // The planned flags are copied along, but written is still all false, so no flag counts as
    // written for a track that leaves.
    if (analysis.remove && !analysis.pending) return fields;
    if (!analysis.pending) {
        fields.name = analysis.planned_name;
        fields.language = planned_language();
        fields.written = all_track_flags;
        return fields;
    }
    const OwnEdits& own = analysis.own_edits;
    // Reached only while pending, whether or not removal is suggested. The plan's own title and
    // language are held back until the user decides; only the fields they set pass.
    if (own.name) fields.name = analysis.planned_name;
    if (own.language) fields.language = planned_language();
    fields.written = own.flags;
    return fields;
}

std::vector<std::string> own_edit_fields(const TrackAnalysis& analysis) {
    std::vector<std::string> fields;
    if (analysis.own_edits.name) fields.emplace_back("name");
    if (analysis.own_edits.language) fields.emplace_back("language");
    for (const auto name : track_flag_names) {
        // Asks whether the user set the flag, not what it was set to, so a flag they cleared is
        // listed too. The names come from the flag table, so the lookup always succeeds.
        if (track_flag(analysis.own_edits.flags, name).value_or(false)) fields.push_back("flag:" + std::string(name));
    }
    return fields;
}

std::vector<std::string> unwritten_own_edits(const TrackAnalysis& analysis) {
    if (!analysis.remove || analysis.pending) return {};
    auto fields = own_edit_fields(analysis);
    // Setting the commentary flag is what removed the track.
    if (analysis.flags.commentary) std::erase(fields, "flag:commentary");
    return fields;
}

std::vector<TrackAnalysis> plan_tracks(const ProbedFile& file, std::string_view preferred_language,
                                       const TrackPlanOptions& options, std::span<const std::int64_t> excluded) {
    // An excluded track only loses its chance to be the default; it is still planned like the
    // others.
    const std::optional<std::size_t> default_subtitle =
        choose_default_subtitle(file, preferred_language, options, excluded);

    // Counted before any title is made, because the first track's title depends on whether a
    // second one follows. Tracks that the plan goes on to remove count as well.
    std::unordered_map<std::string, std::size_t> programme_tracks;
    for (const AudioTrack& track : file.audio_tracks) {
        if (track.kind == AudioKind::Main || track.kind == AudioKind::Alternate) {
            ++programme_tracks[track.language];
        }
    }

    std::vector<TrackAnalysis> plan;
    plan.reserve(file.audio_tracks.size() + file.subtitle_tracks.size());
    for (const AudioTrack& track : file.audio_tracks) {
        plan.push_back(plan_audio(track, preferred_language, options, programme_tracks));
    }
    const std::size_t first_subtitle = plan.size();
    // Indexed by subtitle position, not plan index: with two audio tracks, plan[3] belongs to
    // review[1].
    std::vector<bool> review(file.subtitle_tracks.size(), false);
    for (std::size_t position = 0; position < file.subtitle_tracks.size(); ++position) {
        bool held = false;
        // An empty default_subtitle equals no position, so without a qualifying track no subtitle
        // is flagged default.
        plan.push_back(plan_subtitle(file.subtitle_tracks[position], default_subtitle == position, preferred_language,
                                     options, held));
        review[position] = held;
    }

    // Needs every subtitle planned first, since it compares only those the other rules keep.
    if (options.keep_only_one_subtitle_per_language) {
        keep_one_subtitle_per_language(plan, first_subtitle);
    }

    for (std::size_t i = 0; i < plan.size(); ++i) {
        TrackAnalysis& analysis = plan[i];
        if (i >= first_subtitle) {
            analysis.pending = review[i - first_subtitle] || subtitle_pending(analysis, options);
        } else {
            // Audio waits on confidence alone: an unsure commentary track stays pending even when
            // it is marked for removal.
            analysis.pending = below(std::get<AudioTrack>(analysis.track).confidence, options);
        }
    }
    return plan;
}

}  // namespace qb::media
