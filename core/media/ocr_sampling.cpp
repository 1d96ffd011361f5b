/*
 * Picks evenly spread positions from a long list, keeping the whole list when it already fits the
 * limit.
 */
#include "core/media/ocr_sampling.h"

#include <cmath>

namespace qb::media {

std::vector<std::size_t> ocr_sample_indices(std::size_t count, std::size_t limit) {
    std::vector<std::size_t> positions;
    if (count <= limit) {
        positions.reserve(count);
        for (std::size_t i = 0; i < count; ++i) positions.push_back(i);
        return positions;
    }
    positions.reserve(limit);
    // Here count exceeds limit, so step is above 1: 10 pictures with a limit of 4 give 2.5 and
    // positions 0, 2, 5, 7.
    const double step = static_cast<double>(count) / static_cast<double>(limit);
    for (std::size_t k = 0; k < limit; ++k) {
        const auto position = static_cast<std::size_t>(std::floor(step * static_cast<double>(k)));
        if (position >= count) break;
        if (positions.empty() || positions.back() != position) positions.push_back(position);
    }
    return positions;
}

}  // namespace qb::media
