#pragma once
// The check of a written file before it replaces or supersedes a source. A
// tool's exit code is not enough: a tool that exits 0 having written nothing,
// half a file or garbage must never cost the user the original. The check
// reads the output's own headers (the Matroska top-level elements, the MP4
// movie box, the AVI header list, the transport stream's programme table)
// rather than starting another tool, so that it costs a few reads, not a
// second pass over the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edits/apply_plan.h"
#include "core/media/matroska_layout.h"

namespace qb::edits {

// What a written file must hold.
struct PlannedOutput {
    // At least this many tracks (a container may add one of its own, as an
    // MP4 file's chapter track).
    std::size_t tracks = 0;
    // At least this long, less the tool's rounding; none when the length
    // can't be known beforehand.
    std::optional<std::int64_t> duration_ms{};
    // At most this many bytes: what the source and the files written into it
    // hold, and a margin for another container's overhead; none where the
    // plan can't bound it (an encode).
    std::optional<std::uint64_t> largest_bytes{};

    bool operator==(const PlannedOutput&) const = default;
};

// How much shorter than planned a written file may be: the tools round the
// length to their own ticks and frames.
inline constexpr std::int64_t length_rounding_ms = 500;

// The least length a file keeping `video_tracks` and the kept tracks of
// `tracks` will have: the longest of the kept video and audio tracks whose
// length is known; else the source's length `source_ms` when no track is
// dropped and no subtitle moved earlier (any of them may have been what set
// it); none when that can't be said.
std::optional<std::int64_t> planned_length_ms(std::int64_t source_ms,
                                              const std::vector<media::VideoTrack>& video_tracks,
                                              const std::vector<media::TrackAnalysis>& tracks);

// The most bytes a file written from a source of `source_bytes` with
// `added_bytes` of files written into it may hold: an eighth more, and
// 64 MiB, for a container's own overhead.
std::uint64_t largest_output_bytes(std::uint64_t source_bytes, std::uint64_t added_bytes);

// What the plan of `request` writes: every video track, the kept audio and
// subtitle tracks and the attached subtitle files, as long as the source,
// and no larger than largest_output_bytes of them.
PlannedOutput planned_output(const EditRequest& request);

// The streams an ffmpeg command line maps into its output: its "-map"
// options, less the optional ones ("0:t?", a Matroska file's attachments,
// which are no tracks) and the negative ones.
std::size_t mapped_stream_count(const std::vector<std::string>& args);

// Checks the file at `written` (a reserved name, or an unnamed file's
// /proc/self/fd link) as the container that `named` (its planned name) has
// by its extension: not empty, readable as that container, with at least
// the planned tracks and length, and no larger than planned. The failure's text, which names `tool` and
// says the original was kept, or none when the file is sound.
// `known`, for a Matroska file whose clusters are known to be where an
// earlier walk found them, spares the reading of every Cluster.
std::optional<std::string> check_written_output(const std::filesystem::path& written,
                                                const std::filesystem::path& named, const PlannedOutput& planned,
                                                std::string_view tool,
                                                const std::optional<media::KnownClusters>& known = std::nullopt);

// For a header edit of a Matroska file: the failure's text when the file
// at `written` does not hold every edit of `request` (each edited track's
// name, six flags and planned language, the planned title and the video
// names it clears), or none. A tool that exits 0 having edited nothing must
// not have its copy reported as written.
std::optional<std::string> check_header_edits(const std::filesystem::path& written, const EditRequest& request,
                                              std::string_view tool,
                                              const std::optional<media::KnownClusters>& known = std::nullopt);

}  // namespace qb::edits
