#pragma once
// Reading what one subtitle track of a video says: its file taken out of
// the video (or handed over, already taken out), parsed as text or decoded
// as pictures with a sample read by OCR, then judged by the content verdict.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/media/media_model.h"
#include "core/subtitles/track_extraction.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"

namespace qb::classify {

// A picture track's file kept after its sampled OCR worked, for the
// comparison of the file's tracks to read more of it: a PGS .sup file, or a
// VobSub pair named by its .idx (the .sub lies beside it).
struct ExtractedTrackFile {
    enum class Form { Single, VobSubPair };
    std::filesystem::path path{};
    Form form = Form::Single;

    bool operator==(const ExtractedTrackFile&) const = default;
};

// Kept files by track_index. Whoever holds the map deletes them with
// remove_extracted_files.
using KeptTrackFiles = std::map<std::int64_t, ExtractedTrackFile>;

// Pictures read by OCR per track at scan time.
inline constexpr std::size_t scan_ocr_sample = 100;

// Reads the track's contents into its cues (one evidence sentence when the
// reading failed or OCR was involved), then sets its verdict with
// subtitle_content_verdict. Never fails. A file it took out or was handed is
// deleted before it returns, unless it is a picture track's file with OCR
// text, which goes into `kept`.
void scan_subtitle_content(const std::filesystem::path& video, std::int64_t duration_ms, media::SubtitleTrack& track,
                           const tools::ToolPaths& tools, const support::Cancel& cancel,
                           std::optional<std::filesystem::path> pre_extracted, KeptTrackFiles& kept);

// Deletes every kept file (both files of a VobSub pair), ignoring failures,
// and empties the map.
void remove_extracted_files(KeptTrackFiles& kept);

// The .sub path beside a VobSub .idx path.
std::filesystem::path vobsub_sub_path(const std::filesystem::path& idx);

}  // namespace qb::classify
