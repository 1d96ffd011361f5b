// The lock order check: a ranked mutex taken while a mutex of the same or a
// higher rank is held stops the program, naming both; the standard lock
// holders and condition_variable_any keep the record of held ranks right.

#include "desktop/native/state/ranked_mutex.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/native/state/app_state.h"

namespace qb::state {
namespace {

class RankedMutexDeathTest : public ::testing::Test {
protected:
    // The death tests run beside other threads' tests in one program.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    CheckedRankedMutex low{{1, "low"}};
    CheckedRankedMutex middle{{2, "middle"}};
    CheckedRankedMutex also_middle{{2, "also middle"}};
};

TEST_F(RankedMutexDeathTest, locking_a_lower_rank_while_holding_a_higher_one_stops_naming_both) {
    EXPECT_DEATH(
        {
            std::lock_guard hold(middle);
            std::lock_guard wrong(low);
        },
        "lock order broken: locking `low` \\(rank 1\\) while holding `middle` \\(rank 2\\)");
}

TEST_F(RankedMutexDeathTest, an_equal_rank_and_the_same_mutex_again_are_out_of_order_too) {
    EXPECT_DEATH(
        {
            std::lock_guard hold(middle);
            std::lock_guard wrong(also_middle);
        },
        "locking `also middle` \\(rank 2\\) while holding `middle` \\(rank 2\\)");
    // Unchecked, the second lock would wait for ever: the alarm ends the
    // child instead, without the message.
    EXPECT_DEATH(
        {
            ::alarm(60);
            std::lock_guard hold(middle);
            middle.lock();
        },
        "locking again `middle` \\(rank 2\\) while holding `middle` \\(rank 2\\)");
}

TEST_F(RankedMutexDeathTest, the_highest_rank_held_counts_whatever_order_the_locks_are_released_in) {
    CheckedRankedMutex high{{3, "high"}};
    // Released out of order, the record drops the right entry: `high` is
    // still held, so `middle` is out of order.
    EXPECT_DEATH(
        {
            std::unique_lock first(low);
            std::unique_lock second(middle);
            std::unique_lock third(high);
            second.unlock();
            first.unlock();
            std::lock_guard wrong(middle);
        },
        "locking `middle` \\(rank 2\\) while holding `high` \\(rank 3\\)");
    // Once everything is released, any rank may come first again.
    {
        std::unique_lock first(low);
        std::unique_lock second(middle);
        std::unique_lock third(high);
        first.unlock();
        second.unlock();
        third.unlock();
    }
    std::lock_guard again(middle);
    std::lock_guard then(high);
}

TEST_F(RankedMutexDeathTest, the_ranks_held_by_another_thread_do_not_count) {
    std::unique_lock hold(middle);
    std::thread other([&] {
        std::lock_guard first(low);
        std::lock_guard then(also_middle);
    });
    other.join();
}

TEST_F(RankedMutexDeathTest, scoped_lock_takes_several_in_any_order) {
    { std::scoped_lock both(middle, low); }
    // Whatever order std::lock took them in, both count as held.
    EXPECT_DEATH(
        {
            std::scoped_lock both(low, middle);
            std::lock_guard wrong(also_middle);
        },
        "locking `also middle` \\(rank 2\\) while holding `middle` \\(rank 2\\)");
}

TEST_F(RankedMutexDeathTest, a_condition_wait_releases_the_rank_and_holds_it_again_on_waking) {
    std::condition_variable_any changed;
    bool ready = false;
    std::thread waker([&] {
        // Taken while the waiter waits: the waiter holds no rank meanwhile.
        std::lock_guard hold(low);
        std::lock_guard then(middle);
        ready = true;
        changed.notify_all();
    });
    {
        std::unique_lock wait_on(middle);
        changed.wait(wait_on, [&] { return ready; });
    }
    waker.join();
    // After the wait the waiter holds `middle` again.
    EXPECT_DEATH(
        {
            std::unique_lock wait_on(middle);
            changed.wait_for(wait_on, std::chrono::milliseconds(1), [] { return true; });
            std::lock_guard wrong(low);
        },
        "locking `low` \\(rank 1\\) while holding `middle` \\(rank 2\\)");
    std::lock_guard first(low);
    std::lock_guard then(middle);
}

TEST_F(RankedMutexDeathTest, the_app_state_parts_are_checked_in_the_builds_that_check) {
    if (!lock_order_checked) GTEST_SKIP() << "this build does not check the lock order";
    AppState state;
    {
        auto queue = state.queue.lock();
        auto files = state.files.lock();
        auto compress = state.compress.lock();
    }
    EXPECT_DEATH(
        {
            auto files = state.files.lock();
            auto queue = state.queue.lock();
        },
        "locking `queue` \\(rank 1\\) while holding `files` \\(rank 2\\)");
}

}  // namespace
}  // namespace qb::state
