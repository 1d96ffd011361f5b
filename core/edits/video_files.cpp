/*
 * Splits what a user dropped into videos to work on and inputs left out with a reason. A dropped
 * file is judged by its name, while a folder is walked into a flat list of files that is then put
 * in path order and filtered. The walk hands one list and one set of limits down its recursion, so
 * the file cap holds for the whole tree under a dropped folder.
 */
#include "core/edits/video_files.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "core/support/path_parts.h"
#include "core/support/unicode_case.h"
#include "core/utf8/utf8.h"

namespace qb::edits {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> video_extensions{"mkv", "mp4", "m4v", "avi", "mov", "ts", "webm"};

std::string join_path(const std::string& folder, std::string_view name) {
    std::string path = folder;
    // A folder given as "/" or with a slash at its end gets no second one.
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

// The next component at or after `index`, skipping separators; empty at the end.
std::string_view next_component(std::string_view path, std::size_t& index) {
    while (index < path.size() && path[index] == '/') ++index;
    // At the end of the path this equals its size, which substr accepts; the empty view tells the
    // caller that no component is left.
    const std::size_t start = index;
    while (index < path.size() && path[index] != '/') ++index;
    return path.substr(start, index - start);
}

// Follows links, unlike the walk. A failed lookup gives a status that is not a regular file, so
// the answer is no.
bool is_plain_file(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(fs::status(path, error));
}

}  // namespace

bool is_video_file(std::string_view path) {
    const auto extension = support::path_extension(path);
    if (!extension || !utf8::is_valid_utf8(*extension)) return false;
    const std::string lower = support::to_unicode_lower(*extension);
    return std::ranges::find(video_extensions, lower) != video_extensions.end();
}

// Comparing whole texts would put "Show 2/a.mkv" first, because a space sorts below a slash.
bool path_order_less(std::string_view a, std::string_view b) {
    // An absolute path (a root) sorts before a relative one, as a root
    // component would.
    const bool a_root = a.starts_with('/');
    const bool b_root = b.starts_with('/');
    if (a_root != b_root) return a_root;
    std::size_t i = 0;
    std::size_t j = 0;
    for (;;) {
        const std::string_view left = next_component(a, i);
        const std::string_view right = next_component(b, j);
        // Two paths that end together are equal and give false, as the sort needs of a strict
        // order. Otherwise the one that ends first comes first.
        if (left.empty() || right.empty()) return left.empty() && !right.empty();
        if (left != right) return left < right;
    }
}

std::string skip_reason(const std::error_code& error) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return std::string(skipped_permission_denied);
    // With not_a_directory a file stands where the path needs a folder, so what it names can't be
    // there.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return std::string(skipped_missing);
    return error.message();
}

void walk_folder_files(const std::string& folder, std::size_t level, std::vector<std::string>& collected,
                       const WalkLimits& limits, std::vector<SkippedInput>* unlisted) {
    // collect_video_files starts at level 0, so with a max_level of 31 a folder at level 32 is not
    // read and gets no entry in `unlisted`.
    if (level > limits.max_level || collected.size() >= limits.max_files || limits.stopped()) return;
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) {
        if (unlisted != nullptr) unlisted->push_back({utf8::to_valid_utf8(folder), skip_reason(error)});
        return;
    }
    for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
        // Asked again for each entry, as a subfolder walked just before may have filled the list.
        if (collected.size() >= limits.max_files || limits.stopped()) return;
        if (error) return;
        const fs::directory_entry& entry = *listing;
        std::error_code entry_error;
        const fs::file_status status = entry.symlink_status(entry_error);
        if (entry_error) continue;
        // This also keeps a link to a parent folder from sending the walk round in a circle.
        if (fs::is_symlink(status)) continue;
        const std::string path = join_path(folder, entry.path().filename().native());
        if (fs::is_directory(status)) {
            walk_folder_files(path, level + 1, collected, limits, unlisted);
        } else {
            // Files of other kinds count towards max_files too, as the filter by name comes after
            // the walk.
            collected.push_back(path);
        }
    }
}

CollectedFiles collect_video_files(std::span<const std::string> paths, const WalkLimits& limits) {
    CollectedFiles result;
    for (const std::string& given : paths) {
        if (limits.stopped()) break;
        std::error_code error;
        // An empty path gets an empty status, which is neither an error nor an existing file, and
        // so ends up as missing.
        const fs::file_status status = given.empty() ? fs::file_status{} : fs::status(given, error);
        if (!error && fs::is_directory(status)) {
            std::vector<std::string> found;
            std::vector<SkippedInput> unlisted;
            walk_folder_files(given, 0, found, limits, &unlisted);
            std::ranges::stable_sort(found, path_order_less);
            const std::size_t videos_before = result.videos.size();
            for (const std::string& path : found) {
                if (limits.stopped()) break;
                if (!is_plain_file(path) || !is_video_file(path)) continue;
                if (utf8::is_valid_utf8(path)) {
                    result.videos.push_back(path);
                } else {
                    result.skipped.push_back({utf8::to_valid_utf8(path), std::string(skipped_bad_name)});
                }
            }
            // When the dropped folder itself can't be listed, the walk ends there and its entry
            // comes first. That entry gives the reason, so "no video files in it" must not be
            // added. The walk stored the path converted to valid UTF-8, hence the same conversion
            // here.
            const bool own_listing_failed = !unlisted.empty() && unlisted.front().path == utf8::to_valid_utf8(given);
            if (result.videos.size() == videos_before && !own_listing_failed) {
                result.skipped.push_back(
                    {given, std::string(found.empty() && unlisted.empty() ? skipped_empty_folder : skipped_no_videos)});
            }
            result.skipped.insert(result.skipped.end(), unlisted.begin(), unlisted.end());
        } else if (!error && fs::is_regular_file(status)) {
            if (is_video_file(given)) result.videos.push_back(given);
            else result.skipped.push_back({given, std::string(skipped_not_a_video)});
        } else if (!error && fs::exists(status)) {
            result.skipped.push_back({given, std::string(skipped_not_a_video)});
        } else {
            // A dangling link is missing too: what it names isn't there.
            result.skipped.push_back({given, error ? skip_reason(error) : std::string(skipped_missing)});
        }
    }
    return result;
}

}  // namespace qb::edits
