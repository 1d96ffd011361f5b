#pragma once
// Taking several subtitle tracks of one file out at once: one mkvextract run
// for a Matroska file, else one extraction per track.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>

#include "core/subtitles/track_extraction.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"

namespace qb::subtitles {

// Track index → the file that holds that track. A track is in the map only
// when its file exists; whoever holds the map deletes the files with
// clear_extracted_files.
using ExtractedFiles = std::map<std::int64_t, std::filesystem::path>;

// Extracts the given text and PGS tracks (VobSub tracks go through
// extract_vobsub_pair) into private temporary files named as
// extract_track_to_temp names them. Never fails as a whole: a track that
// could not be extracted is absent from the map.
// - Matroska with MKVToolNix: one mkvextract run for all tracks; every file
//   that came out non-empty is kept, whatever the exit code (also after a
//   cancel); the others are deleted and not tried again.
// - When that run can't start (logged as WARN), or for other files: one
//   extract_track_to_temp per track, asking `cancel` before each.
ExtractedFiles extract_subtitle_batch(const std::filesystem::path& source, std::span<const media::SubtitleTrack> tracks,
                                      const support::Cancel& cancel,
                                      const tools::ToolPaths& tools = tools::tool_paths());

// Deletes every file of the map (ignoring failures) and empties it.
void clear_extracted_files(ExtractedFiles& files);

}  // namespace qb::subtitles
