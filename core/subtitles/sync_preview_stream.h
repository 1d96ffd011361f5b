#pragma once
// The moving picture of the subtitle sync view: a stretch of a video encoded
// on the fly by ffmpeg into a small fragmented MP4 (H.264 Main 3.1, 480
// lines, stereo AAC when the film has sound) and handed on read by read, so
// the page can play it while it is still being made.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/support/cancel.h"

namespace qb::subtitles {

// The media type the page plays the stream under; it names what
// sync_preview_args makes ffmpeg write: H.264 Constrained Baseline at level
// 3.1 (the "ultrafast" preset uses no CABAC and no B-frames, which is what
// that profile allows) and AAC-LC.
inline constexpr std::string_view sync_preview_mime_with_sound = "video/mp4; codecs=\"avc1.42C01F, mp4a.40.2\"";
inline constexpr std::string_view sync_preview_mime_silent = "video/mp4; codecs=\"avc1.42C01F\"";

// Largest piece handed on at once.
inline constexpr std::size_t sync_preview_chunk_bytes = 65536;

// Milliseconds as seconds with exactly three decimals ("1.500"); negative
// values count as 0.
std::string sync_seconds_text(std::int64_t ms);

// How long a preview stretch asked for as `len_ms` lasts: held to 1 s .. 5 min.
std::int64_t sync_preview_length_ms(std::int64_t len_ms);

// ffmpeg's arguments (without the program) for the stretch that starts at
// `start_ms` (negative counts as 0) and lasts `len_ms` (held to 1 s .. 5 min),
// with the input stream `audio_stream` as sound (none: no sound) and the
// tone-mapping filters placed between the scaling and the pixel format.
std::vector<std::string> sync_preview_args(const std::string& path, std::int64_t start_ms, std::int64_t len_ms,
                                           std::optional<std::int64_t> audio_stream,
                                           const std::vector<std::string>& tonemap_filters);

// Where the pieces go; false when the page can no longer take them.
using SyncPreviewSink = std::function<bool(std::span<const std::uint8_t> piece)>;

// Runs ffmpeg with those arguments and hands each read of its output (1 to
// 65536 bytes) to `sink`, in order. `stop_requested` is asked before every
// read. A stop or a refused piece kills ffmpeg and counts as success; so does
// ffmpeg's own clean end. A failure is the user's text and has been written
// to the diagnostics log as "sync preview: …".
std::expected<void, std::string> stream_sync_preview(const std::filesystem::path& ffmpeg,
                                                     const std::vector<std::string>& args,
                                                     const support::Cancel& stop_requested,
                                                     const SyncPreviewSink& sink);

// The error of a failed ffmpeg run from its exit code and what it wrote on
// stderr: its last three lines joined by blanks, or the bare exit status.
std::string sync_preview_exit_error(std::uint32_t exit_code, std::string_view stderr_text);

}  // namespace qb::subtitles
