#pragma once
// Byte surgery on Matroska files the real writers made, for the shapes they
// rarely write themselves.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::edits::matroska_surgery {

namespace fs = std::filesystem;

inline constexpr std::uint32_t cluster_id = 0x1F43B675;

// The offsets of the top-level elements of a Matroska file's Segment, with
// their IDs and whole lengths.
struct TopElement {
    std::uint64_t start = 0;
    std::uint32_t id = 0;
    std::uint64_t length = 0;
};

inline std::vector<TopElement> top_elements(const std::string& bytes) {
    const auto vint = [&](std::uint64_t at, bool keep_marker, std::uint64_t& value) -> std::size_t {
        const auto first = static_cast<unsigned char>(bytes[at]);
        std::size_t length = 1;
        while (length <= 8 && (first & (0x80 >> (length - 1))) == 0) ++length;
        value = keep_marker ? first : first & (0xFFu >> length);
        for (std::size_t i = 1; i < length; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return length;
    };
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    std::uint64_t at = 0;
    at += vint(at, true, id);
    at += vint(at, false, size);
    at += size;  // the EBML header
    at += vint(at, true, id);
    at += vint(at, false, size);  // the Segment's header
    std::vector<TopElement> elements;
    while (at < bytes.size()) {
        const std::uint64_t start = at;
        at += vint(at, true, id);
        at += vint(at, false, size);
        at += size;
        elements.push_back({.start = start, .id = static_cast<std::uint32_t>(id), .length = at - start});
    }
    return elements;
}

inline constexpr std::uint32_t seek_head_id = 0x114D9B74;

// Turns the element at `element` of `bytes` into a Void of the same length.
inline void make_void(std::string& bytes, const TopElement& element) {
    std::string void_header(9, '\0');
    void_header[0] = static_cast<char>(0xEC);
    void_header[1] = 0x01;
    const std::uint64_t data = element.length - 9;
    for (int i = 0; i < 7; ++i) void_header[2 + i] = static_cast<char>((data >> (8 * (6 - i))) & 0xFF);
    bytes.replace(element.start, 9, void_header);
}

// A copy of `fixture` whose second Cluster is a Void of the same length, as
// a writer that dropped one leaves it; with its SeekHead a Void too when
// `seek_head` is false, as some writers leave a file (mkvpropedit then walks
// every Cluster, and may fill a Void it finds among them).
inline fs::path with_void_among_clusters(const fs::path& fixture, const fs::path& folder, bool seek_head = true) {
    std::string bytes = test::read_file(fixture);
    std::vector<TopElement> clusters;
    std::vector<TopElement> seek_heads;
    for (const auto& element : top_elements(bytes)) {
        if (element.id == cluster_id) clusters.push_back(element);
        if (element.id == seek_head_id && clusters.empty()) seek_heads.push_back(element);
    }
    EXPECT_GE(clusters.size(), 3u);
    if (clusters.size() < 3) return {};
    make_void(bytes, clusters[1]);
    if (!seek_head) {
        EXPECT_FALSE(seek_heads.empty());
        for (const auto& element : seek_heads) make_void(bytes, element);
    }
    fs::create_directories(folder);
    const fs::path file = folder / (seek_head ? "Voided.mkv" : "Voided, no SeekHead.mkv");
    test::write_file(file, bytes);
    return file;
}

// Bytes that compress no better than a font or a cover picture does.
inline std::string noise(std::size_t length, std::uint32_t seed) {
    std::string bytes(length, '\0');
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// A film with two attachments of 200 KB each, as mkvmerge writes them.
inline fs::path attached_mkv() {
    return test::mkvmerge_fixture(
        "two-attachments.mkv",
        {"--attachment-mime-type", "application/octet-stream", "--attach-file",
         test::text_fixture("cover-one.bin", noise(200 * 1024, 1)).string(), "--attachment-mime-type",
         "application/octet-stream", "--attach-file",
         test::text_fixture("cover-two.bin", noise(200 * 1024, 2)).string(), test::ffmpeg_tagged_mkv().string()});
}

// A film whose layout no undo record can undo an edit of, made in `folder`:
// no SeekHead, so mkvpropedit walks every Cluster, and a Void among them it
// may fill.
inline fs::path copy_road_mkv(const fs::path& folder) {
    const fs::path clustered = test::mkvmerge_fixture(
        "tagged-clusters.mkv", {"--cluster-length", "1000ms", test::ffmpeg_tagged_mkv().string()});
    return with_void_among_clusters(clustered, folder, false);
}

// The films the faults of the write roads are tried on: made by ffmpeg
// without attachments, by mkvmerge with them (which the undo record does
// not save), and one whose layout takes the copy road.
struct FaultFilm {
    const char* name;
    fs::path path;
    // Edited where it is, behind an undo record; else on a copy.
    bool in_place = true;
};

inline std::vector<FaultFilm> fault_films(const fs::path& folder) {
    return {{"an ffmpeg film", test::ffmpeg_tagged_mkv()},
            {"a film with attachments", attached_mkv()},
            {"a film whose layout takes the copy road", copy_road_mkv(folder), false}};
}

}  // namespace qb::edits::matroska_surgery
