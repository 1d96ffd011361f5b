/*
 * Splits milliseconds into hours, minutes and seconds by integer division, dropping any part of a
 * second.
 */
#include "core/media/clock_text.h"

#include <cstdio>

namespace qb::media {

std::string clock_text(std::int64_t ms) {
    if (ms < 0) ms = 0;
    const std::int64_t seconds = ms / 1000;
    const std::int64_t hours = ms / 3'600'000;
    // 3,725,000 ms is 3725 s; the 125 s past the hour give 2 minutes, hence "01:02:05".
    const std::int64_t minutes = seconds % 3600 / 60;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds % 60));
    return buffer;
}

}  // namespace qb::media
