#pragma once
// Commentary tracks found by comparing a file's subtitle tracks: a track
// that shows different words at the same moments as its agreeing
// neighbours, or one that names the cast and crew by their real names.

#include <string_view>
#include <vector>

#include "core/classify/track_relations.h"
#include "core/media/credits.h"

namespace qb::classify {

inline constexpr std::string_view script_commentary_prefix = "compared with track ";
inline constexpr std::string_view names_commentary_prefix = "names the cast and crew";

// Members outside the largest cluster that disagree with every track of it.
std::vector<CollectedVerdict> commentary_by_script(const std::vector<media::SubtitleTrack>& tracks,
                                                   const std::vector<PairAgreement>& agreements,
                                                   const std::vector<LanguageClusters>& languages);
void apply_commentary_by_script(std::vector<media::SubtitleTrack>& tracks,
                                const std::vector<CollectedVerdict>& verdicts);

// Full or SDH tracks that agree with no other track and name at least two
// credited people often enough become commentary, while the language keeps
// another full or SDH track. The credits are read only when there is a
// candidate.
void commentary_by_names(std::vector<media::SubtitleTrack>& tracks, const std::vector<PairAgreement>& agreements,
                         media::CreditsSource& credits);

}  // namespace qb::classify
