#pragma once
// Full Unicode lower-casing of whole texts (root rules, final sigma).

#include <string>
#include <string_view>

namespace qb::metadata {

std::string lower_case_text(std::string_view text);

}  // namespace qb::metadata
