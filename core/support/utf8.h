#pragma once
// UTF-8 checks shared by every module that handles outside text.

#include <string>
#include <string_view>

namespace qb::support {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence that starts at `offset`, or 0
// when the bytes there are ill-formed (or cut off by the end).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t offset);

// The bytes with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace qb::support
