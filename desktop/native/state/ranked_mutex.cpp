#include "desktop/native/state/ranked_mutex.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace qb::state::lock_order {

namespace {

struct Held {
    LockRank rank;
    const void* mutex = nullptr;
};

// The ranked mutexes the calling thread holds, in the order it took them.
// Plain storage, without a destructor: a lock taken while the thread's other
// objects are destroyed still finds it.
struct HeldByThread {
    static constexpr std::size_t capacity = 32;
    Held entries[capacity];
    std::size_t size = 0;
};

thread_local HeldByThread held_by_this_thread;

[[noreturn]] void stop(const char* what, const LockRank& wanted, const LockRank& held) {
    std::fprintf(stderr, "lock order broken: %s `%s` (rank %d) while holding `%s` (rank %d)\n", what, wanted.name,
                 wanted.rank, held.name, held.rank);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void check_before_lock(const LockRank& wanted, const void* mutex) {
    const HeldByThread& held = held_by_this_thread;
    const Held* highest = nullptr;
    for (std::size_t i = 0; i < held.size; ++i) {
        const Held& entry = held.entries[i];
        if (entry.mutex == mutex) stop("locking again", wanted, entry.rank);
        if (highest == nullptr || entry.rank.rank > highest->rank.rank) highest = &entry;
    }
    if (highest != nullptr && highest->rank.rank >= wanted.rank) stop("locking", wanted, highest->rank);
}

void note_locked(const LockRank& rank, const void* mutex) {
    HeldByThread& held = held_by_this_thread;
    // Only try_lock can stack more than the ranks there are; so many locks
    // held at once is a fault of its own.
    if (held.size == HeldByThread::capacity) {
        std::fprintf(stderr, "lock order broken: locking `%s` (rank %d) while holding %zu ranked mutexes\n", rank.name,
                     rank.rank, held.size);
        std::fflush(stderr);
        std::abort();
    }
    held.entries[held.size++] = {rank, mutex};
}

void note_unlocked(const void* mutex) {
    HeldByThread& held = held_by_this_thread;
    for (std::size_t i = held.size; i-- > 0;) {
        if (held.entries[i].mutex != mutex) continue;
        for (std::size_t j = i + 1; j < held.size; ++j) held.entries[j - 1] = held.entries[j];
        --held.size;
        return;
    }
}

}  // namespace qb::state::lock_order
