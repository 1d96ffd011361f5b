#pragma once
// A mutex with a rank. A thread may lock a ranked mutex only while every
// ranked mutex it holds has a lower rank, so two threads can never wait on
// each other across them. Debug and ThreadSanitizer builds check it on every
// lock and stop the program with a message naming both locks; other builds
// lock a plain std::mutex and check nothing.
//
// It is a standard Lockable: std::unique_lock, std::lock_guard and
// std::scoped_lock take it, and std::condition_variable_any waits on it (the
// wait unlocks and locks again through it, so the record of held ranks stays
// right across the wait).

#include <mutex>

namespace qb::state {

// Where a mutex stands in the order, and the name a broken order is reported
// under.
struct LockRank {
    int rank = 0;
    const char* name = "";
};

namespace lock_order {

// Stops the program when the calling thread holds a ranked mutex whose rank
// is not below `wanted`'s; `mutex` is the one about to be locked.
void check_before_lock(const LockRank& wanted, const void* mutex);
// Records that the calling thread now holds `mutex`.
void note_locked(const LockRank& rank, const void* mutex);
// Records that the calling thread no longer holds `mutex`; the release may
// come in any order.
void note_unlocked(const void* mutex);

}  // namespace lock_order

#if !defined(NDEBUG) || defined(__SANITIZE_THREAD__)
inline constexpr bool lock_order_checked = true;
#else
inline constexpr bool lock_order_checked = false;
#endif

template <bool Checked>
class BasicRankedMutex {
public:
    explicit BasicRankedMutex(LockRank rank) : m_rank(rank) {}
    BasicRankedMutex(const BasicRankedMutex&) = delete;
    BasicRankedMutex& operator=(const BasicRankedMutex&) = delete;

    void lock() {
        if constexpr (Checked) lock_order::check_before_lock(m_rank, this);
        m_mutex.lock();
        if constexpr (Checked) lock_order::note_locked(m_rank, this);
    }

    // A try never waits, so it cannot close a cycle: it is taken in any order
    // (std::scoped_lock of several mutexes relies on that), and what it takes
    // counts as held for every lock after it.
    bool try_lock() {
        if (!m_mutex.try_lock()) return false;
        if constexpr (Checked) lock_order::note_locked(m_rank, this);
        return true;
    }

    void unlock() {
        if constexpr (Checked) lock_order::note_unlocked(this);
        m_mutex.unlock();
    }

    const LockRank& rank() const { return m_rank; }

private:
    LockRank m_rank;
    std::mutex m_mutex;
};

// The mutex of the build: checked in Debug and ThreadSanitizer builds.
using RankedMutex = BasicRankedMutex<lock_order_checked>;
// Checked in every build, for the check's own tests.
using CheckedRankedMutex = BasicRankedMutex<true>;

}  // namespace qb::state
