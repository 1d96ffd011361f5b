#pragma once
// The files the application keeps and rewrites whole (the preset stores):
// reading one where a missing file is simply an empty store, and the one way
// to replace one, which never writes over a present file it can't read.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/file_io.h"

namespace qb::support {

// The bytes of the file at `path`, or none when there is no file there. A
// file that is there but can't be read fails with the system's text.
std::expected<std::optional<std::string>, std::string> read_store_file(const std::filesystem::path& path);

struct StoreFileReplacement {
    // The new file's permissions.
    mode_t mode = 0600;
    // Why bytes read from the present file can't be used (damaged, or from a
    // newer version), or none when they can.
    std::function<std::optional<std::string>(std::string_view bytes)> problem_in;
    // The refusal when a present file that can't be used could not be moved
    // aside: from the problem and the error of the move.
    std::function<std::string(std::string_view problem, std::string_view error)> set_aside_failed;
    // ReplaceFlush::ByCaller: the caller flushes the file and its folder.
    ReplaceFlush flush = ReplaceFlush::Now;
};

// Writes `bytes` as the file at `path`: makes its folder, sets a present file
// that can't be read or used aside (set_aside_unreadable_file: the change was
// made on an empty store, and writing it over the file would lose every
// entry in it), then replaces the file atomically. On failure the file at
// `path` is left as it was.
std::expected<void, std::string> replace_store_file(const std::filesystem::path& path, std::string_view bytes,
                                                    const StoreFileReplacement& how);

}  // namespace qb::support
