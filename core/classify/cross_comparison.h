#pragma once
// Comparing a file's subtitle tracks with each other, in a fixed order of
// stages: copies, OCR of blank matched picture cues, SDH by agreement and
// commentary by a different script, commentary by names, SDH and full by
// cue counts, forced tracks that are part of the dialogue, label conflicts.
// A rerun on the same tracks replaces the lines of the previous run rather
// than adding to them, and never changes a user's own verdict.

#include <vector>

#include "core/classify/cue_alignment.h"
#include "core/classify/subtitle_content_scan.h"
#include "core/media/credits.h"
#include "core/subtitles/track_extraction.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"

namespace qb::classify {

void cross_compare_subtitles(std::vector<media::SubtitleTrack>& tracks, const KeptTrackFiles& kept,
                             const tools::ToolPaths& tools, const support::Cancel& cancel,
                             media::CreditsSource& credits);

// Reads by OCR the blank cues of kept picture tracks that the
// timing sample matches against another track's cues; (track_index, cue
// index) → text. Asks `cancel` before each track.
ExtraCueTexts read_blank_matched_cues(const std::vector<media::SubtitleTrack>& tracks, const KeptTrackFiles& kept,
                                      const std::filesystem::path& tesseract, const support::Cancel& cancel);

}  // namespace qb::classify
