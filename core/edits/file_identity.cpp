/*
 * Asks the kernel for a file's birth time and picks unsigned numbers out of JSON, with no shared
 * state.
 */
#include "core/edits/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace qb::edits {

std::int64_t birth_ns(int dirfd, const char* path, int flags) {
    struct statx info {};
    // statx can succeed without a birth time, which only the mask tells; a failed call gives 0
    // too.
    if (::statx(dirfd, path, flags, STATX_BTIME, &info) != 0 || (info.stx_mask & STATX_BTIME) == 0) return 0;
    return static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec;
}

std::optional<std::uint64_t> unsigned_field(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    // In a value that is no object, find gives end(); a positive number stored as signed is
    // refused too.
    if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
}

}  // namespace qb::edits
