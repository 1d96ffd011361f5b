#pragma once
// Blu-ray presentation graphics (PGS, a .sup file): segments, display sets,
// timed pictures and the run-length coded object bitmaps.
//
// Everything here works on bytes in memory and never fails: damaged or
// unexpected data ends the parsing early or makes the affected segment
// count for nothing. Every length and offset read from the data is checked
// against the data before it is used.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace qb::subtitles {

// A segment's header: "PG", the presentation and decoding times, the
// segment's type and the size of what follows.
inline constexpr std::size_t pgs_segment_header_size = 13;

// Objects wider or higher than this never enter a display set.
inline constexpr std::uint16_t pgs_max_object_side = 8192;
// Objects of more pixels than this decode to nothing.
inline constexpr std::uint32_t pgs_max_object_pixels = 4'000'000;

// A segment's type byte; a type the stream holds that none of these names
// is kept as read.
enum class PgsSegmentType : std::uint8_t {
    Palette = 0x14,
    Object = 0x15,
    Composition = 0x16,
    Window = 0x17,
    End = 0x80,
};

struct PgsSegment {
    // The 90 kHz presentation time stamp divided by 90, rounded down.
    std::uint64_t pts_ms = 0;
    PgsSegmentType segment_type{};
    std::vector<std::uint8_t> payload{};

    bool operator==(const PgsSegment&) const = default;
};

// A palette colour exactly as stored (no colour conversion).
struct PgsPaletteEntry {
    std::uint8_t y = 0;
    std::uint8_t cr = 0;
    std::uint8_t cb = 0;
    std::uint8_t alpha = 0;

    bool operator==(const PgsPaletteEntry&) const = default;
};

struct PgsObject {
    std::uint16_t id = 0;
    // Each 1 to pgs_max_object_side.
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // The run-length data of all fragments, joined in arrival order.
    std::vector<std::uint8_t> rle_data{};

    bool operator==(const PgsObject&) const = default;
};

// One composition with everything that arrived for it before its end
// segment. Owns its maps; display sets share nothing.
struct PgsDisplaySet {
    // In composition order; a repeated id stays repeated, and an id whose
    // object never arrived stays too (readers skip it).
    std::vector<std::uint16_t> object_ids{};
    // Every object completed since the composition, referenced or not.
    std::map<std::uint16_t, PgsObject> objects{};
    std::map<std::uint8_t, PgsPaletteEntry> palette{};
    std::uint64_t pts_ms = 0;
    // The number of composition objects announced; 0 clears the screen.
    std::uint8_t object_count = 0;

    bool operator==(const PgsDisplaySet&) const = default;
};

// A display set with the time it is shown: from its own time to the time of
// the display set after it.
struct PgsTimedPicture {
    // Empty here; OCR fills it in.
    std::string text{};
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    // The greatest object height and the summed object areas, over all of
    // the display set's objects.
    std::uint32_t max_object_height = 0;
    std::uint32_t object_area = 0;
    PgsDisplaySet display_set{};

    bool operator==(const PgsTimedPicture&) const = default;
};

// The segments of a .sup file in file order. Stops at the first segment
// without the "PG" magic or whose payload runs past the end of the data.
std::vector<PgsSegment> split_pgs_segments(std::span<const std::uint8_t> data);

// Groups segments into display sets: a composition opens one (dropping one
// still open), palettes and objects fill it, an end segment closes it.
std::vector<PgsDisplaySet> decode_pgs_display_sets(const std::vector<PgsSegment>& segments);

// Each display set that shows something, timed until the next display set.
// The last shown set of a stream, which nothing ends, is dropped.
std::vector<PgsTimedPicture> pgs_timed_pictures(const std::vector<PgsDisplaySet>& display_sets);

// An object's bitmap: one palette index per pixel, exactly width × height of
// them, row after row; empty when that product is 0 or above
// pgs_max_object_pixels. Damaged data is padded with index 0.
std::vector<std::uint8_t> decode_pgs_rle(std::span<const std::uint8_t> rle_data, std::uint16_t width,
                                         std::uint16_t height);

}  // namespace qb::subtitles
