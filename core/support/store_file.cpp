/*
 * Reads a store file so that a missing one differs from an unreadable one, and replaces it in a
 * fixed order: make the folder, check the present file, move it aside if it can't be used, then
 * write. An error at one step ends the replacement before the next.
 */
#include "core/support/store_file.h"

#include "core/platform/os_error.h"
#include "core/support/file_bytes.h"
#include "core/support/file_io.h"

namespace qb::support {

namespace {

// Why the present file at `path` can't be used, or none when it can or there
// is none.
std::optional<std::string> present_file_problem(const std::filesystem::path& path, const StoreFileReplacement& how) {
    auto bytes = read_store_file(path);
    // A failed read counts as a problem too, so such a file is moved aside without problem_in
    // being asked.
    if (!bytes) return bytes.error();
    if (!*bytes || !how.problem_in) return std::nullopt;
    return how.problem_in(**bytes);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_store_file(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    std::error_code ec;
    // Looks at the link itself, so a link to a missing target counts as present and gives the read
    // error, not an empty store.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
    return std::unexpected(std::move(bytes.error()));
}

std::expected<void, std::string> replace_store_file(const std::filesystem::path& path, std::string_view bytes,
                                                    const StoreFileReplacement& how) {
    // A bare file name has no folder to make.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(platform::os_error_text(ec.value()));
    }
    if (auto problem = present_file_problem(path, how)) {
        auto aside = set_aside_unreadable_file(path, *problem);
        if (!aside) {
            if (how.set_aside_failed) return std::unexpected(how.set_aside_failed(*problem, aside.error()));
            return std::unexpected(std::move(aside.error()));
        }
    }
    return replace_file_atomically(path, bytes, how.mode, how.flush);
}

}  // namespace qb::support
