#pragma once
// Lists of phrases written into one sentence.

#include <span>
#include <string>

namespace qb::support {

// "" for none, the phrase for one, "a and b", "a, b and c" (no comma
// before "and").
std::string join_human_list(std::span<const std::string> phrases);

}  // namespace qb::support
