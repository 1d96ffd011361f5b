#pragma once
// What the machine has: processors we may run on, physical memory.

#include <cstdint>
#include <optional>

namespace qb::platform {

// Logical processors this process may run on; 0 when it can't be read.
unsigned logical_processor_count();

// Total physical memory in bytes, or none when it can't be read.
std::optional<std::uint64_t> physical_memory_bytes();

}  // namespace qb::platform
