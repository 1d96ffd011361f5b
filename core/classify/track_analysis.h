#pragma once
// The rest of one file's classification after the label pass: reading the
// chosen subtitle tracks, comparing the subtitle tracks with each other,
// the audio verdicts and the track plan. Also the re-reading of one
// subtitle track on request.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/classify/label_pass.h"
#include "core/media/track_plan.h"
#include "core/metadata/credits.h"

namespace qb::classify {

struct AnalysedFile {
    media::ProbedFile probed;
    std::vector<media::TrackAnalysis> plan;
};

// Takes the job over. Stops reading further tracks once `cancel` answers
// true, but still deletes every temporary file of the job, gives the audio
// verdicts and plans the tracks. Never fails.
AnalysedFile analyze_tracks(ClassifyJob job, std::string_view preferred_language,
                            const media::TrackPlanOptions& options, const tools::ToolPaths& tools,
                            const subtitles::CancelCheck& cancel, metadata::CreditsSource& credits);

// Reads the subtitle track with this track_index again (its evidence
// started afresh) and compares the file's subtitle tracks again. False,
// with nothing changed, when the file has no such subtitle track.
bool rescan_subtitle_track(media::ProbedFile& probed, std::int64_t track_index, const tools::ToolPaths& tools,
                           metadata::CreditsSource& credits);

}  // namespace qb::classify
