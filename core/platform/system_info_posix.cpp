/*
 * Reads processor and memory figures from the system and tunes glibc's allocator through mallopt
 * and malloc_trim.
 */
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "core/platform/system_info.h"

namespace qb::platform {

unsigned logical_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can hold fewer processors than the machine has. The call fails if the
    // kernel's mask is larger than cpu_set_t; the standard library's count is then used.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::thread::hardware_concurrency();
}

std::optional<std::uint64_t> physical_memory_bytes() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

void limit_allocator_arenas() { (void)::mallopt(M_ARENA_MAX, allocator_arena_limit); }

void give_back_free_memory() { (void)::malloc_trim(0); }

}  // namespace qb::platform
