// The task pool: what runs first, tasks queued by tasks, the threads it
// uses, and faults.

#include "core/support/task_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

TEST(TaskPool, on_one_thread_the_most_urgent_waiting_task_runs_first_and_ties_keep_their_order) {
    TaskPool pool(3);
    std::vector<int> order;
    pool.post(2, [&] { order.push_back(20); });
    pool.post(1, [&] { order.push_back(10); });
    pool.post(0, [&] {
        order.push_back(0);
        // Queued from a task: still before anything less urgent.
        pool.post(1, [&] { order.push_back(11); });
        pool.post(0, [&] { order.push_back(1); });
    });
    pool.post(2, [&] { order.push_back(21); });
    const auto faults = pool.run(1);
    EXPECT_TRUE(faults.empty());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 10, 11, 20, 21}));
}

TEST(TaskPool, idle_threads_wait_for_tasks_a_running_one_queues_and_end_when_all_is_done) {
    // One task queues the rest only at its end, when the other threads have
    // long found nothing to do: they must still be there to take them. Each
    // queued task waits until another runs beside it, which only a thread
    // that stayed can give it.
    TaskPool pool(1);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool met = false;
    std::set<std::thread::id> threads;
    std::atomic<int> done = 0;
    pool.post(0, [&] {
        for (int i = 0; i < 8; ++i) {
            pool.post(0, [&] {
                std::unique_lock lock(mutex);
                threads.insert(std::this_thread::get_id());
                if (++running >= 2) met = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(30), [&] { return met; });
                --running;
                ++done;
            });
        }
    });
    EXPECT_TRUE(pool.run(4).empty());
    EXPECT_TRUE(met) << "no two queued tasks ever ran at once";
    EXPECT_EQ(done.load(), 8);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    EXPECT_LE(threads.size(), 4u);
}

TEST(TaskPool, a_task_that_throws_is_recorded_and_the_others_still_run) {
    struct Case {
        unsigned threads;
    };
    for (const Case c : {Case{0}, Case{1}, Case{3}}) {
        TaskPool pool(2);
        std::atomic<int> ran = 0;
        pool.post(0, [] { throw std::runtime_error("index out of range"); });
        pool.post(0, [] { throw 7; });
        for (int i = 0; i < 5; ++i) pool.post(1, [&] { ++ran; });
        auto faults = pool.run(c.threads);
        std::ranges::sort(faults);
        EXPECT_EQ(faults, (std::vector<std::string>{"index out of range", "unknown error"})) << c.threads;
        EXPECT_EQ(ran.load(), 5) << c.threads;
    }
}

TEST(TaskPool, nothing_queued_returns_at_once) {
    TaskPool pool(2);
    EXPECT_TRUE(pool.run(4).empty());
}

}  // namespace
}  // namespace qb::support
