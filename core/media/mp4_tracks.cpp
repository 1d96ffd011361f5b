#include "core/media/mp4_tracks.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace qb::media {

namespace {

// A movie box larger than this is taken for a damaged one.
constexpr std::uint64_t largest_movie_box = 256ull * 1024 * 1024;

struct Box {
    std::string_view type;
    std::string_view payload;
};

std::uint64_t big_endian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
    return value;
}

// The whole size and the header size of the box whose header starts
// `header` (at most 16 bytes, fewer where the data ends), with `room` bytes
// left from its start; none when it overruns them.
std::optional<std::pair<std::uint64_t, std::uint64_t>> box_size(std::string_view header, std::uint64_t room) {
    if (header.size() < 8) return std::nullopt;
    std::uint64_t size = big_endian(header.substr(0, 4));
    std::uint64_t header_size = 8;
    if (size == 1) {
        // A 64-bit size follows the type.
        if (header.size() < 16) return std::nullopt;
        size = big_endian(header.substr(8, 8));
        header_size = 16;
    } else if (size == 0) {
        // The box runs to the end.
        size = room;
    }
    if (size < header_size || size > room) return std::nullopt;
    return std::pair{size, header_size};
}

// The boxes that fill `data` end to end; none when one overruns it.
std::optional<std::vector<Box>> boxes_in(std::string_view data) {
    std::vector<Box> boxes;
    while (!data.empty()) {
        const auto size = box_size(data.substr(0, 16), data.size());
        if (!size) return std::nullopt;
        const auto [whole, header] = *size;
        boxes.push_back({data.substr(4, 4), data.substr(header, whole - header)});
        data.remove_prefix(whole);
    }
    return boxes;
}

// The first child box of `type`, or none (also when `data` is damaged).
std::optional<std::string_view> child(std::string_view data, std::string_view type) {
    const auto boxes = boxes_in(data);
    if (!boxes) return std::nullopt;
    for (const auto& box : *boxes) {
        if (box.type == type) return box.payload;
    }
    return std::nullopt;
}

std::optional<Mp4Track> read_track(std::string_view trak) {
    const auto media = child(trak, "mdia");
    const auto handler = media ? child(*media, "hdlr") : std::nullopt;
    // Version and flags, a predefined word, then the handler type.
    if (!handler || handler->size() < 12) return std::nullopt;
    Mp4Track track{.handler = std::string(handler->substr(8, 4))};
    if (const auto user_data = child(trak, "udta")) {
        if (const auto name = child(*user_data, "name")) {
            std::string_view text = *name;
            while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
            track.name = std::string(text);
        }
    }
    return track;
}

// The length the movie header `mvhd` gives, in milliseconds rounded down;
// none when it is damaged, gives no time scale or an unknown length.
std::optional<std::int64_t> movie_header_duration_ms(std::string_view mvhd) {
    if (mvhd.empty()) return std::nullopt;
    // Version 1 has 64-bit times and length, version 0 32-bit ones.
    const bool wide = mvhd[0] == 1;
    const std::size_t scale_at = wide ? 20 : 12;
    const std::size_t length_size = wide ? 8 : 4;
    if (mvhd.size() < scale_at + 4 + length_size) return std::nullopt;
    const std::uint64_t scale = big_endian(mvhd.substr(scale_at, 4));
    const std::uint64_t length = big_endian(mvhd.substr(scale_at + 4, length_size));
    const std::uint64_t unknown = wide ? ~0ull : 0xFFFFFFFFull;
    if (scale == 0 || length == unknown || length / scale > 1'000'000'000'000ull) return std::nullopt;
    return static_cast<std::int64_t>(length / scale * 1000 + length % scale * 1000 / scale);
}

// The movie box's contents, read from the file; none without one, with a
// fragment, or when the top-level boxes don't add up.
std::optional<std::string> movie_box(const std::filesystem::path& path) {
    std::error_code error;
    const std::uint64_t file_size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::optional<std::string> movie;
    std::uint64_t at = 0;
    while (at < file_size) {
        std::string header(std::min<std::uint64_t>(16, file_size - at), '\0');
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(header.data(), static_cast<std::streamsize>(header.size()))) return std::nullopt;
        const auto sizes = box_size(header, file_size - at);
        if (!sizes) return std::nullopt;
        const auto [size, header_size] = *sizes;
        const std::string_view type = std::string_view(header).substr(4, 4);
        if (type == "moof") return std::nullopt;
        if (type == "moov") {
            if (movie || size - header_size > largest_movie_box) return std::nullopt;
            std::string payload(size - header_size, '\0');
            in.seekg(static_cast<std::streamoff>(at + header_size));
            if (!in.read(payload.data(), static_cast<std::streamsize>(payload.size()))) return std::nullopt;
            movie = std::move(payload);
        }
        at += size;
    }
    return movie;
}

}  // namespace

std::optional<std::vector<Mp4Track>> read_mp4_tracks(const std::filesystem::path& path) {
    auto movie = read_mp4_movie(path);
    if (!movie) return std::nullopt;
    return std::move(movie->tracks);
}

std::optional<Mp4Movie> read_mp4_movie(const std::filesystem::path& path) {
    const auto movie = movie_box(path);
    if (!movie) return std::nullopt;
    const auto boxes = boxes_in(*movie);
    if (!boxes) return std::nullopt;
    Mp4Movie read;
    for (const auto& box : *boxes) {
        // Movie extends: the file goes on in fragments.
        if (box.type == "mvex") return std::nullopt;
        if (box.type == "mvhd") read.duration_ms = movie_header_duration_ms(box.payload);
        if (box.type != "trak") continue;
        auto track = read_track(box.payload);
        if (!track) return std::nullopt;
        read.tracks.push_back(std::move(*track));
    }
    return read;
}

std::string_view mp4_stream_type(std::string_view handler) {
    if (handler == "vide") return "video";
    if (handler == "soun") return "audio";
    if (handler == "sbtl" || handler == "text" || handler == "subt") return "subtitle";
    return {};
}

}  // namespace qb::media
