#pragma once
// Hand-made VobSub data for decoder tests: subpicture units and the MPEG
// program stream packets that carry them, including damaged forms.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb::test {

// Nibbles packed two to a byte, high first; an odd count is padded with 0.
std::string vobsub_nibbles(const std::vector<std::uint8_t>& nibbles);

struct VobSubUnitLayout {
    std::string top_field{};
    std::string bottom_field{};
    std::uint16_t x1 = 0;
    std::uint16_t x2 = 0;
    std::uint16_t y1 = 0;
    std::uint16_t y2 = 0;
    // The 0x03 and 0x04 argument bytes (colour 3 in the first byte's high
    // nibble … colour 0 in the second byte's low nibble).
    std::uint8_t colours[2] = {0x32, 0x10};
    std::uint8_t alpha[2] = {0xFF, 0xF0};
    bool with_field_offsets = true;
};

// A whole unit: size, control offset, both fields, then one control sequence
// (start of display, colours, opacities, area, field offsets, end).
std::string vobsub_unit(const VobSubUnitLayout& entry);

// A pack header with the given stuffing length (0 to 7).
std::string vobsub_pack_header(std::uint8_t stuffing = 0);
// A private-stream-1 packet around `payload` (sub-stream 0x20).
std::string vobsub_pes(std::string_view payload, std::uint8_t header_data_length = 0);
// The unit in packets of at most `chunk` payload bytes, each after a pack
// header, as a DVD muxer writes it.
std::string vobsub_packets(std::string_view unit, std::size_t chunk = 2000);

}  // namespace qb::test
