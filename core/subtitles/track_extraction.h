#pragma once
// Taking one subtitle track out of its video into a file of its own: with
// mkvextract for Matroska files, with ffmpeg otherwise. Every function runs
// on the calling thread and blocks until the tool has finished. The caller
// owns every file returned and deletes it when done; on failure no file is
// left behind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/media/media_model.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"

namespace qb::subtitles {

inline constexpr std::string_view no_extractor_error =
    "No extractor available: install MKVToolNix (preferred) or ffmpeg.";
inline constexpr std::string_view vobsub_pair_missing_error =
    "extractor reported success but the .idx/.sub pair wasn't written";
inline constexpr std::string_view vobsub_needs_mkvtoolnix_error =
    "VobSub subtitles can only be taken out with MKVToolNix: install MKVToolNix.";

// The source path as it is handed to a tool: absolute, so that no tool can
// read it as an option ("-…"), an option file ("@…") or a protocol ("x:…").
std::filesystem::path tool_source_path(const std::filesystem::path& source);

// True when the codec text, lower-cased, is exactly "vobsub", "dvd_subtitle"
// or "s_vobsub": a DVD picture track, taken out as an .idx/.sub pair.
bool is_vobsub_codec(std::string_view codec);

// "ass", "vtt" or "srt": the text format a track of this codec is written in.
std::string_view subtitle_file_extension(std::string_view codec);

// MKVToolNix counts only when mkvmerge, mkvextract and mkvpropedit were all
// found; ffmpeg only together with ffprobe.
bool has_mkvtoolnix(const tools::ToolPaths& tools);
bool has_ffmpeg(const tools::ToolPaths& tools);

// The tracks are SubtitleTracks of the probe: extraction reads their
// track_index (mkvextract's track id, ffmpeg's stream index), codec and
// is_image_based.

// Copies the track into `destination` (which may exist, empty). Returns the
// destination, or the error: no_extractor_error, the OS error when the tool
// can't run, or the tool's error output when it fails or is cancelled.
// mkvextract's exit code 1 only reports warnings and counts as success.
std::expected<std::filesystem::path, std::string> extract_subtitle_track(
    const std::filesystem::path& source, const media::SubtitleTrack& track, const std::filesystem::path& destination,
    const support::Cancel& cancel, const tools::ToolPaths& tools = tools::tool_paths());

// The same into a new private temporary file: ".sup" for a picture track,
// else "." + subtitle_file_extension(codec). For text and PGS tracks.
std::expected<std::filesystem::path, std::string> extract_track_to_temp(
    const std::filesystem::path& source, const media::SubtitleTrack& track, const support::Cancel& cancel,
    const tools::ToolPaths& tools = tools::tool_paths());

// A VobSub track into a new private .idx/.sub pair with the same stem;
// returns the .idx path. Only mkvextract writes the pair: a track of another
// container is first copied into a temporary Matroska file with ffmpeg.
// Without MKVToolNix the result is vobsub_needs_mkvtoolnix_error (or
// no_extractor_error when ffmpeg is missing too). A run that leaves either
// file missing or the .idx empty fails with vobsub_pair_missing_error.
std::expected<std::filesystem::path, std::string> extract_vobsub_pair(
    const std::filesystem::path& source, const media::SubtitleTrack& track, const support::Cancel& cancel,
    const tools::ToolPaths& tools = tools::tool_paths());

}  // namespace qb::subtitles
