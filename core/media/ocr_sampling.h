#pragma once
// Which pictures (or cues) of a long track to read when only a sample is read.

#include <cstddef>
#include <vector>

namespace qb::media {

// Ascending positions: every position 0 … count − 1 when count ≤ limit;
// otherwise floor(count / limit × k) for k = 0 … limit − 1, in double
// precision, without repeats.
std::vector<std::size_t> ocr_sample_indices(std::size_t count, std::size_t limit);

}  // namespace qb::media
