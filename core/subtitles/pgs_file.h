#pragma once
// A .sup file read into timed pictures, under the untrusted-input guard.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/subtitles/pgs_decoder.h"

namespace qb::subtitles {

// split_pgs_segments, decode_pgs_display_sets and pgs_timed_pictures over
// the bytes; a failure inside them becomes the guard's user text.
std::expected<std::vector<PgsTimedPicture>, std::string> read_pgs_pictures(std::span<const std::uint8_t> bytes);

// The same over a file's bytes; fails with the system's text when the file
// can't be read.
std::expected<std::vector<PgsTimedPicture>, std::string> read_pgs_file(const std::filesystem::path& path);

}  // namespace qb::subtitles
