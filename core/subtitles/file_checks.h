#pragma once
// File checks the extraction and the reading of picture subtitles share,
// where a failure is an answer and not an error.

#include <filesystem>
#include <system_error>

namespace qb::subtitles {

// Whether the path names a regular file (links followed); false when it
// can't be looked at.
inline bool names_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Removes a file of ours that is no longer wanted; one that is already gone
// or can't be removed is left as it is.
inline void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace qb::subtitles
