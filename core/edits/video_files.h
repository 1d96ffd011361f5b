#pragma once
// Turning dropped files and folders into the video files to work on.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/support/cancel.h"

namespace qb::edits {

// Why an input was left out, as the user is told.
inline constexpr std::string_view skipped_missing = "missing";
inline constexpr std::string_view skipped_permission_denied = "permission denied";
inline constexpr std::string_view skipped_empty_folder = "empty folder";
inline constexpr std::string_view skipped_no_videos = "no video files in it";
inline constexpr std::string_view skipped_not_a_video = "not a video";
inline constexpr std::string_view skipped_bad_name = "its name is not valid UTF-8";

struct SkippedInput {
    std::string path;
    std::string reason;

    bool operator==(const SkippedInput&) const = default;
};

struct CollectedFiles {
    // Full path texts: dropped videos in the given order, each dropped
    // folder's videos sorted by path among themselves.
    std::vector<std::string> videos;
    // What was left out, each with its reason, in the order met: dropped
    // paths that are missing, unreadable, not a video, or a folder without
    // videos; folders inside a dropped one that could not be listed; and
    // videos found by the walk whose names are not valid UTF-8 (shown with
    // replacement characters: such a text names no file, so it must never
    // be worked on).
    std::vector<SkippedInput> skipped;
};

// The reason for an input the file system refused with this error:
// skipped_permission_denied, skipped_missing, or the system's own words.
std::string skip_reason(const std::error_code& error);

// How far one dropped folder is walked: folders down to `max_level` below
// it, and at most `max_files` files of any kind; the walk also ends, with
// what it found so far, as soon as `stop` answers true (asked once an entry).
struct WalkLimits {
    std::size_t max_level = 31;
    std::size_t max_files = 100'000;
    support::Cancel stop{};

    bool stopped() const { return stop.requested(); }
};

// Never fails; what can't be read is left out. Links to folders are walked
// when dropped themselves and never followed inside a walked folder.
CollectedFiles collect_video_files(std::span<const std::string> paths, const WalkLimits& limits = {});

// By name alone: mkv, mp4, m4v, avi, mov, ts or webm in any case (Unicode
// lower-casing); the path need not exist.
bool is_video_file(std::string_view path);

// Adds the plain files of a folder tree (not links, not folders) to
// `collected`, the folder itself at `level`. A folder that can't be listed
// (the given one included) goes into `unlisted` when one is given.
void walk_folder_files(const std::string& folder, std::size_t level, std::vector<std::string>& collected,
                       const WalkLimits& limits = {}, std::vector<SkippedInput>* unlisted = nullptr);

// Path order: component by component, each compared byte by byte, a
// component that begins the other first ("Show/a.mkv" before "Show 2/a.mkv").
bool path_order_less(std::string_view a, std::string_view b);

}  // namespace qb::edits
