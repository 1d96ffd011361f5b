#pragma once
// Rules that judge a subtitle track by its neighbours of the same language:
// SDH by line-for-line agreement, SDH and full by cue counts, forced tracks
// that are only part of the dialogue, and labels that contradict contents.
// Every rule leaves a user's own verdict (confidence 1.0) alone.

#include <cstddef>
#include <string>
#include <vector>

#include "core/classify/cue_alignment.h"
#include "core/media/media_model.h"

namespace qb::classify {

inline constexpr std::string_view agreement_sdh_prefix = "matches track ";

// A verdict decided for one track, applied once all of a stage's verdicts
// are known.
struct CollectedVerdict {
    std::size_t position = 0;
    double confidence = 0.0;
    std::string line;
};

// The eligible tracks of one language (by language_key) that are not
// commentary, grouped into clusters of tracks that agree strongly.
struct LanguageClusters {
    std::string key;
    std::vector<std::size_t> members;
    // Each cluster lists its tracks in the order they joined.
    std::vector<std::vector<std::size_t>> clusters;
    // The first of the clusters with the most tracks.
    std::size_t largest = 0;
};

// A user's own verdict, which no automatic rule changes.
bool is_user_verdict(const media::SubtitleTrack& track);

// compared > 7 and similar / compared ≥ 0.75.
bool is_strong_pair(const PairAgreement& agreement);

// The languages with at least two members, in order of first appearance.
std::vector<LanguageClusters> language_clusters(const std::vector<media::SubtitleTrack>& tracks,
                                                const std::vector<PairAgreement>& agreements);

// The busiest track of an agreeing cluster, when clearly busier than the
// leanest, reads as SDH.
std::vector<CollectedVerdict> sdh_by_agreement(const std::vector<media::SubtitleTrack>& tracks,
                                               const std::vector<LanguageClusters>& languages);
void apply_sdh_by_agreement(std::vector<media::SubtitleTrack>& tracks, const std::vector<CollectedVerdict>& verdicts);

// In each group of read tracks of one stored language and kind of storage,
// the busiest becomes SDH and the leanest full, unless already fairly sure.
void sdh_by_cue_counts(std::vector<media::SubtitleTrack>& tracks);

// A track labelled forced but read as full, beside a track of the same
// language with at least twice as many cues, is only the foreign or
// on-screen part.
void forced_part_of_dialogue(std::vector<media::SubtitleTrack>& tracks);

// Recomputes every track's label_conflict, with a line when it is set.
void mark_label_conflicts(std::vector<media::SubtitleTrack>& tracks);

}  // namespace qb::classify
