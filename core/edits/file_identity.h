#pragma once
// What the edit records (the header undo record, the reserved outputs)
// keep of a file to know it again: its birth time, and the unsigned
// numbers (device, inode, birth time, sizes) read back from a record.

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace qb::edits {

// Nanoseconds since 1970 of the birth of the file `statx` finds for
// `dirfd`, `path` and `flags`; 0 when the file system keeps none.
std::int64_t birth_ns(int dirfd, const char* path, int flags);

// The member `name` of `object` when it is an unsigned number; none
// otherwise (missing, negative, a float or not a number).
std::optional<std::uint64_t> unsigned_field(const nlohmann::json& object, const char* name);

}  // namespace qb::edits
