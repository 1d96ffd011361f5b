#pragma once
// DVD subpictures (VobSub: an .idx text and a .sub program stream): the
// index, the subpicture units gathered from the stream's private-stream-1
// packets, and their interlaced two-bit bitmaps.
//
// Everything here works on data in memory and never fails: what can't be
// decoded comes back as nothing. Every length and offset read from the data
// is checked against the data before it is used.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::subtitles {

// Pictures of more pixels than this decode to nothing.
inline constexpr std::uint32_t vobsub_max_picture_pixels = 4'000'000;

struct VobSubColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const VobSubColour&) const = default;
};

using VobSubPalette = std::array<VobSubColour, 16>;

struct VobSubIndexEntry {
    std::int64_t timestamp_ms = 0;
    // Byte offset of the picture's first packet in the .sub data.
    std::uint64_t filepos = 0;

    bool operator==(const VobSubIndexEntry&) const = default;
};

struct VobSubIndex {
    std::vector<VobSubIndexEntry> entries{};
    // The first non-empty "id:" value.
    std::optional<std::string> language{};
    // Colours the file does not set are black.
    VobSubPalette palette{};

    bool operator==(const VobSubIndex&) const = default;
};

struct VobSubPicture {
    // One colour number (0 to 3) per pixel, row after row.
    std::vector<std::uint8_t> pixels{};
    // The colour and the opacity (0 to 255) of each colour number.
    std::array<VobSubColour, 4> colours{};
    std::array<std::uint8_t, 4> alpha{};
    // width × height is at most vobsub_max_picture_pixels.
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    bool operator==(const VobSubPicture&) const = default;
};

// Reads the palette, the language and the timestamp lines of an .idx text;
// lines it can't read are skipped.
VobSubIndex parse_vobsub_idx(std::string_view text);

// Gathers the subpicture unit that starts at `filepos` from the payloads of
// the private-stream-1 packets that follow, cut to its declared size. None
// when the stream there is not a packet or ends before the unit is whole.
std::optional<std::vector<std::uint8_t>> decode_vobsub_packet(std::span<const std::uint8_t> sub_data,
                                                              std::uint64_t filepos);

// Decodes a unit's first control sequence and both of its fields with the
// .idx palette. None without pixel offsets, for an inverted display area, or
// above vobsub_max_picture_pixels.
std::optional<VobSubPicture> decode_vobsub_rle(std::span<const std::uint8_t> unit, const VobSubPalette& palette);

// Writes one field (0 top: rows 0, 2, …; 1 bottom: rows 1, 3, …) read from
// `offset` in the unit into `pixels` (width × height bytes). Nibbles past the
// end of the unit read as 0.
void decode_vobsub_field(std::span<const std::uint8_t> unit, std::size_t offset, std::uint16_t width,
                         std::uint16_t height, int field, std::vector<std::uint8_t>& pixels);

}  // namespace qb::subtitles
