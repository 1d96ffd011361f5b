#pragma once
// Times within a track as the page and the inspector show them.

#include <cstdint>
#include <string>

namespace qb::media {

// "HH:MM:SS" for a time in milliseconds: negative times count as 0, each
// part has at least two digits, and hours do not wrap at 24 (100 hours give
// "100:00:00").
std::string clock_text(std::int64_t ms);

}  // namespace qb::media
