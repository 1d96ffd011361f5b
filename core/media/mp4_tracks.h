#pragma once
// What an MP4 file's own track boxes say that ffprobe does not report back:
// each track's handler and the name ffmpeg writes into the track's user
// data. Read straight from the boxes, without a tool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::media {

struct Mp4Track {
    // The handler type of the track's media ("vide", "soun", "sbtl", "text",
    // "subt", …).
    std::string handler{};
    // The text of the track's user-data "name" box; empty when it has none.
    std::string name{};

    bool operator==(const Mp4Track&) const = default;
};

// One record per track box of the movie, in file order (the order in which
// ffprobe numbers the streams). None when the file can't be read, holds no
// movie box or a damaged one, or is fragmented (its tracks go on in
// fragments the movie box does not describe).
std::optional<std::vector<Mp4Track>> read_mp4_tracks(const std::filesystem::path& path);

struct Mp4Movie {
    // As read_mp4_tracks reads them.
    std::vector<Mp4Track> tracks{};
    // The movie header's length, rounded down; none when the header gives
    // none (or the file has no movie header).
    std::optional<std::int64_t> duration_ms{};

    bool operator==(const Mp4Movie&) const = default;
};

// The track boxes and the movie header's length, read as read_mp4_tracks
// reads the tracks (and refused when it refuses them).
std::optional<Mp4Movie> read_mp4_movie(const std::filesystem::path& path);

// The kind of stream ffprobe makes of a track with `handler`: "video",
// "audio" or "subtitle"; empty for any other handler.
std::string_view mp4_stream_type(std::string_view handler);

}  // namespace qb::media
