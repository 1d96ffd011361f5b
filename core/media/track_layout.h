#pragma once
// Which track of one file corresponds to which track of another: the
// episodes of a season usually share their audio and subtitle tracks, and
// the user's choices for one file can then be copied to the others.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/media/media_model.h"

namespace qb::media {

// The description of one track. Keys compare field by field in declaration
// order: texts byte by byte, numbers numerically, false before true.
struct LayoutKey {
    // "audio" or "subtitle".
    std::string track_type{};
    // Trimmed of Unicode white space, ASCII letters lower-cased.
    std::string language{};
    // ASCII letters lower-cased, not trimmed.
    std::string codec{};
    // 0 for subtitles.
    std::int64_t channels = 0;
    // The automatic kind's name: the first verdict when the user overrode
    // it, so an override never changes a file's layout.
    std::string kind{};
    // Subtitles only: the track repeats another.
    bool is_duplicate = false;

    auto operator<=>(const LayoutKey&) const = default;
};

// Each description with the track indices that fit it, in file order (audio
// tracks first). Attached subtitle files are left out; video plays no part.
using TrackLayout = std::map<LayoutKey, std::vector<std::int64_t>>;

// (source track_index, target track_index).
using TrackPairing = std::vector<std::pair<std::int64_t, std::int64_t>>;

TrackLayout track_layout_signature(const ProbedFile& file);

// Pairs the tracks of `source` with those of `target` that have the same
// description, first with first, when both files hold that description the
// same number of times; a description held a different number of times, or
// by one file only, pairs nothing. In source key order.
TrackPairing match_track_layouts(const ProbedFile& source, const ProbedFile& target);

}  // namespace qb::media
