#pragma once
// Reading a VobSub pair at scan time: every index entry becomes a cue, and a
// sample of at most 100 pictures is read with Tesseract so the classifier
// has some text to judge.

#include <filesystem>
#include <vector>

#include "core/media/media_model.h"
#include "core/media/subtitle_cue.h"
#include "core/subtitles/tesseract_runner.h"
#include "core/subtitles/vobsub_decoder.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"

namespace qb::subtitles {

// Pictures read per track at scan time.
inline constexpr std::size_t vobsub_scan_sample_size = 100;
// How long the last cue lasts, which no later entry ends.
inline constexpr std::int64_t vobsub_last_cue_ms = 3000;

// One cue per entry, in index order, with empty text: from the entry's time
// to the next entry's time (the last one lasts vobsub_last_cue_ms).
std::vector<media::SubtitleCue> vobsub_cues_from_index(const std::vector<VobSubIndexEntry>& entries);

// Reads the pair into the track: replaces its cues (texts from OCR for the
// sampled cues), sets has_ocr_text, and appends one evidence sentence saying
// what was done ("OCR sampled {} of {} cues", "OCR unavailable: classified on
// timing alone", or "could not read VobSub pair: {}", which leaves the cues
// as they were). Never fails; decoding runs under the untrusted-input guard.
void ocr_vobsub_pair(media::SubtitleTrack& track, const std::filesystem::path& idx_path,
                     const std::filesystem::path& sub_path, const tools::ToolPaths& tools,
                     const support::Cancel& cancel);

}  // namespace qb::subtitles
