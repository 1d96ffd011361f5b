#pragma once
// Byte surgery on Matroska files the real writers made, for the shapes they
// rarely write themselves.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// A copy of `fixture` whose second Cluster is a Void of the same length, as
// a writer that dropped one leaves it.
inline fs::path with_void_among_clusters(const fs::path& fixture, const fs::path& folder) {
    std::string bytes = test::read_file(fixture);
    std::vector<TopElement> clusters;
    for (const auto& element : top_elements(bytes)) {
        if (element.id == cluster_id) clusters.push_back(element);
    }
    EXPECT_GE(clusters.size(), 3u);
    if (clusters.size() < 3) return {};
    const TopElement& second = clusters[1];
    std::string void_header(9, '\0');
    void_header[0] = static_cast<char>(0xEC);
    void_header[1] = 0x01;
    const std::uint64_t data = second.length - 9;
    for (int i = 0; i < 7; ++i) void_header[2 + i] = static_cast<char>((data >> (8 * (6 - i))) & 0xFF);
    bytes.replace(second.start, 9, void_header);
    fs::create_directories(folder);
    const fs::path file = folder / "Voided.mkv";
    test::write_file(file, bytes);
    return file;
}

}  // namespace qb::edits::matroska_surgery
