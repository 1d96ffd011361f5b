#include "core/media/mp4_tracks.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>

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

// The boxes that fill `data` end to end; none when one overruns it.
std::optional<std::vector<Box>> boxes_in(std::string_view data) {
    std::vector<Box> boxes;
    while (!data.empty()) {
        if (data.size() < 8) return std::nullopt;
        std::uint64_t size = big_endian(data.substr(0, 4));
        std::size_t header = 8;
        if (size == 1) {
            if (data.size() < 16) return std::nullopt;
            size = big_endian(data.substr(8, 8));
            header = 16;
        } else if (size == 0) {
            size = data.size();
        }
        if (size < header || size > data.size()) return std::nullopt;
        boxes.push_back({data.substr(4, 4), data.substr(header, size - header)});
        data.remove_prefix(size);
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
        std::string header(16, '\0');
        const std::uint64_t header_bytes = std::min<std::uint64_t>(16, file_size - at);
        if (header_bytes < 8) return std::nullopt;
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(header.data(), static_cast<std::streamsize>(header_bytes))) return std::nullopt;
        std::uint64_t size = big_endian(std::string_view(header).substr(0, 4));
        std::uint64_t header_size = 8;
        if (size == 1) {
            if (header_bytes < 16) return std::nullopt;
            size = big_endian(std::string_view(header).substr(8, 8));
            header_size = 16;
        } else if (size == 0) {
            size = file_size - at;
        }
        if (size < header_size || size > file_size - at) return std::nullopt;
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
    const auto movie = movie_box(path);
    if (!movie) return std::nullopt;
    const auto boxes = boxes_in(*movie);
    if (!boxes) return std::nullopt;
    std::vector<Mp4Track> tracks;
    for (const auto& box : *boxes) {
        // Movie extends: the file goes on in fragments.
        if (box.type == "mvex") return std::nullopt;
        if (box.type != "trak") continue;
        auto track = read_track(box.payload);
        if (!track) return std::nullopt;
        tracks.push_back(std::move(*track));
    }
    return tracks;
}

}  // namespace qb::media
