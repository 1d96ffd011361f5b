#pragma once
// Bytes written as lowercase hex digits, two a byte, and read back: how a
// record keeps a path or a hash that need not be UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace qb::support {

std::string hex_of(std::string_view bytes);

// None unless `hex` is whole pairs of hex digits (either case).
std::optional<std::string> bytes_of_hex(std::string_view hex);

}  // namespace qb::support
