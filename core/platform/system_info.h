#pragma once
// What the machine has: processors we may run on, physical memory; and how
// this process's allocator uses it.

#include <cstdint>
#include <optional>

namespace qb::platform {

// Logical processors this process may run on; 0 when it can't be read.
unsigned logical_processor_count();

// Total physical memory in bytes, or none when it can't be read.
std::optional<std::uint64_t> physical_memory_bytes();

// The number of heaps (arenas) the allocator may keep, set at start-up
// before any thread is started.
inline constexpr int allocator_arena_limit = 2;

// Caps the allocator's arenas at allocator_arena_limit. Left alone, each new
// thread gets an arena of its own, up to eight per processor, and memory
// freed in one is reused only by the threads that allocate there: every long
// command (a scan) runs on one of many pool threads, so each rescan of the
// same files left the freed pages of the previous one resident in another
// arena. The threads mostly wait for the tools they run, so they seldom
// contend for a heap.
void limit_allocator_arenas();

// Hands the allocator's free pages back to the system. A scan builds its
// results while the entries it replaces are still held, then drops them: the
// pages they leave free stay resident until given back here. Cheap next to
// any scan; call it once a large piece of work has ended, with no lock held.
void give_back_free_memory();

}  // namespace qb::platform
