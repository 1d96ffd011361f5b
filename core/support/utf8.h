#pragma once
// UTF-8 checks shared by every module that handles outside text.

#include <string>
#include <string_view>

namespace qb::support {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace qb::support
