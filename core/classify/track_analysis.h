#pragma once
// The rest of one file's classification after the label pass: reading the
// chosen subtitle tracks, comparing the subtitle tracks with each other,
// the audio verdicts and the track plan. Also the re-reading of one
// subtitle track on request.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/classify/label_pass.h"
#include "core/media/credits.h"
#include "core/media/track_plan.h"
#include "core/support/cancel.h"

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
                            const support::Cancel& cancel, media::CreditsSource& credits);

// Reads the subtitle tracks at these positions of probed.subtitle_tracks, in
// order, each from its file in `extracted` when it has one, then compares
// all the file's subtitle tracks with each other. Stops reading further
// tracks once `cancel` answers true. Every file of `extracted` and every
// picture file kept for the comparison is deleted before this returns, also
// when it ends by an exception.
void read_and_compare_subtitles(media::ProbedFile& probed, std::span<const std::size_t> positions,
                                subtitles::ExtractedFiles extracted, const tools::ToolPaths& tools,
                                const support::Cancel& cancel, media::CreditsSource& credits);

// Reads every subtitle track whose contents were never read (scanned false),
// whatever its language: each has its evidence started afresh and is marked
// read for good; the ones that are not VobSub are taken out together first.
// Then compares all the file's subtitle tracks again. Audio verdicts are
// left alone and nothing is cancelled. Returns how many tracks were read;
// with none, no tool runs and nothing changes.
std::size_t read_unscanned_subtitles(media::ProbedFile& probed, const tools::ToolPaths& tools,
                                     media::CreditsSource& credits);

// Reads the subtitle track with this track_index again (its evidence
// started afresh) and compares the file's subtitle tracks again. False,
// with nothing changed, when the file has no such subtitle track.
bool rescan_subtitle_track(media::ProbedFile& probed, std::int64_t track_index, const tools::ToolPaths& tools,
                           media::CreditsSource& credits);

}  // namespace qb::classify
