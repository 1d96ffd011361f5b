#pragma once
// The pictures of a PGS or VobSub track within a stretch of the film, for
// the sync view to paint over its preview: each with its times, the frame it
// is placed in, an RGBA palette and its bitmaps of palette indices.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tools/tool_lookup.h"

namespace qb::subtitles {

// Where a picture track's pictures are read from: the video itself (the
// track's own stream) or an attached .sup or .idx file (stream 0).
struct SubtitlePictureSource {
    std::string path{};
    std::int64_t stream_index = 0;
    // False: PGS.
    bool is_vobsub = false;

    bool operator==(const SubtitlePictureSource&) const = default;
};

struct SyncImageObject {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // width × height palette indices, row after row from the top.
    std::vector<std::uint8_t> pixels{};

    bool operator==(const SyncImageObject&) const = default;
};

struct SyncImage {
    // On the file's own time line (no offset applied).
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    // The frame the positions refer to; 0 × 0 when unknown.
    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
    // Red, green, blue, alpha per entry: 256 entries for PGS, 4 for VobSub.
    std::vector<std::uint8_t> palette{};
    std::vector<SyncImageObject> objects{};

    bool operator==(const SyncImage&) const = default;
};

// The bytes of ffprobe's hex dumps ("00000000: 1f8b 0a0d  ....").
std::vector<std::uint8_t> decode_hex_dump(std::string_view text);

// The pictures of a PGS stream as ffmpeg copied it out: every display set
// that shows an object, until the next display set, that overlaps
// [start_ms, start_ms + len_ms) (the length held to 1 s .. 5 min).
std::vector<SyncImage> pgs_sync_images(std::span<const std::uint8_t> stream, std::int64_t start_ms,
                                       std::int64_t len_ms);

// The frame size a VobSub header's "size:" line gives; 720 × 576 without one.
std::pair<std::uint32_t, std::uint32_t> vobsub_frame_size(std::string_view header);

// The pictures of ffprobe's JSON report of a VobSub stream's packets that
// overlap [start_ms, start_ms + len_ms) (the length held to 1 s .. 5 min).
std::vector<SyncImage> vobsub_sync_images(std::string_view ffprobe_json, std::int64_t start_ms, std::int64_t len_ms);

// The tools' arguments (without the program) for the stretch.
std::vector<std::string> pgs_sync_images_args(const SubtitlePictureSource& source, std::int64_t start_ms,
                                              std::int64_t len_ms);
std::vector<std::string> vobsub_sync_images_args(const SubtitlePictureSource& source, std::int64_t start_ms,
                                                 std::int64_t len_ms);

// Runs ffmpeg (PGS) or ffprobe (VobSub) over the stretch and decodes what it
// reports. The decoding runs under the untrusted-input guard: a fault in it
// is the "couldn't read this file" text and an ERROR line, never a crash.
std::expected<std::vector<SyncImage>, std::string> read_sync_preview_images(const SubtitlePictureSource& source,
                                                                            const tools::ToolPaths& tools,
                                                                            std::int64_t start_ms, std::int64_t len_ms);

}  // namespace qb::subtitles
