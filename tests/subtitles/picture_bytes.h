#pragma once
// Picture subtitle data (run-length pictures, packets, segments) that a
// test writes as text, as the bytes the decoders read.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qb::subtitles {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace qb::subtitles
