#pragma once
// Big-endian numbers in the bytes of a picture subtitle (PGS segments,
// VobSub packets).

#include <cstddef>
#include <cstdint>
#include <span>

namespace qb::subtitles {

// The 16-bit number at `at`; the caller has checked that two bytes are there.
inline std::uint16_t read_u16(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

}  // namespace qb::subtitles
